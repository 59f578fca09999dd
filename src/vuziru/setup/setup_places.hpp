// vuziru/setup/setup_places.hpp
//
// What the hybrid installer and its uninstall share: the environment of a given home, the
// places derived from it, the inside test of resolved paths, the reading of a small JSON file
// whose text the program wrote, and the write that puts a file's former bytes back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/environment.hpp"

namespace vuziru::setup {

// A copy of the process environment with HOME and USERPROFILE set to `home` and XDG_DATA_HOME
// to `home`/.local/share, so that every place follows the home given.
platform::Environment environment_for(const std::string& home);

struct Places {
  std::string base;            // the native base folder
  std::string program_folder;  // <base>/program/talvonix unless a target is given
  std::string marker;          // the profile marker beside the program folder
  std::string launcher;        // <base>/bin/talvonix
};
Places places_for(const platform::Environment& env, const std::optional<std::string>& program_folder = std::nullopt);

// Whether `path` lies inside `folder` at any depth (both resolved; the folder itself is not
// inside itself).
bool lies_inside(const std::string& path, const std::string& folder);

// The JSON value of the file at `path`, read as strict UTF-8. The file is read as one others
// may have put there (platform::read_regular): a FIFO, a device such as /dev/zero (also behind
// a link) or a file past 1 MiB, far above any marker or package description, is refused at
// once instead of holding the command or filling its memory. Throws platform::OsError when it
// cannot be read, base::ValueError with the reader's message when it is no JSON text.
base::json::Value read_json(const std::string& path);

// Puts `bytes` at `path` (the file a link points to) through a synced temporary file with
// `mode`, moved over it, and the folder synced. Throws platform::OsError.
void write_back(const std::string& path, std::string_view bytes, std::uint32_t mode);

// A file's lowercase hex SHA-256.
std::string sha256_hex(std::string_view bytes);

}  // namespace vuziru::setup
