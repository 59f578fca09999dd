// platform/copy_file.hpp
//
// Copying one file whole, as a repair puts an official file back: its bytes, its permission
// bits and its access and modification times; and a new private work folder in the system's
// temporary folder; and a whole folder tree copied that way. Moving and removing files lives in
// files.hpp.
#pragma once
#include <filesystem>
#include <string_view>

namespace platform {

// Copies the file `from` (links followed) to the new path `to`, created exclusively and
// without following a link there, then gives it `from`'s permission bits and times. Throws
// OsError naming the step ("open", "read", "write", "fchmod", "futimens"); a partly written
// `to` then stays for the caller to judge.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the folder tree `from` to `to`, which must not exist yet (its parent must): every
// folder made anew and given its source's permission bits once filled, every file through
// copy_file (bytes, bits, times), every link as a link holding the same text, never followed.
// Anything else (a FIFO, a socket, a
// device) stops the copy with OsError("copy", path) and ENOTSUP. Throws OsError naming the
// step and path that failed; what was copied before stays for the caller to remove.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new empty folder "<prefix><random>" with mode 0700 in TMPDIR (when it names a
// folder), else /tmp, and gives its path. Throws OsError("mkdtemp", the pattern).
std::filesystem::path make_temp_folder(std::string_view prefix);

// Makes a new empty folder "<prefix><random>" with mode 0700 in `parent` and gives its path.
// Throws OsError("mkdtemp", the pattern).
std::filesystem::path make_unique_folder(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace platform
