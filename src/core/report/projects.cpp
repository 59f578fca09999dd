// core/report/projects.cpp: the part "projects": how many projects the configuration holds
// and, for each by its number, whether its folder is there and how its maps stand. No id, name
// or folder of a project reaches the screen.
#include <algorithm>
#include <cerrno>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"
#include "core/report/report.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::report {

namespace {

inline constexpr std::string_view ABSENT_EDITOR = "editor not installed; existing data retained";

// Whether the map helper works with a project's maps: none when it does, else a reason word.
// The map component of this build brings no such judgement of its own, so with the component
// present the helper is taken to work with every maps file that stands as a plain file; a
// failure to look is an operating-system error for the caller.
std::optional<std::string> standing(const std::string& maps_file) {
  (void)platform::file_info(maps_file);
  return std::nullopt;
}

}  // namespace

std::string _copies(const std::string& folder) {
  const platform::DirListing listing = platform::list_folder(folder, platform::Links::no_follow);
  if (listing.error) {
    const int errnum = listing.error->errnum();
    if (platform::is_missing(errnum) || errnum == ENOTDIR) return "copies 0";
    try {
      throw *listing.error;
    } catch (const platform::OsError&) {
      return "copies cannot be counted (" + _kind(std::current_exception()) + ")";
    }
  }
  std::int64_t files = 0;
  std::int64_t others = 0;
  try {
    for (const platform::DirEntry& entry : listing.entries) {
      if (!entry.name.starts_with("maps-") || !entry.name.ends_with(".html")) continue;
      if (_what(base::path_text::join(folder, entry.name)) == "file") {
        ++files;
      } else {
        ++others;
      }
    }
  } catch (const platform::OsError&) {
    return "copies cannot be counted (" + _kind(std::current_exception()) + ")";
  }
  std::string text = "copies " + std::to_string(files);
  if (others > 0) text += " (and " + std::to_string(others) + " that are no files)";
  return text;
}

std::string _maps(const config::Project& project) {
  if (!hook::hint_features::available()) return std::string(ABSENT_EDITOR);
  const std::string file = base::path_text::join(project.maps_dir, "maps.html");
  const std::string backups = base::path_text::join(project.maps_dir, "backups");
  const std::string what = _what(file);
  if (what == "nothing") return "none";
  if (what != "file") return no_file("their place");
  std::optional<std::string> reason;
  std::uint64_t size = 0;
  try {
    reason = standing(file);
    size = platform::file_info(file).size_bytes;
  } catch (const platform::OsError&) {
    return "cannot be read (" + _kind(std::current_exception()) + ")";
  }
  std::string verdict;
  if (!reason) {
    verdict = "the helper works with them";
  } else {
    const bool is_known = std::find(WHY_LEFT.begin(), WHY_LEFT.end(), *reason) != WHY_LEFT.end();
    verdict = "the helper leaves them as they are (" + (is_known ? *reason : std::string("?")) + ")";
  }
  return verdict + ", " + _size(size) + ", " + _copies(backups);
}

std::vector<std::string> _projects(const config::Config& cfg) {
  std::vector<std::string> told{"projects: " + std::to_string(cfg.projects.size())};
  std::size_t number = 0;
  for (const config::Project& project : cfg.projects) {
    ++number;
    std::string maps;
    try {
      maps = _maps(project);
    } catch (...) {
      maps = "cannot be told (" + _kind(std::current_exception()) + ")";
    }
    const std::string folder =
        !project.root ? std::string("not required")
                      : _told([&] { return std::string(_what(*project.root) == "folder" ? "there" : "absent"); });
    told.push_back("project " + std::to_string(number) + ": folder " + folder + std::string(SEP) + "maps: " + maps);
  }
  return told;
}

}  // namespace core::report
