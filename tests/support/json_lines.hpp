// The rows of a JSON-lines file (one JSON value a line, each ended by a line feed), as the
// program's logs write them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace support {

inline std::vector<base::json::Value> json_lines(std::string_view text) {
  std::vector<base::json::Value> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    rows.push_back(base::json::parse(text.substr(at, end - at)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return rows;
}

}  // namespace support
