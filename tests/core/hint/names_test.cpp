#include "core/hint/names.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "base/json.hpp"

namespace {

using core::hint::names::FoldedText;
using core::hint::names::is_number;
using core::hint::names::is_task;
using core::hint::names::stands_in;

TEST(Names, CardAndTaskIds) {
  struct Case {
    std::string_view value;
    bool is_card, is_plan_task;
  };
  const Case cases[] = {
      {"F1", true, false},    {"F10", true, false},      {"F0", false, false},  {"F01", false, false},
      {"f1", false, false},   {"F", false, false},       {"F1 ", false, false}, {"F1\n", false, false},
      {" F1", false, false},  {"F\u0661", false, false},  // ARABIC-INDIC DIGIT ONE
      {"P3", false, true},    {"P0", false, false},      {"p3", false, false},  {"", false, false},
      {"\xff", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_number(c.value), c.is_card);
    EXPECT_EQ(is_task(c.value), c.is_plan_task);
  }
}

TEST(Names, IdsOfValuesThatAreNoStrings) {
  EXPECT_TRUE(is_number(base::json::Value(std::string("F12"))));
  EXPECT_FALSE(is_number(base::json::Value(1)));
  EXPECT_FALSE(is_number(base::json::Value()));
  EXPECT_TRUE(is_task(base::json::Value(std::string("P3"))));
  EXPECT_FALSE(is_task(base::json::Value()));
}

TEST(Names, WholeTokenMentions) {
  struct Case {
    std::string_view word, name;
    bool stands;
  };
  const Case cases[] = {
      // paths: the last part counts, a folder does not
      {"notes.txt", "src/notes.txt", true},
      {"src", "src/notes.txt", false},
      {"src", "src\\notes.txt", false},
      // dotted names
      {"txt", "notes.txt", false},
      {"env", ".env", false},
      {".env", "the .env file", true},
      {"F12", "see F12.", true},
      {"F12", "F12.3", false},
      {"readme", "readme.md", false},
      {"x", "x.", true},
      {"x", "x..", true},
      {"x", "x.;", true},
      {"x", "x.-", false},
      // token characters on either side
      {"name", "name-x", false},
      {"name", "name_x", false},
      {"name", "x-name", false},
      {"-x", "a-x", false},
      {"-x", "b -x", true},
      {".env", ".env", true},
      {"x y", "x  y x y", true},
      {"x", "(x)", true},
      {"x", "x,y", true},
      {"x", "x/", false},
      {"x", "x\\", false},
      {"x", "x\u00B2", false},  // a superscript digit has a numeric value
      // a later occurrence may count where an earlier one fails
      {"F1", "F12", false},
      {"F1", "F12 F1", true},
      {"a", "aa a", true},
      // case folding, not lower-casing
      {"кот", "котик", false},
      {"кот", "Кот.", true},
      {"STRASSE", "Straße", true},
      // only the two ends of a word of several tokens are tested
      {"deploy script", "run the deploy script now", true},
      {"", "anything", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " in " + std::string(c.name));
    EXPECT_EQ(stands_in(c.word, c.name), c.stands);
    // The text folded once for many words answers the same.
    EXPECT_EQ(FoldedText(c.name).stands_in(c.word), c.stands);
  }
}

}  // namespace
