/*
 * Places, recognises and removes the marked notice files in a folder. Placing and removing both
 * rely on the opening mark to tell a notice from a foreign file, while leftover temporaries are
 * matched against the whole text, since a cut-off write may not hold the full mark.
 */
#include "core/release/notices.hpp"

#include <cstdint>

#include "base/path_text.hpp"
#include "core/release/tree.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/tree_ops.hpp"

namespace core::release {

std::vector<std::string> place_notices(const std::string& folder) {
  std::vector<std::string> written;
  for (const std::string_view name : NOTICES) {
    const std::string path = base::path_text::join(folder, name);
    const bool is_there = platform::entry_kind(path) != platform::EntryKind::missing;
    if (is_there && !is_notice(path)) continue;  // someone else's file of that name
    if (is_there) unlock(path);
    platform::write_and_move(path + ".tmp", path, NOTICE);
    lock_file(path);
    written.push_back(path);
  }
  return written;
}

void lock_file(const std::string& path) {
  // Only write bits go: mode 0644 becomes 0444, and 0755 becomes 0555.
  constexpr std::uint32_t WRITE_BITS = 0222;
  (void)platform::set_mode_unless_link(path, platform::entry_mode(path) & ~WRITE_BITS);
}

bool is_notice(const std::string& path) {
  // The mark is ASCII, so its 50 characters are its 50 bytes: a file starts with them exactly
  // when its first 50 bytes are the mark's.
  const auto start = platform::read_start(path, NOTICE_MARK.size());
  return start && *start == NOTICE_MARK;
}

std::vector<std::string> remove_notice_temps(const std::string& folder) {
  std::vector<std::string> removed;
  for (const std::string_view name : NOTICES) {
    const std::string path = base::path_text::join(folder, name) + ".tmp";
    if (platform::entry_kind(path) != platform::EntryKind::regular) continue;
    // The extra byte exposes a longer file: its start then exceeds NOTICE and cannot be a prefix
    // of it. An empty file does match and is removed.
    const auto start = platform::read_start(path, NOTICE.size() + 1);
    if (!start || !NOTICE.starts_with(*start)) continue;
    unlock(path);
    platform::remove_file(path);
    removed.push_back(path);
  }
  return removed;
}

std::vector<std::string> remove_notices(const std::string& folder) {
  std::vector<std::string> removed;
  for (const std::string_view name : NOTICES) {
    const std::string path = base::path_text::join(folder, name);
    // The kind is tested first because is_notice() follows links, so a link to a notice would pass
    // the mark test alone.
    if (platform::entry_kind(path) != platform::EntryKind::regular || !is_notice(path)) continue;
    unlock(path);
    platform::remove_file(path);
    removed.push_back(path);
  }
  return removed;
}

}  // namespace core::release
