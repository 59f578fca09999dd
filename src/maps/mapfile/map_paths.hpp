// maps/mapfile/map_paths.hpp
//
// The names inside one project's maps folder: the maps file, the folders of copies and of
// history, and the folder's lock file (which no part of this program takes). Building the
// layout touches no file. Also the word that names a JSON value's kind in a message.
// Reading the maps file lives in maps/mapfile/mapdata.hpp.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.hpp"

namespace maps::mapfile::map_paths {

// The layout of the maps folder `dir`, all paths fixed when built. Each name is joined after
// one "/", none added when `dir` already ends in one; nothing is made absolute or resolved, so
// two texts for one folder give different layouts (callers that compare resolve `file`).
struct MapPaths {
  explicit MapPaths(const std::filesystem::path& maps_dir);

  std::filesystem::path dir;      // as given
  std::filesystem::path file;     // dir / "maps.html"
  std::filesystem::path backups;  // dir / "backups"
  std::filesystem::path history;  // dir / "history"
  std::filesystem::path lock;     // dir / ".maps.lock"

  friend bool operator==(const MapPaths&, const MapPaths&) = default;
};

// The word for `value`'s kind in a message ("saved: expected a JSON list, got %s"): "object",
// "list", "text", "number", "boolean" or "null". Never throws.
std::string_view _kind(const base::json::Value& value) noexcept;

}  // namespace maps::mapfile::map_paths
