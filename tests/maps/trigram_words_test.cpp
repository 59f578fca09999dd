// Phrases of English, Russian and code-laden texts, and the masking that keeps their offsets.
#include "maps/trigram_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace maps::trigram_words {
namespace {

// "phrase@a-b; ..." for the grams of a text.
std::string shown(std::string_view text) {
  std::string out;
  // Spans are half-open and count characters, not bytes: eight characters of Cyrillic and spaces
  // put the next word at 8.
  for (const Gram& g : grams(text)) {
    out += (out.empty() ? "" : "; ") + g.phrase + "@" + std::to_string(g.span.a) + "-" + std::to_string(g.span.b);
  }
  return out;
}

TEST(TrigramWords, PhrasesOfSentences) {
  struct Case {
    std::string_view text, want;
  };
  // Dropped words do not break a phrase, and the span runs across them: "index of the cards in the
  // hint" starts at 4 and ends at 34. A full stop, a line feed or a masked place does break it,
  // while a carriage return, an underscore or a square bracket does not. Windows overlap, so four
  // words give two phrases. A repeated phrase keeps its first span. Case is folded, but ё stays ё.
  const Case cases[] = {
      {"", ""},
      {"the of and it", ""},
      {"the index of the cards in the hint", "index cards hint@4-34"},
      {"Index INDEX index", "index index index@0-17"},
      {"word_match hint list", "word match hint@0-15; match hint list@5-20"},
      {"Build x64 index cards now", "build index cards@0-21"},
      {"alpha beta. gamma delta epsilon", "gamma delta epsilon@12-31"},
      {"alpha beta gamma\r delta", "alpha beta gamma@0-16; beta gamma delta@6-23"},
      {"alpha beta gamma; alpha beta gamma", "alpha beta gamma@0-16"},
      {"open the report see src/app/main.py then fix the parser quickly",
       "open report see@0-19; fix parser quickly@41-63"},
      {"ещё еще индекс карточек подсказки", "индекс карточек подсказки@8-33"},
      {"Индекс Карточек Ёлки", "индекс карточек ёлки@0-20"},
      {"red and/or green blue", "red green blue@0-21"},
      {"red green /usr/bin blue pink gray", "blue pink gray@19-33"},
      {"red green `code here` blue pink gray", "blue pink gray@22-36"},
      {"```python\nred green blue\n```\npink gray cyan", "pink gray cyan@29-43"},
      {"```\nred green blue\n````\npink gray cyan", ""},  // another fence length closes nothing
      {"red green blue\n~~~ python code snippet", "red green blue@0-14; python code snippet@19-38"},
      {"see [red green](http://x.y/z) blue pink gray", "see red green@0-14; blue pink gray@30-44"},
      {"fetch https://example.com/a/b here red green blue", "red green blue@35-49"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(c.text), c.want);
  }
}

TEST(TrigramWords, MaskingKeepsTheLengthAndCountsEachRule) {
  const std::string text =
      "```sh\nrm -rf /\n```\nrun app/main.PY, `ls` see [doc](<a b>) <https://x.y> \"/etc/passwd\" "
      "ssh://host/a ~/notes/todo.txt é";
  const Masked masked = mask_technical(text);
  EXPECT_EQ(masked.text.size(), text.size());  // all replaced places were ASCII
  // The counts follow a fixed rule order, and a place taken by one rule is not counted again by
  // another. The address in angle brackets goes to angle_path_url, so url counts just the ssh one,
  // and the quoted path does not add to absolute_path.
  EXPECT_EQ(masked.counts, (std::vector<std::pair<std::string, std::size_t>>{{"fenced_code", 1},
                                                                             {"inline_code", 1},
                                                                             {"markdown_destination", 1},
                                                                             {"angle_path_url", 1},
                                                                             {"quoted_path", 1},
                                                                             {"url", 1},
                                                                             {"absolute_path", 1},
                                                                             {"relative_file", 1}}));
  EXPECT_EQ(masked.text.find("passwd"), std::string::npos);
  // é takes two bytes in UTF-8, so the last two bytes show that the text after the masked places
  // has neither moved nor changed.
  EXPECT_EQ(masked.text.substr(masked.text.size() - 2), "é");

  const Masked plain = mask_technical("nothing to mask here");
  EXPECT_EQ(plain.text, "nothing to mask here");
  // Rules that matched nothing are left out instead of being listed with a zero.
  EXPECT_TRUE(plain.counts.empty());
  // A lone surrogate counts as one character, as it does in the text given.
  EXPECT_EQ(shown("\xED\xA0\x80 red green blue"), "red green blue@2-16");
}

}  // namespace
}  // namespace maps::trigram_words
