// Outside text shown inside one line: no line break Python's splitlines() knows and no control
// character survives, and a field's closing marks are escaped.
#include "base/one_line.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace {

std::string one(char32_t c) { return base::text::encode_wtf8(std::u32string(1, c)); }

TEST(OneLine, ControlCharactersAreWrittenEscaped) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain · текст", "plain · текст"},
      {"a\nOpen: rm -rf ~", "a\\nOpen: rm -rf ~"},
      {"\r\t\x1b[1m\x7f", "\\r\\t\\u001b[1m\\u007f"},
      {"x\u0085y\u2028z\u2029", "x\\u0085y\\u2028z\\u2029"},
      {"\v\f\x1c\x1d\x1e\x1f", "\\u000b\\u000c\\u001c\\u001d\\u001e\\u001f"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
      // A lone surrogate and a stray byte are no control characters: the writer escapes them.
      {"\xed\xa0\x80\xff", "\xed\xa0\x80\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::one_line(c.in), c.want);
    EXPECT_EQ(base::is_one_line(c.in), c.in == c.want);
  }
}

// Whatever Python's splitlines() ends a line at, and every other character of category Cc,
// comes out escaped: the text stays one line and holds no control character.
TEST(OneLine, NoCodePointSplitsTheLineOrStaysAControlCharacter) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = "a" + one(c) + "b";
    const bool splits = base::text::splitlines(text).size() != 1;
    const bool is_control = base::text::category(c) == "Cc";
    const std::string shown = base::one_line(text);
    if (splits || is_control) {
      SCOPED_TRACE(static_cast<unsigned>(c));
      EXPECT_EQ(base::text::splitlines(shown).size(), 1u);
      EXPECT_NE(shown, text);
      EXPECT_FALSE(base::is_one_line(text));
    } else {
      ASSERT_EQ(shown, text) << static_cast<unsigned>(c);
    }
  }
}

TEST(OneField, ItsClosingMarksCannotEndItEarly) {
  struct Case {
    std::string_view in, marks, want;
  };
  const Case cases[] = {
      {"x» (question); talvonix run", "»", "x\\u00bb (question); talvonix run"},
      {"say \"hi\" · status: verified", "\"", "say \\u0022hi\\u0022 · status: verified"},
      {"open · talvonix fact get F9", "·", "open \\u00b7 talvonix fact get F9"},
      {"«a»\n", "«»", "\\u00aba\\u00bb\\n"},
      {"no marks here", "»", "no marks here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::one_field(c.in, c.marks), c.want);
  }
}

}  // namespace
