// core/search/word_spelling.hpp
//
// The words of a query and the lower-cased text of a row in the one spelling the word index
// compares them in (one byte sequence per character, as SQLite's LIKE reads it, ASCII capitals
// lowered), cut into the token runs of FTS5's ascii tokenizer, and written as FTS5 strings.
// Why that spelling makes the narrowing exact is core/search/word_tables.hpp's.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::search {

// `text` with every character in its one spelling (see core/search/word_tables.hpp);
// unchanged for well-formed UTF-8.
std::string canonical(std::string_view text);

// Whether `b` is a byte of a token of the ascii tokenizer: an ASCII letter or digit, or any
// byte of 0x80 or more.
inline bool is_token_byte(unsigned char b) {
  return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// `text` with its ASCII capitals lowered, as the ascii tokenizer and LIKE fold them.
std::string ascii_lowered(std::string_view text);

// The number of characters of a canonical text: its bytes that do not continue a character.
inline size_t characters(std::string_view canonical_text) {
  return static_cast<size_t>(std::count_if(canonical_text.begin(), canonical_text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One run of token bytes of a text (a token of the ascii tokenizer), and whether a separator
// stands right before and right after it in the text.
struct Run {
  std::string_view bytes;
  bool is_closed_before = false;
  bool is_closed_after = false;
};

// The token runs of `text`, in their order, as views of its bytes.
std::vector<Run> token_runs(std::string_view text);

// `text` as one FTS5 string: in double quotes, each double quote doubled. It is made in one
// allocation, with room for the '*' of a prefix query after it: the lookups of a broad run
// make thousands of them.
std::string fts_string(std::string_view text);

// The FTS5 query of words_terms for the rows that hold every trigram of `ascii`, ASCII text
// of 3 bytes or more (with its tokenizer's case_sensitive 1, a trigram is 3 bytes as they are).
std::string trigrams_of(std::string_view ascii);

}  // namespace core::search
