// platform/replace_file.hpp
//
// Puts new contents at a path so that a reader sees the old file or the new one, never a
// torn mix, and the new one survives a power cut once the call has returned.
// Appending to logs lives in platform/append_line.hpp.
#pragma once

#include "platform/fd.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Writes `contents` to a new uniquely named temporary file beside `target` (".<name>.<random>.tmp",
// created with the mode of `access`), syncs it, renames it over `target` and syncs the folder.
// Throws OsError naming the step that failed ("open", "fchmod", "write", "fsync", "close",
// "rename");
// `target` is then unchanged and the temporary file removed. Only a failed sync of the folder
// ("fsync" on the folder) comes after the rename: the new contents are then in place but may not
// survive a power cut. A link at `target` is replaced by the file, not followed.
void replace_file(const std::filesystem::path& target, std::string_view contents,
                  Access access = Access::normal);

}  // namespace platform
