#include "core/net/network_policy.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace {

using core::net::network_policy::server_address;

constexpr const char* QUERY = "the server is the plain address of a site, without ?query or #fragment";
constexpr const char* HTTPS = "the server must use https:// (http:// only for loopback)";
constexpr const char* REMOTE =
    "the remote server requires https://; http:// is only for localhost or a loopback IP address";

std::string refusal(std::string_view url) {
  try {
    (void)server_address(url);
  } catch (const base::ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(ServerAddress, RefusesWithTheRuleMessagesInOrder) {
  struct Case {
    std::string_view url;
    std::string_view want;
  };
  const Case cases[] = {
      {"https://example.com/?", QUERY},
      {"https://example.com/#", QUERY},
      {"https://us?er@example.com/", QUERY},
      {"ftp://x?y", QUERY},  // the query test comes before the scheme test
      {"example.com", HTTPS},
      {"ftp://example.com", HTTPS},
      {"https://", HTTPS},
      {"https://user@:443", HTTPS},
      {"ftp://example.com:abc", HTTPS},  // the scheme test comes before the port is read
      {"http://example.com", REMOTE},
      {"http://127.1", REMOTE},
      {"http://127.000.000.001", REMOTE},
      {"http://192.168.1.10:8080", REMOTE},
      {"http://localhost.", REMOTE},
      {"http://[::2]", REMOTE},
      {"https://example.com:http", "Port could not be cast to integer value as 'http'"},
      {"https://example.com:65536", "Port out of range 0-65535"},
      {"http://example.com:x1", "Port could not be cast to integer value as 'x1'"},
      {"https://[::1", "Invalid IPv6 URL"},
      {"https://[127.0.0.1]/", "An IPv4 address cannot be in brackets"},
      {"https://[zz::1]/", "'zz::1' does not appear to be an IPv4 or IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(refusal(c.url), c.want);
  }
}

TEST(ServerAddress, AcceptsHttpsAnywhereAndHttpOnLoopback) {
  struct Case {
    std::string_view url;
    std::string_view host;
    int port;
  };
  const Case cases[] = {
      {"https://Example.COM:8443/api", "example.com", 8443},
      {"HTTPS://example.com", "example.com", -1},
      {"http://LocalHost:8781", "localhost", 8781},
      {"http://127.0.0.1", "127.0.0.1", -1},
      {"http://127.200.3.4:1", "127.200.3.4", 1},
      {"http://[::1]:9000/", "::1", 9000},
      {"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", -1},
      {"https://user:pw@host.example:", "host.example", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto a = server_address(c.url);
    ASSERT_TRUE(a.hostname);
    EXPECT_EQ(*a.hostname, c.host);
    EXPECT_EQ(a.port.value_or(-1), c.port);
    EXPECT_TRUE(a.scheme == "https" || a.scheme == "http");
  }
}

TEST(ServerAddress, KeepsUserInformationForTheCaller) {
  const auto a = server_address("https://alice:s3cret@example.com/base");
  EXPECT_EQ(a.username.value_or("-"), "alice");
  EXPECT_EQ(a.password.value_or("-"), "s3cret");
  EXPECT_EQ(a.path, "/base");
  EXPECT_EQ(a.netloc, "alice:s3cret@example.com");
  const auto b = server_address("https://bob@example.com");
  EXPECT_EQ(b.username.value_or("-"), "bob");
  EXPECT_FALSE(b.password);
}

}  // namespace
