// Outside text shown on the terminal: nothing a terminal obeys instead of showing gets through,
// and JSON keeps such characters as escapes so the value it holds is unchanged.
#include "base/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"

namespace {

TEST(TerminalText, DropsControlsAndBidiCharactersAndKeepsTheRest) {
  struct Case {
    std::string_view in, text, printable;
  };
  const Case cases[] = {
      {"plain · текст 😀", "plain · текст 😀", "plain · текст 😀"},
      {"a\nb\tc\r\x1b[2J\x7f", "a\nb\tc[2J", "abc[2J"},
      {"\xc2\x85x\xc2\x9b"
       "2J\xc2\x9f",
       "x2J", "x2J"},
      // U+202A..U+202E and U+2066..U+2069 (the embeddings, overrides and isolates).
      {"a\u202ab\u202bc\u202cd\u202de\u202ef\u2066g\u2067h\u2068i\u2069j", "abcdefghij", "abcdefghij"},
      // Their neighbours are no such characters (though none of them is printable).
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a", ""},
      // A lone surrogate and a byte that is no UTF-8 have nothing to show.
      {"a\xed\xa0\x80"
       "b\xff"
       "c",
       "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::terminal_text(c.in), c.text);
    EXPECT_EQ(base::printable_only(c.in), c.printable);
  }
}

TEST(TerminalText, JsonKeepsWhatItDropsAsEscapes) {
  const base::json::Value value = base::json::parse(R"({"s": "a\u0085b\u202ec\u2066d\n\u001b", "ё": [1.5, "\u009b"]})");
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  const std::string text = base::json::dump(value, options);
  const std::string shown = base::terminal_json(text);
  EXPECT_EQ(shown, R"({"s": "a\u0085b\u202ec\u2066d\n\u001b", "ё": [1.5, "\u009b"]})");
  EXPECT_EQ(base::json::parse(shown), value);
  EXPECT_EQ(base::terminal_json("{\n  \"a\": 1\n}"), "{\n  \"a\": 1\n}");
}

}  // namespace
