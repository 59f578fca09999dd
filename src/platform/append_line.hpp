// platform/append_line.hpp
//
// Adds one line to a JSON-lines log that several processes may write at once. Replacing a
// whole file lives in platform/replace_file.hpp.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// What to do when the file does not end in "\n", as after a writer that was cut off in
// mid-line. keep: append all the same. end_first: put a "\n" before the line, in the same
// write, so the new line is not glued to the broken one and lost with it. The look at the
// last byte is not atomic with the write: it may fall in the middle of another writer's
// line (Linux grows the size page by page while a write is under way), and that line then
// gets an empty line before it. Only for logs whose readers pass over empty lines.
enum class CutLine { keep, end_first };

// Appends `line` and a "\n" to the file at `path`, creating it with the mode of `access`.
// The line goes out in one write on an O_APPEND descriptor, so lines from concurrent writers
// never interleave. No sync: a log may lose its last lines in a power cut.
// Throws OsError("open"/"write", path), and with CutLine::end_first also "fstat"/"pread".
void append_line(const std::filesystem::path& path, std::string_view line, Access access = Access::normal,
                 CutLine cut_line = CutLine::keep);

}  // namespace platform
