// maps/mapfile/mapdata.cpp
#include "maps/mapfile/mapdata.hpp"

#include <cerrno>
#include <limits>
#include <stdexcept>

#include "base/text_utf8.hpp"
#include "maps/mapfile/map_paths.hpp"
#include "platform/entry_status.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace maps::mapfile::mapdata {

namespace {

constexpr std::string_view TOO_DEEP = "maximum recursion depth exceeded";

// The file's bytes, or none when it is larger than `limit`. The size is taken from the path
// first, so that a file over the limit is never opened, and again on the descriptor, which is
// what is really read: the entry may have been swapped in between. The open is non-blocking
// (a FIFO without a writer would otherwise wait for one) and anything but a regular file is
// refused once opened (a FIFO or /dev/zero would never end). CR LF and a lone CR need no
// translation to LF: outside strings they are JSON white space, and a raw one inside a string
// is refused by the JSON reader either way, so the blocks read the same.
// Throws platform::OsError.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
  const platform::FileInfo info = platform::file_info(path);
  if (info.kind == platform::FileKind::folder) throw platform::OsError("open", path, EISDIR);
  if (info.size_bytes > limit) return std::nullopt;
  platform::UniqueFd fd = platform::open_entry(path, platform::Links::follow);
  const platform::EntryStatus status = platform::entry_status(fd.get(), path);
  if (status.type == platform::EntryType::folder) throw platform::OsError("read", path, EISDIR);
  if (status.type != platform::EntryType::regular) throw platform::OsError("open", path, EINVAL);
  if (status.size_bytes > limit) return std::nullopt;
  // Read one byte past the limit at most, for a file that grew after the fstat.
  const std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(status.size_bytes + 1, cap)));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() * 2 + 4096)));
    }
    const std::size_t got = platform::read_some(fd.get(), bytes.data() + used, bytes.size() - used, path);
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  if (used > limit) return std::nullopt;
  return bytes;
}

struct Block {
  std::size_t start;
  std::size_t end;
};

std::optional<Block> find_block(std::string_view text, const Marks& marks) {
  const std::size_t found = text.find(marks.start);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t start = found + marks.start.size();
  const std::size_t end = text.find(marks.end, start);
  if (end == std::string_view::npos) return std::nullopt;
  return Block{start, end};
}

}  // namespace

bool is_closed(const base::json::Value& status) {
  if (!status.is_string()) return false;
  for (std::string_view closed : CLOSED) {
    if (status.as_string() == closed) return true;
  }
  return false;
}

const Marks& marks_of(std::string_view which) {
  for (const auto& [kind, marks] : MARKS) {
    if (kind == which) return marks;
  }
  throw std::out_of_range("no map kind " + std::string(which));
}

bool too_deep(const base::json::ParseError& error) noexcept {
  return std::string_view(error.msg()).starts_with(TOO_DEEP);
}

MapText read_text(const std::filesystem::path& path, std::uint64_t limit) {
  try {
    std::optional<std::string> bytes = read_regular(path, limit);
    if (!bytes) return {FileState::big, {}};
    if (!base::text::is_valid_utf8(*bytes)) return {FileState::bad, {}};
    return {FileState::ok, std::move(*bytes)};
  } catch (const std::exception&) {
    // An OS error or no memory for the text: the map is unreadable, the hint goes on.
    return {FileState::bad, {}};
  }
}

Loaded load(const std::filesystem::path& path, std::string_view which) {
  const Marks& marks = marks_of(which);
  std::optional<std::string> bytes = read_regular(path, std::numeric_limits<std::uint64_t>::max());
  Loaded loaded;
  loaded.text = base::text::decode_utf8(*bytes, base::text::Errors::strict);
  const std::optional<Block> block = find_block(loaded.text, marks);
  if (!block) throw base::ValueError("the maps file lacks a marker of the " + std::string(which) + " map");
  loaded.start = block->start;
  loaded.end = block->end;
  loaded.data = base::json::parse(std::string_view(loaded.text).substr(block->start, block->end - block->start));
  if (!loaded.data.is_object()) throw Shape(std::string(map_paths::_kind(loaded.data)));
  return loaded;
}

std::optional<base::json::Value> read(const std::filesystem::path& path, std::string_view which) {
  marks_of(which);  // an unknown kind is the caller's error, never an absent map
  MapText file = read_text(path);
  if (file.state != FileState::ok) return std::nullopt;
  try {
    return cut(file.text, which);
  } catch (const base::json::ParseError&) {
    return std::nullopt;  // nested too deep: for this reader as unreadable as bad syntax
  }
}

std::optional<base::json::Value> cut(std::string_view text, std::string_view which,
                                     const std::function<bool()>& should_stop) {
  const std::optional<Block> block = find_block(text, marks_of(which));
  if (!block) return std::nullopt;
  base::json::Value value;
  try {
    base::json::ParseOptions options;
    options.should_stop = should_stop;
    value = base::json::parse(text.substr(block->start, block->end - block->start), options);
  } catch (const base::json::ParseError& error) {
    if (too_deep(error)) throw;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

Walk::Walk(const base::json::Value& node) : m_root(&node) {
  if (!node.is_object()) throw base::json::TypeError("a map node must be a JSON object");
}

void Walk::enter(const base::json::Value& node) {
  if (const base::json::Array* children = node.array_at("children")) {
    if (!children->empty()) m_levels.push_back({children, 0});
  }
}

const base::json::Value* Walk::next() {
  if (m_root) {
    const base::json::Value* root = m_root;
    m_root = nullptr;
    enter(*root);
    return root;
  }
  while (!m_levels.empty()) {
    Level& level = m_levels.back();
    if (level.index == level.items->size()) {
      m_levels.pop_back();
      continue;
    }
    const base::json::Value& item = (*level.items)[level.index++];
    if (!item.is_object()) continue;
    enter(item);  // may grow m_levels: `level` is not used after this
    return &item;
  }
  return nullptr;
}

}  // namespace maps::mapfile::mapdata
