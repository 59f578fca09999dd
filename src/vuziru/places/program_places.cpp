/*
 * Apart from the default profile, which hangs on the home folder, the places here derive from
 * program(), the path of the running executable. Nothing is kept between calls, so each call asks
 * the platform again.
 */
#include "vuziru/places/program_places.hpp"

#include <filesystem>

#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace vuziru::places {

std::string program() {
  try {
    return platform::self_exe().string();
  } catch (const platform::OsError&) {
    // The bare name has no parent folder, so root() gives an empty string in this case.
    return "talvonix-vuziru";
  }
}

std::string root() { return std::filesystem::path(program()).parent_path().string(); }

std::vector<std::string> self() { return {program()}; }

std::string profile() {
  const std::string home = core::config::_home(platform::env_snapshot());
  return platform::absolute_path(std::filesystem::path(home) / ".talvonix" / "vuziru" / "profile.json").string();
}

std::string command() { return core::config::quoted(program()); }

std::string marker_path() {
  const std::filesystem::path folder = root();
  // The suffix follows the whole folder name: /opt/talvonix.dist gives
  // /opt/talvonix.dist.vuziru.json.
  return (folder.parent_path() / (folder.filename().string() + ".vuziru.json")).string();
}

bool is_marker_file(const std::string& path) {
  try {
    return platform::file_kind(path, platform::Links::follow) == platform::FileKind::regular;
  } catch (const platform::OsError&) {
    return false;
  }
}

}  // namespace vuziru::places
