// platform/unique_temp.hpp
//
// Making a temporary file under a new random name: mkstemp's job, done by hand because
// mkstemp always uses 0600 and some of our files must get the usual 0666 less umask. Shared by
// replace_file.hpp and temp_beside.hpp; what is done with the file is theirs. Also the clearing
// away of such files that a writer killed before its rename left behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// Creates "<stem><random>.tmp" in `folder` with O_EXCL (so no one else has it open and no link
// is followed) and `mode` (less the umask), open for writing; its path goes to `made`. A name
// already taken is tried again with another random part. The open holds the file's lock
// (platform/file_lock.hpp) for as long as it, or a duplicate from hold_open(), lives: the mark
// of a live writer that remove_stale_temps() leaves alone. Throws OsError("open", the path
// tried) or OsError("fcntl"/"fstat") from the lock.
UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, unsigned mode,
                            std::filesystem::path& made);

// The same with another ending than ".tmp": "<stem><random><suffix>".
UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix,
                            unsigned mode, std::filesystem::path& made);

// Whether `name` is `stem`, a random part as create_unique_temp makes it and `suffix`. Looks
// at the name only.
bool is_temp_name(std::string_view name, std::string_view stem, std::string_view suffix = ".tmp") noexcept;

// A second descriptor of the open `fd`, so that the lock of a temporary file outlives the close
// that reports the last write errors, until the file has been renamed. Throws OsError("fcntl").
UniqueFd hold_open(int fd);

// Removes the leftovers of writers that died between creating a temporary file and renaming it
// (a kill, a crash): every regular file in `folder` named `stem`, a random part as
// create_unique_temp makes it and `suffix`, whose lock no one holds. Names of any other form, and
// files a live writer holds, stay. Best effort: a file that cannot be opened or removed stays,
// and nothing is thrown, since the write that calls this goes on either way.
void remove_stale_temps(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix = ".tmp");

}  // namespace platform
