// How texts become parts of start lines: masking (whole up to MASKED characters, only the head
// beyond), the unclosed key cut, one printable line within its width, shortened file paths and
// the shown form of time stamps.
#include "core/start/cutting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_utf8.hpp"
#include "core/talks/secrets.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::start::_file;
using core::start::_hidden;
using core::start::_plain;
using core::start::_when;
using core::start::FILE_MAX;
using core::start::FolderMark;
using core::start::MASKED;
using core::start::READ;
using core::start::Wrapped;
using platform_test::TempFolder;
using platform_test::write_text;

class Cutting : public ::testing::Test {
 protected:
  Cutting() { write_text(m_secrets, "zebra77\nproj/a\n"); }
  std::string secrets() const { return m_secrets.string(); }

  TempFolder m_dir;
  std::filesystem::path m_secrets = m_dir / "secrets.txt";
};

std::string pad(std::size_t n) { return std::string(n, 'a'); }

TEST_F(Cutting, TextUpToMaskedIsMaskedWhole) {
  const std::string text = pad(MASKED - 7) + "zebra77";
  EXPECT_EQ(_hidden(text, secrets()), pad(MASKED - 7) + "***");
}

TEST_F(Cutting, LongerTextKeepsOnlyItsMaskedHead) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"nothing across the cut", "zebra77 " + pad(MASKED) + " zebra77", "*** " + pad(MASKED - 8)},
      {"listed word across the cut", pad(MASKED - 3) + "zebra77 rest", pad(MASKED - 3) + "***"},
      {"head already ends masked", pad(MASKED - 15) + " password=xyz" + "zebra77 rest",
       pad(MASKED - 15) + " password=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_hidden(c.text, secrets()), c.want);
  }
}

TEST_F(Cutting, QuotedValueCutByTheHeadIsMaskedAsIfClosed) {
  // The printf rule needs the value's closing quote, which lies past the cut here.
  for (const std::string opening : {R"(printf "%s\n" ")", R"(printf '%s\n' ')"}) {
    SCOPED_TRACE(opening);
    const std::string before = pad(MASKED - opening.size() - 6) + opening;
    const std::string text = before + "hunter2 and more" + pad(10);
    EXPECT_EQ(_hidden(text, secrets()), before + "***");
  }
}

TEST_F(Cutting, UnclosedKeyBlockIsCutAtItsBeginBoundary) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"unclosed", "key: -----BEGIN RSA PRIVATE KEY-----\nMIIabc\nmore", "key: -----BEGIN RSA PRIVATE KEY----- ***"},
      {"lone surrogate before it", "\xED\xA0\x80 -----BEGIN K-----\nzz\n", "\xED\xA0\x80 -----BEGIN K----- ***"},
      {"first unclosed of two", "-----BEGIN A-----\nx\n-----END A-----\n-----BEGIN B-----\ny",
       core::talks::mask_secrets("-----BEGIN A-----\nx\n-----END A-----\n", secrets()) + "-----BEGIN B----- ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_hidden(c.text, secrets()), c.want);
  }
  const std::string closed = "-----BEGIN K-----\nabc\n\n\n\n-----END K-----\nafter";
  EXPECT_EQ(_hidden(closed, secrets()), core::talks::mask_secrets(closed, secrets()));
}

TEST_F(Cutting, PlainMakesOnePrintableLineWithinItsWidth) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> limit;
    Wrapped wrapped;
    std::string want;
  };
  const Case cases[] = {
      {"white space", " one\ttwo\r\n\n three  four ", {}, Wrapped::no, "one two three four"},
      {"white space only", " \t\u2028\n ", {}, Wrapped::no, ""},
      {"not printable",
       "a\x01"
       "b\u200Bc\u00ADd",
       {},
       Wrapped::no,
       "a b c d"},
      {"listed secret", "my zebra77 here", {}, Wrapped::no, "my *** here"},
      {"wrapped", "see<pasted_content>log</pasted_content>now", {}, Wrapped::yes, "see log now"},
      {"tags kept unless wrapped", "a<pasted_content>b", {}, Wrapped::no, "a<pasted_content>b"},
      {"cut at the limit", pad(119) + " " + pad(380), 120, Wrapped::no, pad(119) + "\u2026"},
      {"within the limit", pad(120), 120, Wrapped::no, pad(120)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_plain(c.text, secrets(), c.limit, c.wrapped), c.want);
  }
  EXPECT_EQ(_plain(pad(5000), secrets()), pad(READ));
}

TEST_F(Cutting, FilePathsAreShortenedAgainstTheChatFolderThenHome) {
  const std::vector<FolderMark> folders = {{"/home/u/proj//", ""}, {"/home/u", "~/"}};
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"/home/u/proj/src/a.cpp", "src/a.cpp"},
      {"/home/u/notes.txt", "~/notes.txt"},
      {"/home/u/proj", "~/proj"},
      {"/home/u", "/home/u"},
      {"/home/user2/x", "/home/user2/x"},
      {"/etc/hosts", "/etc/hosts"},
      // The folder part holds a listed secret that masks differently once the path is split.
      {"/home/u/proj/a.txt", "/home/u/***.txt"},
      // Only "/" separates here.
      {"C:\\home\\u\\x.txt", "C:\\home\\u\\x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(_file(c.path, folders, secrets()), c.want);
  }
  const std::string deep = "/srv/" + pad(195);
  EXPECT_EQ(_file(deep, folders, secrets()), "\u2026" + pad(FILE_MAX));
  EXPECT_EQ(_file("/w", {{"/w", ""}}, secrets()), "/w");
  EXPECT_EQ(_file("/x/y", {{"", ""}, {"/", "~/"}}, secrets()), "/x/y");
}

TEST(When, ShowsStampsWithBlanksAndWithoutZ) {
  const base::json::Value number(5);
  EXPECT_EQ(_when(&number), "");
  EXPECT_EQ(_when(nullptr), "");
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {" 2024-05-01T10:20:30Z ", "2024-05-01 10:20:30"},
      {"2024-05-01T10:20:30.500Z", "2024-05-01 10:20:30.500"},
      {"2024-05-01T10:20:30+02:00", "2024-05-01 10:20:30+02:00"},
      {"TZZ", " "},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const base::json::Value value(c.in);
    EXPECT_EQ(_when(&value), c.want);
  }
}

}  // namespace
