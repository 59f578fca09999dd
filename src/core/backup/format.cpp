// The memory copy's format, its storage roots and the shared path and file steps.
#include "core/backup/format.hpp"

#include <algorithm>
#include <cstdio>

#include "base/path_text.hpp"
#include "platform/member_write.hpp"

namespace core::backup {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
namespace path_text = base::path_text;

// Every shape error in this file's reading of a configuration ends here. Being noreturn, it lets
// callers use a pointer straight after their null check without an else branch.
[[noreturn]] void bad_config(const std::string& what) {
  throw BackupError("invalid configuration in the copy: " + what);
}

// Gives a reference into `value` itself, not a copy, so it holds only while that JSON value lives.
// A missing member arrives as null and is refused like one of the wrong type.
const std::string& text_of(const Value* value, const std::string& what) {
  if (value == nullptr || !value->is_string()) bad_config(what);
  return value->as_string();
}

// The names of a path, "" and "." dropped, as posixpath.commonpath reads them.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The bound is <= because `at` lands one past the end after the last name; ".." is kept as an
  // ordinary name, so "/a/./b//../c" gives a, b, .., c.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

// Three digits are the minimum width, not a limit: index 7 gives "r007" and index 1000 gives
// "r1000".
std::string slot_name(std::size_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "r%03zu", index);
  return buffer;
}

// The keys data_dir, archives, projects and maps are the ones _components reads back, so renaming
// one here makes _components refuse the result.
Value _effective(const config::Config& cfg) {
  Object out;
  out.set("version", config::VERSION);
  out.set("language", cfg.language);
  Object archives;
  for (const auto& [name, folder] : cfg.archives) archives.set(name, folder);
  out.set("archives", std::move(archives));
  out.set("data_dir", cfg.data_dir);
  out.set("serve_port", cfg.serve_port);
  out.set("recall", cfg.recall);
  out.set("start", cfg.start);
  out.set("map_review", cfg.map_review);
  Array sources;
  for (const Value& source : cfg.map_sources) sources.push_back(source);
  out.set("map_sources", std::move(sources));
  Array projects;
  for (const config::Project& project : cfg.projects) {
    Object item;
    item.set("id", project.id);
    item.set("name", project.name);
    // A project without a root still gets the key, with a null value.
    item.set("root", project.root ? Value(*project.root) : Value());
    item.set("maps", project.maps_dir);
    projects.push_back(std::move(item));
  }
  out.set("projects", std::move(projects));
  return Value(std::move(out));
}

std::vector<std::string> _components(const Value& raw) {
  if (!raw.is_object()) bad_config("config must be an object");
  std::vector<std::string> paths;
  paths.push_back(text_of(raw.find("data_dir"), "data_dir"));
  const Value* archives = raw.find("archives");
  if (archives == nullptr || !archives->is_object()) bad_config("archives");
  // The member's key goes into the message, so a non-text folder under "work" is reported as
  // "archives.work".
  for (const auto& member : archives->as_object()) paths.push_back(text_of(&member.value, "archives." + member.key));
  const Value* projects = raw.find("projects");
  if (projects == nullptr || !projects->is_array()) bad_config("projects");
  for (const Value& project : projects->as_array()) {
    if (!project.is_object()) bad_config("projects");
    paths.push_back(text_of(project.find("maps"), "maps of a project"));
  }
  return paths;
}

std::vector<Root> _roots(const Value& raw) {
  std::vector<std::string> paths;
  for (std::string& path : _components(raw)) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  // Shorter paths must come first: a folder is never longer than what lies inside it, so each
  // holder is chosen before its inner paths are tested. With "/m/a", "/z/arch" and "/m", the order
  // is "/m", "/m/a", "/z/arch"; "/m/a" is dropped, leaving r000 for "/m" and r001 for "/z/arch".
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;  // byte order of UTF-8 is the order of code points
  });
  std::vector<std::string> chosen;
  for (const std::string& path : paths) {
    if (std::none_of(chosen.begin(), chosen.end(), [&](const std::string& root) { return _inside(path, root); })) {
      chosen.push_back(path);
    }
  }
  std::vector<Root> roots;
  for (std::size_t i = 0; i < chosen.size(); ++i) roots.push_back({slot_name(i), chosen[i]});
  return roots;
}

bool _inside(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  const bool absolute = path.front() == '/';
  if (absolute != (root.front() == '/')) return false;
  const auto a = parts_of(path);
  const auto b = parts_of(root);
  std::string common = absolute ? "/" : "";
  // Whole names are compared, not characters: "/ab" against "/a" shares only "/", so it is
  // outside, while "/a/b" shares "/a" and is inside. Since ".." is not resolved, "/a/../x" also
  // counts as inside "/a"; _mapped catches that case.
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (!common.empty() && common.back() != '/') common += '/';
    common += a[i];
  }
  return common == root;
}

// The inventory walk calls this for each entry it does not skip; links are refused there by the
// entry's type instead.
bool _junction(const std::string&) { return false; }

std::string _mapped(const std::string& path, const std::vector<Root>& roots, const std::string& destination) {
  for (const Root& root : roots) {
    if (!_inside(path, root.source)) continue;
    // Resolving ".." here exposes a climbing path: under root "/m", "/m/../x" becomes "/x" and
    // then "../x" relative to the root.
    const std::string clean = path_text::normpath(path);
    const std::string base = path_text::normpath(root.source);
    std::string relative;
    try {
      relative = path_text::relpath(clean, base);
    } catch (const base::ValueError&) {
      break;
    }
    // A path that climbs out of its root with ".." lies in no root: nothing is ever placed
    // outside the slot's folder.
    if (relative == ".." || relative.rfind("../", 0) == 0) break;
    const std::string slot_folder = path_text::join(path_text::join(destination, "storage"), root.slot);
    // For example, "/m/a/x" under root "/m" in slot r000 goes to "<destination>/storage/r000/a/x",
    // and "/m" itself to the slot folder.
    return path_text::normpath(relative == "." ? slot_folder : path_text::join(slot_folder, relative));
  }
  throw BackupError("no storage root for " + path);
}

std::string _json_text(const Value& raw) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return base::json::dump(raw, options);
}

void _write_json(const std::string& path, const Value& raw) {
  // The text is built before the file is created, so a failure while dumping leaves nothing at
  // `path`.
  const std::string text = _json_text(raw) + "\n";
  platform::NewFile file(path);
  file.write(text);
  file.sync();
  file.close();
}

Value root_value(const Root& root) {
  Object out;
  out.set("slot", root.slot);
  out.set("source", root.source);
  return Value(std::move(out));
}

}  // namespace core::backup
