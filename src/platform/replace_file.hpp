// platform/replace_file.hpp
//
// Puts new contents at a path so that a reader sees the old file or the new one, never a
// torn mix, and the new one survives a power cut once the call has returned; and the folder
// sync that such a rename needs, for callers that rename files themselves.
// Appending to logs lives in platform/append_line.hpp.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// Whether a replacement must survive a power cut. not_synced still renames, so a reader sees
// the old file or the new one, but skips both fsyncs: a file that only remembers what was
// already shown may lose its last write in a crash, and must not wait on a disk busy with
// other writes.
enum class Durability { synced, not_synced };

// Writes `contents` to a new uniquely named temporary file beside `target` (".<name>.<random>.tmp",
// created with the mode of `access`), syncs it, renames it over `target` and syncs the folder.
// Such files of `target` that a killed writer left are removed first (unique_temp.hpp).
// Throws OsError naming the step that failed ("open", "fchmod", "write", "fsync", "close",
// "rename");
// `target` is then unchanged and the temporary file removed. Only a failed sync of the folder
// ("fsync" on the folder) comes after the rename: the new contents are then in place but may not
// survive a power cut. A link at `target` is replaced by the file, not followed.
// Durability::not_synced makes neither sync (so no "fsync" error), the rest alike.
void replace_file(const std::filesystem::path& target, std::string_view contents, Access access = Access::normal,
                  Durability durability = Durability::synced);

// Whether `name` is the name of a temporary file that replace_file() makes beside a file named
// `target_name` (".<target_name>.<random>.tmp"): a live writer's, or one a killed writer left
// with part or all of the new contents. Looks at the names only.
bool is_replace_temp(std::string_view name, std::string_view target_name);

// Removes the temporary files of `target` that killed writers left, as replace_file() does
// before it makes its own: regular files of exactly that name form that no live writer holds
// (unique_temp.hpp). For a reader that must not leave a dead writer's copy of a private file
// lying until the next write, and for a caller that takes `target` away without writing it
// again. Best effort: throws nothing, a missing folder included.
void remove_stale_replace_temps(const std::filesystem::path& target) noexcept;

// Syncs the entries of `folder` (fsync of the folder itself), so that a rename or a new file
// inside it survives a power cut; an empty path is the current folder. A link to a folder is
// followed. Throws OsError("open", folder) when it cannot be opened (ENOTDIR when it is no
// folder) and OsError("fsync", folder) when the sync fails; a file system that cannot sync a
// folder at all (EINVAL) counts as done.
void sync_folder(const std::filesystem::path& folder);

}  // namespace platform
