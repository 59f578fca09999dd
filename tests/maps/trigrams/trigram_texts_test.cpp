// The word-match texts in both languages.
#include "maps/trigrams/trigram_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace maps::trigrams::trigram_texts {
namespace {

// Both languages take the same parts for each key (the origin labels aside, whose English word
// stands for the origin the Russian shows), and a language other than Russian reads English.
TEST(TrigramTexts, BothLanguagesTakeTheSamePartsOfEachKey) {
  const std::vector<std::string> parts = {"<first>", "<second>"};
  for (const std::string_view key :
       {"head", "incomplete", "unread", "more", "list-head", "card-one", "card-few", "card-many"}) {
    SCOPED_TRACE(key);
    const std::string en = said("en", key, parts);
    const std::string ru = said("ru", key, parts);
    EXPECT_NE(en, ru);
    for (const std::string& part : parts)
      EXPECT_EQ(en.find(part) == std::string::npos, ru.find(part) == std::string::npos);
    EXPECT_EQ(said("de", key, parts), en);
  }
  EXPECT_EQ(said("en", "question", {"сообщение"}), "question");
  EXPECT_EQ(said("ru", "question", {"сообщение"}), "сообщение");
  EXPECT_EQ(said("ru", "previous-reply", {"ответ"}), "ответ");
}

TEST(TrigramTexts, AnUnknownKeyIsRefused) { EXPECT_THROW((void)said("en", "no-such-text"), std::out_of_range); }

}  // namespace
}  // namespace maps::trigrams::trigram_texts
