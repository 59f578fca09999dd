// maps/mapfile/mapdata.hpp
//
// The one reader of a project's maps file "maps.html": an HTML page rendered by the account
// server that carries the Fact Map and the Plan Map as JSON trees, each between its own pair
// of comment markers. Only the two data blocks are looked at (by plain text search, never an
// HTML parse), nothing here writes the file, and no lock is taken: the connected client's hook
// replaces the file whole, so a reader sees the old page or the new one.
// Also the walk of a map tree, shared by the maps file and the native maps. The card index
// lives in maps/mapfile/cards.hpp, record digests in maps/mapfile/record_history.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/kind_name.hpp"
#include "core/config/this_chat.hpp"

namespace maps::mapfile::mapdata {

inline constexpr std::string_view FILE = "maps.html";

// The largest map file (maps file or native map), in bytes, that the readers within the
// hint's deadline open; a file of exactly this size is read.
inline constexpr std::uint64_t MAP_MAX = 33554432;

struct Marks {
  std::string_view start;
  std::string_view end;
};

// Map kind -> its markers. The kinds are exactly "fact" and "plan".
inline constexpr std::array<std::pair<std::string_view, Marks>, 2> MARKS = {{
    {"fact", {"/*FACT-MAP-DATA-START*/", "/*FACT-MAP-DATA-END*/"}},
    {"plan", {"/*PLAN-MAP-DATA-START*/", "/*PLAN-MAP-DATA-END*/"}},
}};

inline constexpr std::string_view CANCELLED = "cancelled";
// The Plan Map statuses that close a task.
inline constexpr std::array<std::string_view, 2> CLOSED = {"verified", CANCELLED};

// Whether `status` is one of CLOSED; a value that is not a text closes nothing.
bool is_closed(const base::json::Value& status);

// The markers of `which`. A kind other than "fact" or "plan" is a programming error:
// throws std::out_of_range.
const Marks& marks_of(std::string_view which);

// A data block held a JSON value other than an object; what() names the kind found
// (map_paths::_kind).
class Shape : public base::ValueError, public base::KindName {
 public:
  using base::ValueError::ValueError;
  std::string python_name() const override { return "Shape"; }
};

// What reading one map file under a size limit came to.
enum class FileState { ok, big, bad };

struct MapText {
  FileState state;
  std::string text;  // the file's bytes, valid UTF-8; empty unless ok
};

// Reads the map file at `path` for a reader within the hint's deadline: a size over `limit`
// (taken from the path before opening, and again on the open descriptor) gives big without
// reading; anything that is not a regular file once opened (a FIFO, a device, a folder), a
// file that cannot be opened or read, or bytes that are not UTF-8 give bad. The open never
// waits: a FIFO without a writer must not hold up the hint. Never throws.
MapText read_text(const std::filesystem::path& path, std::uint64_t limit = MAP_MAX);

struct Loaded {
  std::string text;        // the whole file, UTF-8
  std::size_t start = 0;   // byte just after the start marker
  std::size_t end = 0;     // byte of the end marker
  base::json::Value data;  // the block's object
};

// Reads the maps file at `path` (any size) and finds the block of `which`. Throws
// platform::OsError for a file that cannot be opened or read (EINVAL for one that is not a
// regular file), base::text::DecodeError for bytes that are not UTF-8, base::ValueError for a
// missing marker, base::json::ParseError for a block that does not parse or nests too deep,
// Shape for a value that is not an object, and std::out_of_range for an unknown kind.
Loaded load(const std::filesystem::path& path, std::string_view which);

// The block's object of `which` in the maps file at `path`, or none on any failure of reading
// a file no larger than MAP_MAX (larger: none) or of finding the block. One attempt, no retry.
// Throws only std::out_of_range for an unknown kind.
std::optional<base::json::Value> read(const std::filesystem::path& path, std::string_view which);

// The block's object of `which` in `text`, or none when a marker is missing, the block does not
// parse or holds no object. A block nested deeper than the JSON reader allows is no absent map:
// that base::json::ParseError passes to the caller (see too_deep), as does std::out_of_range
// for an unknown kind. With `should_stop`, the parse asks it now and then and gives up with
// base::json::Stopped when it answers true (a reader at its deadline).
std::optional<base::json::Value> cut(std::string_view text, std::string_view which,
                                     const std::function<bool()>& should_stop = nullptr);

// Whether `error` is the JSON reader's nesting limit rather than bad syntax.
bool too_deep(const base::json::ParseError& error) noexcept;

// The nodes of the tree under a map node, the node first, then depth first through the objects
// of each `children` array in order (pre-order). Lazy, so a caller that stops at a deadline
// does no further work, and iterative, so no tree the JSON reader accepts can exhaust the call
// stack. Entries of `children` that are not objects, and a `children` that is no array, are
// passed over. The tree must outlive the walk and stay unchanged during it.
class Walk {
 public:
  // Throws base::json::TypeError when `node` is not an object.
  explicit Walk(const base::json::Value& node);

  // The next node, or nullptr when the walk is done.
  const base::json::Value* next();

 private:
  struct Level {
    const base::json::Array* items;
    std::size_t index;
  };
  void enter(const base::json::Value& node);

  const base::json::Value* m_root;
  std::vector<Level> m_levels;
};

// This chat as (chat id, tool): the rule every part names the current chat by.
using core::config::who;
using core::config::Who;

}  // namespace maps::mapfile::mapdata
