// The configuration the word-match tests of the refresh and the hint share: a project "demo"
// with a maps file, and a native atlas map "demo-atlas", in a temp folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {

// Gives each test a temp folder and a config that names one project and one native map. The
// constructor writes neither map file: a test puts text into maps_file or atlas_file with write()
// and reads database rows back as plain strings with column().
class TrigramSources : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;
  std::string maps_file;
  std::string atlas_file;

  TrigramSources() {
    cfg.data_dir = (folder.path() / "data").string();
    core::config::Project project;
    project.id = "demo";
    project.name = "Demo";
    project.maps_dir = (folder.path() / "maps").string();
    cfg.projects.push_back(project);
    maps_file = project.maps_dir + "/maps.html";
    atlas_file = (folder.path() / "atlas.html").string();
    cfg.map_sources.push_back(
        base::json::parse(R"({"id": "demo-atlas", "name": "Atlas", "format": "atlas", "path": ")" + atlas_file +
                          R"(", "command": ["/usr/bin/atlas", "--x"]})"));
  }
  // An ofstream does not create folders, so the parents are made first; a second write to the same
  // path replaces the old text.
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::vector<std::string> column(core::store::sqlite::Connection& con, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : con.query(sql)) {
      std::string line;
      for (const auto& cell : row) {
        // A cell that is neither text nor a 64-bit integer shows as ?, so ('a', 5, 1.5) reads
        // a|5|?. The bar waits until the line holds something, so an empty first cell leaves no
        // trace: ('', 'x') reads x.
        line += (line.empty() ? "" : "|") + (std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell)
                                             : std::holds_alternative<std::int64_t>(cell)
                                                 ? std::to_string(std::get<std::int64_t>(cell))
                                                 : "?");
      }
      out.push_back(line);
    }
    return out;
  }
};

}  // namespace maps::trigrams
