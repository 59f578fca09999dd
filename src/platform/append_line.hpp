// platform/append_line.hpp
//
// Adds one line to a JSON-lines log that several processes may write at once. Replacing a
// whole file lives in platform/replace_file.hpp.
#pragma once

#include "platform/fd.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Appends `line` and a "\n" to the file at `path`, creating it with the mode of `access`.
// The line goes out in one write on an O_APPEND descriptor, so lines from concurrent writers
// never interleave. No sync: a log may lose its last lines in a power cut.
// Throws OsError("open"/"write", path).
void append_line(const std::filesystem::path& path, std::string_view line,
                 Access access = Access::normal);

}  // namespace platform
