// platform/unique_temp.hpp
//
// Making a temporary file under a new random name: mkstemp's job, done by hand because
// mkstemp always uses 0600 and some of our files must get the usual 0666 less umask. Shared by
// replace_file.hpp and temp_beside.hpp; what is done with the file is theirs.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace platform {

// Creates "<stem><random>.tmp" in `folder` with O_EXCL (so no one else has it open and no link
// is followed) and `mode` (less the umask), open for writing; its path goes to `made`. A name
// already taken is tried again with another random part. Throws OsError("open", the path
// tried).
UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, unsigned mode,
                            std::filesystem::path& made);

// The same with another ending than ".tmp": "<stem><random><suffix>".
UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix,
                            unsigned mode, std::filesystem::path& made);

}  // namespace platform
