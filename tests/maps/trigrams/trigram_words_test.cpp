// Phrases of English, Russian and code-laden texts, and the masking that keeps their offsets.
#include "maps/trigrams/trigram_words.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/regex.hpp"

namespace maps::trigrams::trigram_words {
namespace {

// "phrase@a-b; ..." for the grams of a text.
std::string shown(std::string_view text) {
  std::string out;
  for (const Gram& g : grams(text)) {
    out += (out.empty() ? "" : "; ") + g.phrase + "@" + std::to_string(g.span.a) + "-" + std::to_string(g.span.b);
  }
  return out;
}

TEST(TrigramWords, PhrasesOfSentences) {
  struct Case {
    std::string_view text, want;
  };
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
  EXPECT_EQ(masked.counts, (std::vector<std::pair<std::string, std::size_t>>{{"fenced_code", 1},
                                                                             {"inline_code", 1},
                                                                             {"markdown_destination", 1},
                                                                             {"angle_path_url", 1},
                                                                             {"quoted_path", 1},
                                                                             {"url", 1},
                                                                             {"absolute_path", 1},
                                                                             {"relative_file", 1}}));
  EXPECT_EQ(masked.text.find("passwd"), std::string::npos);
  EXPECT_EQ(masked.text.substr(masked.text.size() - 2), "é");

  const Masked plain = mask_technical("nothing to mask here");
  EXPECT_EQ(plain.text, "nothing to mask here");
  EXPECT_TRUE(plain.counts.empty());
  // A lone surrogate counts as one character, as it does in the text given.
  EXPECT_EQ(shown("\xED\xA0\x80 red green blue"), "red green blue@2-16");
}

// "a-b a-b ..." of the places the relative_file pattern finds, by the regular expression.
std::string places_by_regex(const std::string& text) {
  static const base::regex::Regex pattern(REL_FILE, base::regex::IGNORECASE);
  const base::regex::Subject subject(text);
  std::string out;
  for (const auto& m : pattern.finditer(subject)) {
    out += (out.empty() ? "" : " ") + std::to_string(m.code_point_start()) + "-" + std::to_string(m.code_point_end());
  }
  return out;
}

std::string places_by_scanner(const std::string& text) {
  std::string out;
  for (const Span& s : relative_files(text)) {
    out += (out.empty() ? "" : " ") + std::to_string(s.a) + "-" + std::to_string(s.b);
  }
  return out;
}

TEST(TrigramWords, RelativeFilesAreFoundAsThePatternFindsThem) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"src/app/main.py", "0-15"},
      {"see a/b.PY, then", "4-10"},
      {"x/y.jsonl", "0-9"},               // "json" is tried first but is no whole word
      {"x/y.jsonx", ""},                  // no extension ends the word
      {"a/b.py.bak/c.txt rest", "0-16"},  // the farthest file name of the chain
      {"a/b.py/c/d", "0-6"},              // the chain goes on, but no later name is a file
      {"a/b.py-c", "0-6"},                // "-" ends the extension's word
      {"a/b.py-c/d.md", "0-13"},
      {"a/.py", ""},  // nothing before the dot
      {"a/..py", "0-6"},
      {"a//b.py", ""},  // an empty folder name breaks the chain
      {"a\\b.py", "0-6"},
      {"b.py", ""},  // a file name needs a folder
      {"xa/b.py", "0-7"},
      {"_/b.py", "0-6"},
      {"é/b.py ж/д.md", "0-6 7-13"},
      {"a/b.pyx/c.py", "0-12"},
      {"a.b/c.d.e.json.x/y", "0-14"},                // rightmost dot with an extension after it
      {"a/b.ſh a/b.zİp a/b.zıp", "0-6 7-14 15-22"},  // letters that match caselessly
      {"a/b.py/c.md", "0-11"},
      {"x.com.com/y.py", "0-14"},
      {"(a/b.py)", "1-7"},
      {"a/b.py2", ""},
      {"1/2.py", "0-6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(places_by_scanner(std::string(c.text)), c.want);
    EXPECT_EQ(places_by_regex(std::string(c.text)), c.want);
  }
}

// The scanner and the pattern agree on random texts over the characters that matter to it.
TEST(TrigramWords, RelativeFilesAgreeWithThePatternOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "a",   "b",     "Z",      "_",   "1",    ".",    "-",   "/",    "\\", " ",  ",",  "é", "ſ",  "İ", "ı",   ".py",
      ".PY", ".json", ".jsonl", ".md", ".txt", ".zip", ".sh", ".css", "py", "js", "ts", "x", "\n", "(", "com."};
  std::mt19937 random(31);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 24;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(text);
    ASSERT_EQ(places_by_scanner(text), places_by_regex(text));
  }
}

// A long run of dotted names: the pattern's own answer, found in one pass (the regex needs
// quadratic time for it; bench/trigram_bench.cpp prints the figures).
TEST(TrigramWords, RelativeFilesOfLongDottedRuns) {
  std::string dotted;
  for (int i = 0; i < 2000; ++i) dotted += "com.";
  EXPECT_EQ(places_by_scanner(dotted), "");
  EXPECT_EQ(places_by_scanner(dotted + "/x.py"), "0-8005");
  EXPECT_EQ(places_by_scanner(dotted + "/x.py"), places_by_regex(dotted + "/x.py"));
  // A backslash, so that the absolute path rule leaves it to this one.
  const Masked masked = mask_technical("red green blue " + dotted + "\\x.py pink gray cyan");
  EXPECT_EQ(masked.counts, (std::vector<std::pair<std::string, std::size_t>>{{"relative_file", 1}}));
  EXPECT_EQ(masked.text, "red green blue " + std::string(8005, '\n') + " pink gray cyan");
}

}  // namespace
}  // namespace maps::trigrams::trigram_words
