// maps/trigrams/trigram_words.hpp
//
// The phrases of a text for the word-match index: every three consecutive meaningful words of
// a sentence with the place where they stand, after code, links, URLs and file paths have been
// masked so that they give no words and cut the sentence where they stand. Offsets count code
// points. The index that stores the phrases and the search over them live elsewhere.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace maps::trigrams::trigram_words {

// Half-open span [a, b) in code points.
struct Span {
  std::size_t a = 0;
  std::size_t b = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// One triple of lower-cased words, as its phrase: the three words joined by single spaces.
struct Gram {
  std::string phrase;
  Span span;
  friend bool operator==(const Gram&, const Gram&) = default;
};

// The masking rules' labels, in their order.
inline constexpr std::array<std::string_view, 8> RULE_LABELS = {
    "fenced_code", "inline_code", "markdown_destination", "angle_path_url",
    "quoted_path", "url",         "absolute_path",        "relative_file"};

struct Masked {
  std::string text;  // the same number of code points as the input
  // Label -> places replaced, only labels that replaced something, in the rules' order.
  std::vector<std::pair<std::string, std::size_t>> counts;
};

// Replaces each place that a masking rule finds by as many line feeds as it has characters,
// rule after rule. Never fails; text that is not UTF-8 has each fault replaced by U+FFFD first.
Masked mask_technical(std::string_view text);

// The triples of `text` in the order of their first occurrence, each with the span of that
// occurrence in `text`: from the first character of its first word to just past its third.
// Stop words and words holding a digit are left out before the triples are formed; no triple
// crosses a sentence end or a masked place. Never fails.
std::vector<Gram> grams(std::string_view text);

// The pattern of the "relative_file" rule (matched without regard to letter case), as a regular
// expression would read it. mask_technical finds its places with relative_files() instead: a
// backtracking engine takes quadratic time on a long run of dotted names ("com.com.com...").
inline constexpr std::string_view REL_FILE =
    R"((?<![\w])(?:[\w.-]+[\\/])+[\w.-]+\.(?:py|json|jsonl|md|txt|html|sh|log|zip|gz|exe|db|yaml|yml|toml|js|ts|css)\b)";

// The places, in code points, that REL_FILE finds in `text` (valid UTF-8) scanning from the
// start, each match going on after the one before: the same places in time linear in the text.
std::vector<Span> relative_files(std::string_view text);

// True when `word` (lower case) is one of the stop words of English or Russian.
bool is_stop_word(std::string_view word);

}  // namespace maps::trigrams::trigram_words
