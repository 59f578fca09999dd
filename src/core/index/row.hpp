// core/index/row.hpp
//
// One candidate record as the hint fetches it from the chat index: where it stands in the
// archive, when it was said, in which chat, and its lower-cased text. The reader of the index
// makes rows; the selection, the record addresses and the hint commands read them.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::index {

struct Row {
  std::string path;      // the journal file, as the index stores it
  std::int64_t idx = 0;  // the record's line number in the journal
  std::int64_t sub = 0;  // its sub-record number, 0 for none
  std::string ts;        // ISO time stamp, "" when the index holds none
  std::string session;   // the chat id, "" when none
  std::string low;       // the record's text, lower-cased

  // Field by field, in the order above.
  friend auto operator<=>(const Row&, const Row&) = default;
};

// A row's fields without copies, as they are read from the index or kept elsewhere; the texts
// belong to whoever made the view.
struct RowView {
  std::string_view path;
  std::int64_t idx = 0;
  std::int64_t sub = 0;
  std::string_view ts;
  std::string_view session;
  std::string_view low;
};

}  // namespace core::index
