// base/bilingual.hpp
//
// The program's texts in its two languages, in one form for every room: each room keeps its
// texts in a table of {key, en, ru} rows in its own *_texts.cpp, and picks a row and its
// language here. Filling a text's placeholders is left to the room, since the rooms fill in
// more than one way ("%s" in order, base/percent_format.hpp; "{name}", core/search/texts.hpp).
#pragma once
#include <span>
#include <string_view>

namespace base {

// One text in English and Russian, under the key its room looks it up by.
struct Said {
  std::string_view key;
  std::string_view en;
  std::string_view ru;
};

// The row of `table` named `key`, or nullptr when the table has none. Never throws.
const Said* said_find(std::span<const Said> table, std::string_view key) noexcept;

// The row of `table` named `key`. Throws std::out_of_range whose what() is `missing` followed
// by the key, for a key the table does not have.
const Said& said_row(std::span<const Said> table, std::string_view key, std::string_view missing);

// The row's text in `language`: Russian for "ru", English for anything else.
constexpr std::string_view said_in(const Said& row, std::string_view language) {
  return language == "ru" ? row.ru : row.en;
}

// The text of `key` in `language`: said_in(said_row(...)). Throws as said_row does.
std::string_view said_text(std::span<const Said> table, std::string_view language, std::string_view key,
                           std::string_view missing);

}  // namespace base
