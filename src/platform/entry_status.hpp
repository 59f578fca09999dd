// platform/entry_status.hpp
//
// A directory entry taken as itself, for code that walks a tree other people may change: its
// full status without following a link, the text a link holds, and an open that never goes
// through a link and never waits (a FIFO or a device in the tree must not hang a walk).
// Listing folders lives in files.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

// What an entry is, by itself: a link is a link whatever it points at (dangling included);
// special is anything else (FIFO, socket, character or block device).
enum class EntryType { regular, folder, link, special };

struct EntryStatus {
  EntryType type;
  std::uint32_t mode;  // the whole st_mode, file type bits included
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size_bytes;
  std::int64_t mtime_ns;  // modification time, nanoseconds since the Unix epoch
  std::int64_t ctime_ns;  // status change time, likewise
};

// The status of the entry at `path` itself (lstat). Throws OsError("lstat", path), ENOENT
// included.
EntryStatus entry_status(const std::filesystem::path& path);

// The status of the open file `fd` (fstat). Throws OsError("fstat", path); `path` only names it.
EntryStatus entry_status(int fd, const std::filesystem::path& path = {});

// Opens the entry at `path` for reading with O_NONBLOCK, so that a FIFO without a writer opens
// at once (reads give end of file) instead of waiting for one; with Links::no_follow also with
// O_NOFOLLOW, so that a link fails with ELOOP instead of being followed. Look at the
// descriptor with entry_status(fd) before trusting it to be a regular file: the entry may
// have been swapped since it was listed. Throws OsError("open", path).
UniqueFd open_entry(const std::filesystem::path& path, Links links = Links::no_follow);

// The target text the link at `path` holds, neither resolved nor checked (readlink).
// Throws OsError("readlink", path): EINVAL when the entry is not a link.
std::string link_target(const std::filesystem::path& path);

}  // namespace platform
