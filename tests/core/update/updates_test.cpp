// The updates folder's two files and the rules of what may be stored: the one JSON form, the
// reading that never fails for a missing or broken file, the site address and the credential.
#include "core/update/updates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using namespace core::update;

// Checks how the update files are read and written, which site addresses are accepted and which
// texts count as a credential. The file tests point a configuration at a temporary data folder and
// reach the updates folder through folder(cfg), so each starts with nothing on disk. The last two
// tests need no files: they run tables of input and expected result through address and is_token.
core::config::Config config_in(const fs::path& folder) {
  core::config::Config cfg;
  cfg.data_dir = (folder / "data").string();
  return cfg;
}

TEST(UpdateFiles, ReadGivesAnEmptyObjectForWhatIsNoJsonAndCreatesNothing) {
  platform_test::TempFolder temp;
  const auto cfg = config_in(temp.path());
  EXPECT_EQ(dumped(read(cfg, LAST)), "{}");
  EXPECT_FALSE(fs::exists(folder(cfg)));

  struct Case {
    std::string name, bytes, want;
  };
  // Valid JSON of another shape is handed back as it is. The mark in the second case stands before
  // an otherwise valid object and still makes it read as empty, and 0xff can never occur in UTF-8.
  const Case cases[] = {
      {"an array stays an array", "[1, 2]", "[1, 2]"},
      {"a byte-order mark", "\xef\xbb\xbf{\"a\": 1}", "{}"},
      {"invalid JSON", "{\"a\": ", "{}"},
      {"bytes that are no text", "{\"a\": \"\xff\"}", "{}"},
  };
  // Made only now, after the check above that the first read had not created it.
  fs::create_directories(folder(cfg));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::write_text(fs::path(folder(cfg)) / "last.json", c.bytes);
    EXPECT_EQ(dumped(read(cfg, LAST)), c.want);
  }
}

TEST(UpdateFiles, WriteMakesThePrivateFolderAndOneAsciiLine) {
  platform_test::TempFolder temp;
  const auto cfg = config_in(temp.path());
  Value value = Value::object();
  value.set("state", "current");
  value.set("note", "\xc3\xa9t\xc3\xa9");
  // A quarter has an exact binary form, so the number's text in the file can be compared
  // literally.
  value.set("checked_at", 1700000000.25);
  write(cfg, LAST, value);
  EXPECT_EQ(platform_test::read_text(fs::path(folder(cfg)) / "last.json"),
            R"({"state": "current", "note": "\u00e9t\u00e9", "checked_at": 1700000000.25})");
  struct stat info {};
  ASSERT_EQ(::stat(folder(cfg).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((fs::path(folder(cfg)) / "last.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder(cfg)), fs::directory_iterator()), 1);
}

TEST(UpdateFiles, AddressKeepsThePlainSiteAndRefusesTheRest) {
  struct Case {
    std::string given, want;
  };
  // One trailing slash is dropped and a second is refused; the letter case of the host and the
  // port are kept. The refusal texts differ by cause, so each case also fixes which rule speaks.
  const Case cases[] = {
      {"https://site.example", "https://site.example"},
      {"https://Site.example:8443/", "https://Site.example:8443"},
      {"https://site.example//", "Use the plain HTTPS address of the Talvonix site."},
      {"https://site.example/", "https://site.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://site.example/path", "Use the plain HTTPS address of the Talvonix site."},
      {"https://user:pw@site.example", "Use the plain HTTPS address of the Talvonix site."},
      {"https://site.example?x=1", "the server is the plain address of a site, without ?query or #fragment"},
      {"https://site.example#top", "the server is the plain address of a site, without ?query or #fragment"},
      {"http://site.example",
       "the remote server requires https://; http:// is only for localhost or a loopback IP address"},
      {"ftp://site.example", "the server must use https:// (http:// only for loopback)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    try {
      // The expected text is compared with the returned address or with the error's message,
      // whichever comes. They cannot be confused, since no refusal text is itself an address.
      EXPECT_EQ(address(c.given), c.want);
    } catch (const base::ValueError& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
}

TEST(UpdateFiles, CredentialIsTheWholeFixedForm) {
  const std::string body(43, 'a');
  struct Case {
    std::string text;
    bool want;
  };
  // The form is "TVX-" and 43 characters, 47 in all; letters, digits, "_" and "-" are accepted
  // here. The case with "+" and the one with a leading space also have 47 characters, so a check
  // of the length alone would let them through.
  const Case cases[] = {
      {"TVX-" + body, true},
      {"TVX-" + std::string(42, 'Z') + "_", true},
      {"TVX-" + std::string(42, '9') + "-", true},
      {"TVX-" + body.substr(1), false},
      {"TVX-" + body + "a", false},
      {"TVX-" + body.substr(1) + "+", false},
      {"ABC-" + body, false},
      {"tvx-" + body, false},
      {" TVX-" + body.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_token(c.text), c.want);
  }
}

}  // namespace
