/*
 * Turns one home folder into the install's file locations and does the small file reads and writes
 * around them. The environment built from the home goes into places_for, so its paths follow that
 * home rather than the caller's own. No state is kept between calls.
 */
#include "vuziru/setup/setup_places.hpp"

#include <filesystem>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/text_utf8.hpp"
#include "core/setup/places.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"

namespace vuziru::setup {

platform::Environment environment_for(const std::string& home) {
  platform::Environment env = platform::env_snapshot();
  env["HOME"] = home;
  env["USERPROFILE"] = home;
  env["XDG_DATA_HOME"] = (std::filesystem::path(home) / ".local" / "share").string();
  return env;
}

Places places_for(const platform::Environment& env, const std::optional<std::string>& program_folder) {
  Places places;
  places.base = core::setup::native_base(env);
  const std::filesystem::path base = places.base;
  places.program_folder = program_folder ? *program_folder : (base / "program" / "talvonix").string();
  const std::filesystem::path folder = places.program_folder;
  // The suffix follows the whole folder name: /opt/app.v2 gives /opt/app.v2.vuziru.json. A
  // trailing slash would leave the filename empty and put the marker inside the folder.
  places.marker = (folder.parent_path() / (folder.filename().string() + ".vuziru.json")).string();
  places.launcher = (base / "bin" / core::setup::launcher_file()).string();
  return places;
}

bool lies_inside(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  // The slash test keeps /a/bc out of /a/b; the root folder already ends with one.
  return folder.ends_with('/') || path[folder.size()] == '/';
}

base::json::Value read_json(const std::string& path) {
  constexpr std::size_t JSON_MAX_BYTES = std::size_t{1} << 20;
  const std::string bytes = platform::read_regular(path, JSON_MAX_BYTES);
  try {
    return base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::strict));
  } catch (const std::exception& e) {
    // Bad UTF-8 and bad JSON both become ValueError, while read errors, raised before the try,
    // keep their type.
    throw base::ValueError(e.what());
  }
}

void write_back(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  const std::filesystem::path real = platform::resolve_path(path);
  platform::TempBeside temp(real.parent_path(), real.filename().string());
  // Contents and mode are complete before the move, so no half-written file appears at the path.
  temp.write_synced(bytes);
  temp.set_mode(mode);
  temp.move_over(real);
  platform::sync_folder(real.parent_path());
}

std::string sha256_hex(std::string_view bytes) {
  return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes);
}

}  // namespace vuziru::setup
