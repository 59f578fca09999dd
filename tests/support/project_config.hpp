// The config.json of a home with one project, for the end-to-end tests whose hooks must know
// the project a folder belongs to.
#pragma once

#include <filesystem>
#include <string>

#include "base/json.hpp"

namespace support {

// A configuration of version 1 in `language` with one project: `id`, its display `name` and
// its `root` folder.
inline std::string one_project_config(const std::string& id, const std::string& name, const std::filesystem::path& root,
                                      const std::string& language = "en") {
  base::json::Value project = base::json::Value::object();
  project.set("id", id);
  project.set("name", name);
  project.set("root", root.string());
  base::json::Value cfg = base::json::Value::object();
  cfg.set("version", 1);
  cfg.set("language", language);
  cfg.set("projects", base::json::Array{project});
  return base::json::dump(cfg);
}

}  // namespace support
