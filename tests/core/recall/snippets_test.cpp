// The snippet recall list shows for a record: its window around the words, moved to sentence
// and word edges, cleaned and masked.
#include "core/recall/snippets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/hint/word_match.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::hint::_code_points;
using core::recall::_edges;
using core::recall::_piece;

std::string times(const std::string& part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// Takes off one byte, here the blank that times() leaves at the end. The text must not be empty.
std::string strip_last(std::string text) {
  text.pop_back();
  return text;
}

class Piece : public ::testing::Test {
 protected:
  // Turns the words into code points, the form in which _piece compares them. The words go in as
  // written, so a test gives them in lower case.
  std::string piece(const std::string& text, const std::vector<std::string>& words,
                    const std::optional<std::string>& state = std::nullopt,
                    std::optional<std::size_t> near = std::nullopt) const {
    std::vector<std::u32string> low;
    for (const auto& word : words) low.push_back(_code_points(word));
    return _piece(text, low, state, 10, m_secrets, near);
  }

  platform_test::TempFolder m_dir;
  // Only the path goes to _piece, so a test can write the file later in its body and have it take
  // effect.
  std::string m_secrets = (m_dir / "secrets.txt").string();  // none: only the built-in rules
};

TEST_F(Piece, CutsAWindowAtSentenceAndWordEdges) {
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> words;
    std::string want;
  };
  // In the third case 150 characters stand before the anchor and 14 * 5 = 70 are kept. The case
  // after it expects the same result: U+0130 grows to two code points in lower case, so an anchor
  // counted in the lowered text would be 30 characters off. In the last case the literal is split
  // after \x01, because the letter e would otherwise be read as part of the escape.
  const Case cases[] = {
      {"empty text", "", {"needle"}, ""},
      {"short text, early anchor: all of it", "we moved the needle today", {"needle"}, "we moved the needle today"},
      {"anchor far in: LEAD characters before it, end moved back to a blank",
       times("aaaa ", 30) + "needle" + times(" bbbb", 60),
       {"needle"},
       ellipsis + times("aaaa ", 14) + "needle" + times(" bbbb", 24) + ellipsis},
      {"a character whose lower case is longer keeps the positions",
       times("\u0130", 30) + " " + times("aaaa ", 30) + "needle" + times(" bbbb", 60),
       {"needle"},
       ellipsis + times("aaaa ", 14) + "needle" + times(" bbbb", 24) + ellipsis},
      {"no word: the start, end moved back to a blank",
       times("aaaaaa ", 60),
       {"zzz"},
       strip_last(times("aaaaaa ", 28)) + ellipsis},
      {"no word: the end moved back to a sentence end",
       times("aaaaaa ", 27) + "end. " + times("bbbbbb ", 30),
       {"zzz"},
       times("aaaaaa ", 27) + "end." + ellipsis},
      {"no blank after the anchor word: the end moves forward",
       "needle/" + std::string(300, 'y') + " tail",
       {"needle"},
       "needle/" + std::string(300, 'y') + ellipsis},
      {"white space made single blanks, controls dropped",
       "a\tb\n\nc   d\x01"
       "e\r\n",
       {"c"},
       "a b c de"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(piece(c.text, c.words), c.want);
  }
}

TEST_F(Piece, AnchorsWhereTheAskedStateIsTold) {
  // The filler between the two places is 60 * 7 = 420 characters, more than one window holds, so
  // the snippet shows which "cache" became the anchor.
  const std::string text =
      "first cache deploy went out here." + times(" filler", 60) + " then we fixed the cache at last.";
  const std::string any = piece(text, {"cache"});
  const std::string fix = piece(text, {"cache"}, "fix");
  EXPECT_EQ(any.rfind("first cache deploy", 0), 0u);
  EXPECT_NE(fix.find("we fixed the cache at last."), std::string::npos);
  EXPECT_EQ(fix.find("first cache"), std::string::npos);
}

TEST_F(Piece, TakesTheFirstOfEquallyRareWordsAsTheAnchor) {
  const std::string text = "alpha" + times(" filler", 60) + " beta";
  // Each word occurs once, so neither is rarer, and the order of the asked words decides, not
  // their order in the text. With "beta" first the window lies at the end and begins with an
  // ellipsis.
  EXPECT_EQ(piece(text, {"alpha", "beta"}).rfind("alpha", 0), 0u);
  EXPECT_EQ(piece(text, {"beta", "alpha"}).rfind("\u2026", 0), 0u);
  EXPECT_NE(piece(text, {"beta", "alpha"}).find("filler beta"), std::string::npos);
}

TEST_F(Piece, MasksTheListedSecrets) {
  platform_test::write_text(m_dir / "secrets.txt", "hunter2\n");
  EXPECT_EQ(piece("the password hunter2 leaked", {"password"}), "the password *** leaked");
}

TEST(Edges, MoveTheWindowToSentenceAndWordStarts) {
  struct Case {
    const char* what;
    std::u32string clean;
    std::size_t a, b, at, name_end;
    std::pair<std::size_t, std::size_t> want;
  };
  // In the first two cases the window starts at 5, inside "bbb" (4 to 6), and a sentence starts at
  // 9. With the anchor at 13 the start moves to 9; with the anchor at 6 that would cut the anchor
  // off, so it goes back to 4. In the third case the cut word began 26 characters back, too far,
  // and the start moves on to 31.
  const Case cases[] = {
      {"a sentence start before the anchor", U"aaa bbb. ccc ddd", 5, 16, 13, 16, {9, 16}},
      {"no sentence start before the anchor: back to the cut word", U"aaa bbb. ccc ddd", 5, 16, 6, 9, {4, 16}},
      {"a cut word longer than SNAP: forward to the next word",
       std::u32string(30, U'x') + U" word",
       26,
       35,
       31,
       35,
       {31, 35}},
      {"a start at a word's beginning stays", U"aaa bbb ccc", 4, 11, 4, 7, {4, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_edges(c.clean, c.a, c.b, c.at, c.name_end), c.want);
  }
}

}  // namespace
