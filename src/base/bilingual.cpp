// base/bilingual.cpp
#include "base/bilingual.hpp"

#include <stdexcept>
#include <string>

namespace base {

// Scans in order, so the first of two rows with the same key wins. The pointer leads into the
// caller's table and is valid only as long as its rows.
const Said* said_find(std::span<const Said> table, std::string_view key) noexcept {
  for (const Said& row : table) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// The reference is into `table` as well, not a copy.
const Said& said_row(std::span<const Said> table, std::string_view key, std::string_view missing) {
  if (const Said* row = said_find(table, key)) return *row;
  throw std::out_of_range(std::string(missing) + std::string(key));
}

std::string_view said_text(std::span<const Said> table, std::string_view language, std::string_view key,
                           std::string_view missing) {
  return said_in(said_row(table, key, missing), language);
}

}  // namespace base
