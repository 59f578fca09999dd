// core/net/network_policy.hpp
//
// The one rule every server address passes before the first request goes out: the plain
// address of a site, over https, with plain http only for this computer's loopback.
// What a caller refuses beyond that (user information, paths) is the caller's.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace core::net::network_policy {

// An address split by the generic URL syntax, as Python's urlsplit gives it.
struct ServerAddress {
  std::string scheme;    // lower case: "http" or "https"
  std::string netloc;    // as written
  std::string path;      // as written, may be empty
  std::string query;     // always empty after the rule
  std::string fragment;  // always empty after the rule
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;  // lower case, a zone after '%' as written
  std::optional<int> port;
};

// Splits `url` and applies the rule. Throws base::ValueError with one of the rule's fixed
// messages, or with the splitter's own text for a malformed host or port.
ServerAddress server_address(std::string_view url);

// True when `host` (already lower case) is an IP literal in 127.0.0.0/8, ::1, an
// IPv4-mapped loopback address, or exactly "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace core::net::network_policy
