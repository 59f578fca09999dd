// platform/tree_ops.hpp
//
// The entries of a folder tree taken as themselves, never through a symbolic link: what an
// entry is and its permission bits (lstat), a mode change that refuses to reach through a
// link (chmod(2) follows links on Linux), a link's stored target, the walks that never enter
// a linked folder, and a bottom-up removal that hands each failing step to the caller's
// handler. Which entries to lock, and when a failed step is worth another try, is the
// caller's (core/release/tree.hpp). A link's text and an open that never follows one live in
// platform/entry_status.hpp, creating entries in platform/member_write.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace platform {

// What stands at a path itself (a link is a link, whatever it points to).
enum class EntryKind { missing, regular, folder, link, other };

// The kind of the entry at `path` by lstat. Never fails: any failure to look (nothing there,
// a folder on the way we may not search) answers missing, as Python's os.path.lexists and
// os.path.islink answer False then.
EntryKind entry_kind(const std::string& path) noexcept;

// The permission bits (07777) of the entry itself, by lstat. Throws OsError("lstat", path),
// ENOENT included.
std::uint32_t entry_mode(const std::string& path);

// Gives the entry at `path` the permission bits `mode` (07777) unless it is a symbolic link,
// which is left as it is: chmod would change the file the link points to, wherever that lies.
// Gives whether the mode was set. Throws OsError("lstat"/"chmod", path).
bool set_mode_unless_link(const std::string& path, std::uint32_t mode);

// Up to `size_bytes` bytes from the start of the file at `path` (links followed), or none when
// it cannot be opened or read (missing, a folder, access refused, a dangling link). The open
// does not wait for a writer when the path names a FIFO.
std::optional<std::string> read_start(const std::string& path, std::size_t size_bytes) noexcept;

// The paths of all entries below `folder` that are not folders (links included, also links
// to folders), top down, each folder's entries in byte order of their names. A linked folder
// is never entered; a folder that cannot be listed is passed over without an error; a
// `folder` that is no folder (a file, a link, nothing) gives an empty list.
std::vector<std::string> non_folders_below(const std::string& folder);

// One entry met by walk_tree.
struct TreeEntry {
  std::string path;      // the walk's start joined with `relative`
  std::string relative;  // "" for the start itself, else the names below it joined by "/"
  EntryKind kind;        // by lstat
  std::uint32_t mode;    // permission bits (07777) of the entry itself
  std::int64_t mtime_s;  // modification time of the entry itself, seconds since the epoch
};

// Calls `visit` for `folder` itself and then for every entry below it, depth first, a folder
// before what it holds, each folder's entries in byte order of their names. A link is visited
// as a link and never entered. Throws OsError("lstat"/"open"/"readdir", path) for the first
// failure, a folder that cannot be listed included; what `visit` throws passes through.
void walk_tree(const std::string& folder, const std::function<void(const TreeEntry&)>& visit);

// Handed every step of remove_bottom_up that failed: the path it failed on, a call that makes
// the same step once more (throwing OsError like the first try) and the first try's error.
// Returning means the step is done (it succeeded on a repetition, or the entry is gone);
// throwing ends the removal with that exception.
using RemoveRetry =
    std::function<void(const std::string& path, const std::function<void()>& repeat, const OsError& error)>;

// Removes the entry at `path` and, when it is a folder (not a link to one), everything below it,
// from the bottom up: a folder's entries go before the folder. A link is removed as an entry and
// never entered. Each failing step (listing a folder: "open"/"readdir"; "unlink"; "rmdir") goes
// to `retry`. An entry that is gone before its step is skipped; nothing at `path` is no error.
void remove_bottom_up(const std::string& path, const RemoveRetry& retry);

}  // namespace platform
