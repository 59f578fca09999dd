// maps/mapfile/map_paths.cpp
#include "maps/mapfile/map_paths.hpp"

#include <string>

#include "maps/mapfile/mapdata.hpp"

namespace maps::mapfile::map_paths {

namespace {

// The platform's join: one separator between, none doubled. std::filesystem's operator/
// already keeps a single "/" after a trailing one, which is this rule on POSIX.
std::filesystem::path joined(const std::filesystem::path& dir, std::string_view name) {
  return dir / std::filesystem::path(std::string(name));
}

}  // namespace

MapPaths::MapPaths(const std::filesystem::path& maps_dir)
    : dir(maps_dir),
      file(joined(maps_dir, mapdata::FILE)),
      backups(joined(maps_dir, "backups")),
      history(joined(maps_dir, "history")),
      lock(joined(maps_dir, ".maps.lock")) {}

std::string_view _kind(const base::json::Value& value) noexcept {
  switch (value.kind()) {
    case base::json::Kind::object: return "object";
    case base::json::Kind::array: return "list";
    case base::json::Kind::string: return "text";
    case base::json::Kind::integer:
    case base::json::Kind::floating: return "number";
    case base::json::Kind::boolean: return "boolean";
    case base::json::Kind::null: return "null";
  }
  return "value";
}

}  // namespace maps::mapfile::map_paths
