// core/search/row_tokens.hpp
//
// What the word index takes of one row of `records`: the distinct tokens of its low, made
// wherever the row is read (the journal feed's threads) and written by
// core/search/words_writer.hpp.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::search {

// What the word index takes of one row's low: its distinct tokens in one spelling, ASCII
// letters lowered, a space between them. The index keeps no positions and no counts, so these
// give it exactly what the whole text would, at a fraction of the tokenizing. `terms` are
// those of 3 characters or more, for words_terms, as places in `text`, so a RowTokens can be
// made on one thread and used on another.
struct RowTokens {
  struct Place {
    size_t offset = 0;
    size_t size = 0;
  };
  std::string text;
  std::vector<Place> terms;
  bool has_nul = false;  // low holds a NUL byte, where LIKE stops reading it
  std::string_view term(const Place& place) const { return std::string_view(text).substr(place.offset, place.size); }
};
RowTokens row_tokens(std::string_view low);

}  // namespace core::search
