/*
 * Looks up rows of a key, an English and a Russian text, and pins which language is chosen and how
 * a missing key is reported: said_find gives nullptr, while said_row throws.
 */
#include "base/bilingual.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace base {
namespace {

constexpr Said TABLE[] = {
    {"one", "first", "первый"},
    {"two", "second", "второй"},
};

TEST(Bilingual, RussianOnlyForRuAndEnglishForEveryOtherLanguage) {
  EXPECT_EQ(said_text(TABLE, "ru", "two", "no text "), "второй");
  for (const char* language : {"en", "", "RU", "de"}) {
    EXPECT_EQ(said_text(TABLE, language, "two", "no text "), "second") << language;
  }
}

TEST(Bilingual, FindGivesTheRowOrNothing) {
  // The result points into the table itself, not at a copy.
  EXPECT_EQ(said_find(TABLE, "two"), &TABLE[1]);
  EXPECT_EQ(said_find(TABLE, "Two"), nullptr);  // keys are matched exactly
  EXPECT_EQ(said_find(TABLE, ""), nullptr);
}

TEST(Bilingual, AMissingKeyNamesItAfterTheRoomsWords) {
  try {
    said_row(TABLE, "three", "no such line: ");
    FAIL() << "a missing key was found";
  } catch (const std::out_of_range& error) {
    // The caller's words come first, then the key.
    EXPECT_EQ(std::string(error.what()), "no such line: three");
  }
}

}  // namespace
}  // namespace base
