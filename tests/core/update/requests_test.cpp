// Asking the account site: the path and credential rules before any connection, the bearer
// header, the refusal of redirects, and the download's checks of size, digest and length,
// against a fake site on 127.0.0.1.
#include "core/update/requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "core/net/http_client.hpp"
#include "core/update/updates.hpp"
#include "support/fake_site.hpp"
#include "support/refusal.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::refusal;
using namespace core::update;

// A well-formed credential: the prefix and 43 characters. The tests below refuse a shorter one
// before any request.
const std::string TOKEN = "TVX-" + std::string(43, 'k');

// The second argument is spliced in as raw JSON members, so a case can leave out "free", add a
// token or do both. By default the channel is free and has no credential.
Value channel(const std::string& server, const std::string& json_rest = R"("free": true)") {
  return base::json::parse(R"({"server": ")" + server + R"(", )" + json_rest + "}");
}

// Collects the body block by block as it arrives. A refusal passes through as an exception, which
// the callers turn into text or catch by type.
std::string body_of(const Value& settings, const std::string& path) {
  std::string body;
  request(settings, path, [&](std::string_view block) {
    body += block;
    return true;
  });
  return body;
}

TEST(UpdateVersion, ReadsThreeWholeNumbers) {
  // The parts compare as numbers: as text, "1.2.10" would come before "1.2.9". For the same reason
  // the leading zero in 01 makes no difference.
  EXPECT_GT(version("1.2.10"), version("1.2.9"));
  EXPECT_EQ(version("01.2.3"), version("1.2.3"));
  EXPECT_EQ(version("\xd9\xa1.2.3"), version("1.2.3"));  // ARABIC-INDIC DIGIT ONE
  // Both last parts are far beyond 64 bits, so the order must not depend on fitting them into a
  // machine integer.
  EXPECT_GT(version("1.2.100000000000000000000000"), version("1.2.99999999999999999999999"));
  // The value must be a string with exactly three numbers and nothing around them. The trailing
  // space, the number 123 and the null value all get the same text.
  for (const Value& bad :
       {Value("1.2"), Value("1.2.3.4"), Value("v1.2.3"), Value("1..3"), Value("1.2.3 "), Value(123), Value()}) {
    SCOPED_TRACE(base::json::dump(bad));
    EXPECT_EQ(refusal([&] { (void)version(bad); }), "Invalid release version.");
  }
  EXPECT_EQ(target(), "linux-x86_64");
}

TEST(UpdateRequest, RefusesBeforeAnyConnection) {
  // The site is running, so a request sent to it by mistake would be recorded and found by the
  // last check of this test.
  support::FakeSite site;
  struct Case {
    std::string name;
    Value settings;
    std::string path, want;
  };
  // A free channel may go without a credential, but a malformed one is refused there too and not
  // just dropped. A path must start with a single slash, since a double one would name another
  // host. A missing server is told by its quoted key alone.
  const Case cases[] = {
      {"double slash", channel(site.address()), "//evil.example/x", "Invalid update path."},
      {"backslash", channel(site.address()), "/a\\b", "Invalid update path."},
      {"relative", channel(site.address()), "updates", "Invalid update path."},
      {"no credential, not free", channel(site.address(), R"("mode": "auto")"), "/x",
       "Sign in on the site to reconnect updates."},
      {"malformed credential on a free channel", channel(site.address(), R"("free": true, "token": "TVX-short")"), "/x",
       "Sign in on the site to reconnect updates."},
      {"no server", base::json::parse(R"({"free": true})"), "/x", "'server'"},
      {"remote plain http", channel("http://site.example"), "/x",
       "the remote server requires https://; http:// is only for localhost or a loopback IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal([&] { (void)body_of(c.settings, c.path); }), c.want);
  }
  EXPECT_TRUE(site.seen().empty());
}

TEST(UpdateRequest, SendsTheBearerCredentialOnlyWhenTheChannelHasOne) {
  support::FakeSite site;
  site.set("/x", "hello");
  // The query must reach the site unchanged along with the path, which the recorded target below
  // confirms.
  EXPECT_EQ(body_of(channel(site.address()), "/x?a=1"), "hello");
  EXPECT_EQ(body_of(channel(site.address(), R"("token": ")" + TOKEN + "\""), "/x"), "hello");
  // A free channel that has a credential still sends it: the presence of the token decides, not
  // the free flag.
  EXPECT_EQ(body_of(channel(site.address(), R"("free": true, "token": ")" + TOKEN + "\""), "/x"), "hello");
  const auto seen = site.seen();
  // The count is asserted because the lines below index into the list, and going on with fewer
  // entries would read past its end.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/x?a=1");
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].authorization, "Bearer " + TOKEN);
  EXPECT_EQ(seen[2].authorization, "Bearer " + TOKEN);
}

TEST(UpdateRequest, RefusesRedirectsAndNeverAsksTheNewAddress) {
  support::FakeSite site;
  // The redirect leads to a path on the same site that would answer, so following it would show up
  // as a second request and a different result.
  site.set("/updates/latest", support::FakeSite::Route{302, "moved", site.address() + "/elsewhere", false});
  site.set("/elsewhere", "should not be asked");
  EXPECT_EQ(refusal([&] { (void)body_of(channel(site.address()), "/updates/latest"); }),
            "Update redirects are refused.");
  ASSERT_EQ(site.seen().size(), 1u);

  site.set("/gone", support::FakeSite::Route{404, "no", "", false});
  // The type, name and status are checked here, not only the text, so the exception is caught
  // directly.
  try {
    (void)body_of(channel(site.address()), "/gone");
    ADD_FAILURE() << "a 404 passed";
  } catch (const core::net::http_client::HttpError& e) {
    EXPECT_EQ(e.python_name(), "HTTPError");
    EXPECT_EQ(e.status(), 404);
  }
}

// The members build on each other in order: the site and the temporary folder come before the
// destination path. The package is 3003 bytes, 3000 of one letter and a different ending.
class Download : public ::testing::Test {
 protected:
  support::FakeSite site;
  platform_test::TempFolder temp;
  std::string dest = (temp.path() / "download").string();
  std::string package = std::string(3000, 'p') + "end";

  // Describes the given body as the site's release answer would. The body described and the body
  // served are set apart, which lets a test make them disagree.
  Value info(const std::string& body, const std::string& path = "/download/pkg.tar.gz") {
    return base::json::parse(support::FakeSite::latest(body, "1.0.1", "free", path));
  }
  // Gives the refusal's text, or an empty string when the download went through.
  std::string fetch(const Value& answer) {
    return refusal([&] { download(channel(site.address()), answer, dest); });
  }
};

TEST_F(Download, KeepsExactlyTheDeclaredPackage) {
  site.set("/download/pkg.tar.gz", package);
  EXPECT_EQ(fetch(info(package)), "");
  EXPECT_EQ(platform_test::read_text(dest), package);
}

TEST_F(Download, RefusesABadAnswerBeforeAskingTheSite) {
  // The true digest of the package, so a row about the size or the path cannot fail on the digest
  // instead.
  const std::string digest = base::digest::hex_digest(base::digest::Algorithm::sha256, package);
  // The parts are pasted in as raw JSON, so the size can be true or 10.0. Text values must
  // therefore bring their own quotes.
  auto answer = [&](const std::string& size, const std::string& sha, const std::string& path) {
    return base::json::parse(R"({"size": )" + size + R"(, "sha256": )" + sha + R"(, "path": )" + path + "}");
  };
  const std::string good_sha = "\"" + digest + "\"";
  struct Case {
    std::string name;
    Value info;
    std::string want;
  };
  // A size must be a whole JSON number from 1 to 2147483648, which is 2 to the power 31; the row
  // one above that is refused. The digest must be 64 lower-case hex digits, and the path one plain
  // name under /download/.
  const Case cases[] = {
      {"size zero", answer("0", good_sha, "\"/download/a\""), "Invalid package size."},
      {"size true", answer("true", good_sha, "\"/download/a\""), "Invalid package size."},
      {"size a fraction", answer("10.0", good_sha, "\"/download/a\""), "Invalid package size."},
      {"size past the limit", answer("2147483649", good_sha, "\"/download/a\""), "Invalid package size."},
      {"digest in capitals", answer("10", "\"" + std::string(64, 'A') + "\"", "\"/download/a\""),
       "Invalid package digest."},
      {"digest short", answer("10", "\"abc\"", "\"/download/a\""), "Invalid package digest."},
      {"path elsewhere", answer("10", good_sha, "\"/other/a\""), "Invalid package address."},
      {"path climbing", answer("10", good_sha, "\"/download/../a\""), "Invalid package address."},
      {"path empty name", answer("10", good_sha, "\"/download/\""), "Invalid package address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch(c.info), c.want);
    // These refusals come before the destination file is created, so there is nothing to clear
    // away.
    EXPECT_FALSE(fs::exists(dest));
  }
  EXPECT_TRUE(site.seen().empty());
  // The limit itself is a valid size: the request goes out (and finds nothing there).
  EXPECT_EQ(fetch(answer("2147483648", good_sha, "\"/download/a\"")), "HTTP Error 404");
}

TEST_F(Download, RefusesALongerShorterCutOrOtherBody) {
  struct Case {
    std::string name;
    support::FakeSite::Route route;
    std::string want;
  };
  // The declared size stays 3003 while the site sends 3004, 3002 or 3003 bytes. The last of these
  // has the right length but other content, so only the digest can tell it apart.
  const Case cases[] = {
      {"one byte more", {200, package + "x", "", false}, "Package exceeds its declared size."},
      {"one byte less", {200, package.substr(1), "", false}, "Incomplete or damaged download; nothing installed."},
      {"another digest",
       {200, std::string(package.size(), 'q'), "", false},
       "Incomplete or damaged download; nothing installed."},
      {"a redirect", {302, "", site.address() + "/download/pkg.tar.gz", false}, "Update redirects are refused."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the case before may have left at the destination, so each download starts
    // from the same state. Removing a file that is not there is no error.
    fs::remove(dest);
    site.set("/download/pkg.tar.gz", c.route);
    EXPECT_EQ(fetch(info(package)), c.want);
  }
  fs::remove(dest);
  // The last field makes the site cut the answer off. That must surface as a connection failure
  // named URLError, apart from the damaged-download refusal that a complete but short body gets.
  site.set("/download/pkg.tar.gz", support::FakeSite::Route{200, package, "", true});
  try {
    download(channel(site.address()), info(package), dest);
    ADD_FAILURE() << "a cut download passed";
  } catch (const core::net::http_client::HttpError& e) {
    EXPECT_EQ(e.python_name(), "URLError");
  }
}

}  // namespace
