/*
 * Finds the settings file, parses it strictly and builds a Config, or throws a ConfigError that
 * says what was wrong. load() first takes a configuration handed over within the process; failing
 * that it locates the file, reads it with _read() and lets Loader check it. Loader's steps have an
 * order: projects need the data folder, and map sources need the project ids. set_language() finds
 * the file the same way but edits the JSON without Loader. Folders are compared by device and
 * inode when both can be looked up, else by resolved path.
 */
#include "core/config/config.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/path_text.hpp"
#include "base/regex.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/lang.hpp"
#include "core/config/output.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace core::config {
namespace {

using base::json::Value;
using base::path_text::join;
using platform::Environment;

// Unset and empty come out the same, so an empty TALVONIX_CONFIG, CODEX_HOME or HOME falls through
// to the next choice.
std::string env_value(const Environment& env, const std::string& name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// The non-empty pieces of `rest` between slashes, joined onto `home`. "~//etc" so stays
// under the home folder instead of becoming the root's etc.
std::string join_pieces(const std::string& home, std::string_view rest) {
  std::string out = home;
  for (const std::string_view piece : base::path_text::components(rest)) out = join(out, piece);
  return out;
}

// normalized() tidies a path by its text, while resolved() also follows links. Stored paths use
// the first and so keep the user's own spelling; comparisons use the second.
std::string normalized(const std::string& path) { return platform::normalize_path(path).string(); }
std::string resolved(const std::string& path) { return platform::resolve_path(path).string(); }

std::string repr(const Value& v) { return base::py_value_repr(v); }
std::string repr(std::string_view s) { return base::py_repr(s); }
std::string repr(const std::string& s) { return base::py_repr(std::string_view(s)); }

bool is_blank(std::string_view s) { return base::text::strip(s).empty(); }

}  // namespace

// Ids serve as folder names below the data folder's "projects", so the pattern leaves no way to
// write a slash, ".." or a hidden name. "a.b-1" passes; "", "-a", ".a", "a..b" and "a." fail.
// Non-ASCII letters fail too, since their bytes match none of the ranges.
bool is_id(std::string_view s) {
  // [A-Za-z0-9][A-Za-z0-9_-]*(?:\.[A-Za-z0-9_-]+)* as a whole.
  const auto word_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  if (s.empty() || s[0] == '_' || s[0] == '-' || !word_char(s[0])) return false;
  // True while the previous character was a dot. That catches two dots in a row inside the loop
  // and a dot at the very end in the return.
  bool after_dot = false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (after_dot) return false;
      after_dot = true;
    } else if (word_char(s[i])) {
      after_dot = false;
    } else {
      return false;
    }
  }
  return !after_dot;
}

namespace {

template <size_t N>
std::string joined(const std::array<std::string_view, N>& parts) {
  return base::text::join(std::vector<std::string>(parts.begin(), parts.end()), ", ");
}

template <size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& known) {
  return std::find(known.begin(), known.end(), key) != known.end();
}

// The unknown keys of an object in %r form, sorted by code point, or empty.
template <size_t N>
std::string unknown_keys(const base::json::Object& object, const std::array<std::string_view, N>& known) {
  std::vector<std::string> unknown;
  for (const auto& member : object) {
    if (!is_one_of(member.key, known)) unknown.push_back(member.key);
  }
  // Sorted before quoting, so the order follows the keys themselves and not the quote marks around
  // them.
  std::sort(unknown.begin(), unknown.end());
  for (auto& key : unknown) key = repr(key);
  return base::text::join(unknown, ", ");
}

bool is_whole_number(const Value* v) { return v != nullptr && v->is_int(); }

// Device and inode together identify a folder whatever path leads to it; links are followed, so a
// link and its target give the same pair. No value means the path could not be looked up, and
// callers then compare by text.
std::optional<std::pair<uint64_t, uint64_t>> on_disk(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  try {
    const auto info = platform::file_info(path, platform::Links::follow);
    return std::make_pair(static_cast<uint64_t>(info.device), static_cast<uint64_t>(info.inode));
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

// Python's os.path.lexists (isdir is platform::is_folder): a path that cannot be looked at (a name too long
// for the system, a folder on the way that may not be searched, an embedded NUL, which the C
// calls would silently cut the path at) answers false instead of failing the loading.
bool lexists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  try {
    return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
  } catch (const platform::OsError&) {
    return false;
  }
}

// The rules of one loading; `prefix` names the file (or "defaults") in every message.
class Loader {
 public:
  Loader(std::string prefix, std::string home, const Environment& env)
      : m_prefix(std::move(prefix)), m_home(std::move(home)), m_env(env) {}

  // Marked noreturn, so the checks below can go on to use a pointer or value right after the test
  // that would have called this.
  [[noreturn]] void fail(const std::string& message) const { throw ConfigError(m_prefix + ": " + message); }

  // The path rule: text, not blank, no NUL; "~" and "~/rest" under the home folder; else
  // absolute; then normalised by text alone.
  std::string folder(const Value* value, const std::string& what) const {
    // A null pointer stands for a missing member and is reported as "got None". That is how a
    // required path can be passed straight from find().
    if (value == nullptr || !value->is_string() || is_blank(value->as_string()) ||
        value->as_string().find('\0') != std::string::npos) {
      fail(what + " must be a path, got " + (value ? repr(*value) : std::string("None")));
    }
    return folder_text(value->as_string(), what);
  }

  // Handles "~" and "~/rest" but no other user's home: "~bob/x" stays as written and fails the
  // test for an absolute path. The message quotes the text from the settings, not the expanded
  // path, so the user can find it in the file.
  std::string folder_text(const std::string& text, const std::string& what) const {
    std::string path = text;
    if (text == "~") {
      path = m_home;
    } else if (text.rfind("~/", 0) == 0) {
      // The rest is one piece, kept below the home folder however many slashes follow "~/".
      path = base::path_text::join_below(m_home, std::string_view(text).substr(2));
    }
    if (!is_absolute(path)) fail(what + " must be an absolute path or start with ~/, got " + repr(text));
    return normalized(path);
  }

  Config load(const Value& settings, std::optional<std::string> file_path) const {
    if (!settings.is_object()) fail("the config must be a JSON object");
    const auto& object = settings.as_object();
    // An unknown key is an error, so a misspelt setting is reported instead of silently having no
    // effect.
    if (const auto unknown = unknown_keys(object, TOP_KEYS); !unknown.empty()) {
      fail("unknown key " + unknown + " (known: " + joined(TOP_KEYS) + ")");
    }
    const Value* version = object.find("version");
    // The size is tested before as_int64() reads the number, because a JSON integer can be too
    // large for 64 bits.
    if (!is_whole_number(version) || !version->fits_int64() || version->as_int64() != VERSION) {
      fail("\"version\" must be " + std::to_string(VERSION) + ", got " + (version ? repr(*version) : "None"));
    }
    Config config;
    config.path = std::move(file_path);
    if (const Value* language = object.find("language")) {
      if (!language->is_string() || (language->as_string() != "en" && language->as_string() != "ru")) {
        fail("\"language\" must be one of en, ru, got " + repr(*language));
      }
      config.language = language->as_string();
      // Tells a language chosen in the settings from one taken over from the system; `language`
      // alone looks the same in both cases.
      config.language_given = true;
    } else {
      config.language = std::string(lang::of_system(m_env));
    }
    read_archives(object.find("archives"), config);

    const Value* port = object.find("serve_port");
    if (port != nullptr) {
      // Both ends are allowed: 1024 and 65535 pass, 1023 and 65536 do not. Without the key,
      // Config's own default stays.
      if (!port->fits_int64() || port->as_int64() < 1024 || port->as_int64() > 65535) {
        fail("\"serve_port\" must be a whole number from 1024 to 65535, got " + repr(*port));
      }
      config.serve_port = static_cast<int>(port->as_int64());
    }
    for (const char* key : {"recall", "start"}) {
      const Value* flag = object.find(key);
      if (flag != nullptr && !flag->is_bool()) {
        fail("\"" + std::string(key) + "\" must be true or false, got " + repr(*flag));
      }
      // Both hooks are on unless the settings say false; a missing key counts as true.
      const bool on = flag == nullptr || flag->as_bool();
      (std::string_view(key) == "recall" ? config.recall : config.start) = on;
    }

    // The default goes through the same rule as a given path, so it is expanded and normalised
    // alike.
    const Value default_data_dir{std::string(DATA_DIR)};
    const Value* data_dir = object.find("data_dir");
    config.data_dir = folder(data_dir ? data_dir : &default_data_dir, "data_dir");
    // The folder need not exist yet, but something else in its place is refused now rather than at
    // the first write. lexists() does not follow links, so a dangling link counts as present and
    // is refused as well.
    if (lexists(config.data_dir) && !platform::is_folder(config.data_dir)) {
      fail("data_dir must be a folder, but " + config.data_dir + " is not one");
    }
    read_projects(object.find("projects"), config);
    read_sources(object.find("map_sources"), config);
    if (const Value* review = object.find("map_review")) config.map_review = *review;
    return config;
  }

 private:
  void read_archives(const Value* archives, Config& config) const {
    // Stands in for a missing "archives" object, so that the code below has one path. It is static
    // because `given` is a reference to it.
    static const base::json::Object EMPTY;
    if (archives != nullptr && !archives->is_object()) {
      fail("\"archives\" may only have the keys " + joined(ARCHIVES));
    }
    const auto& given = archives ? archives->as_object() : EMPTY;
    if (!unknown_keys(given, ARCHIVES).empty()) fail("\"archives\" may only have the keys " + joined(ARCHIVES));

    const std::string claude_home = client_folder(m_home, "claude", m_env);
    const std::string codex_home = client_folder(m_home, "codex", m_env);
    const std::string default_codex = join(codex_home, "sessions");
    // The order is relied on further down: Claude's folder lands in archives[0] and the Codex
    // sessions in archives[1].
    const std::pair<const char*, std::string> defaults[] = {{"claude", join(claude_home, "projects")},
                                                            {"codex", default_codex}};
    for (const auto& [name, fallback] : defaults) {
      const Value fallback_value{fallback};
      const Value* value = given.find(name);
      config.archives.emplace_back(name, folder(value ? value : &fallback_value, std::string("archives.") + name));
    }
    if (const Value* archived = given.find("codex_archived")) {
      config.archives.emplace_back("codex_archived", folder(archived, "archives.codex_archived"));
    } else if (same_folder(config.archives[1].second, normalized(default_codex))) {
      config.archives.emplace_back("codex_archived", join(codex_home, "archived_sessions"));
    }
    // Records which archives the settings named themselves, sorted; `archives` also holds the ones
    // filled in by default.
    for (const auto& member : given) config.named_archives.push_back(member.key);
    std::sort(config.named_archives.begin(), config.named_archives.end());
  }

  void read_projects(const Value* projects, Config& config) const {
    if (projects == nullptr) return;
    if (!projects->is_array()) fail("\"projects\" must be a list");
    int number = 0;
    for (const Value& item : projects->as_array()) {
      // Counted from 1 for the messages, which need a way to point at a project before its id has
      // been accepted.
      ++number;
      const std::string label = "project " + std::to_string(number);
      if (!item.is_object()) fail(label + " must be an object");
      if (const auto unknown = unknown_keys(item.as_object(), PROJECT_KEYS); !unknown.empty()) {
        fail(label + ": unknown key " + unknown + " (known: " + joined(PROJECT_KEYS) + ")");
      }
      const Value* id_value = item.find("id");
      if (id_value == nullptr || !id_value->is_string() || !is_id(id_value->as_string())) {
        fail(label + ": \"id\" must be a short name of Latin letters, digits, ., - and _, got " +
             (id_value ? repr(*id_value) : "None"));
      }
      Project project;
      project.id = id_value->as_string();
      const Value* root = item.find("root");
      // A null root means the same as none: the project is kept, but project_for() passes over it.
      if (root != nullptr && !root->is_null()) project.root = folder(root, "root of project " + repr(project.id));
      for (const Project& earlier : config.projects) {
        if (earlier.id == project.id) fail("two projects have the id " + repr(project.id));
      }
      // Compared as folders, not as text, so two spellings or a link to the same place are caught.
      // With two equal roots, project_for() could not tell the projects apart.
      for (const Project& earlier : config.projects) {
        if (earlier.root && project.root && same_folder(*earlier.root, *project.root)) {
          fail("projects " + repr(earlier.id) + " and " + repr(project.id) + " have the same folder " + *project.root);
        }
      }
      const Value* name = item.find("name");
      if (name != nullptr && (!name->is_string() || is_blank(name->as_string()))) {
        fail("project " + repr(project.id) + ": \"name\" must be text");
      }
      project.name = name ? name->as_string() : project.id;
      if (const Value* maps = item.find("maps")) {
        project.maps_dir = folder(maps, "maps of project " + repr(project.id));
      } else {
        // With the data folder /d and the id app this is /d/projects/app, which is why data_dir
        // has to be settled before the projects are read.
        project.maps_dir = join(join(config.data_dir, "projects"), project.id);
      }
      // Default folders are compared too, because an explicit "maps" of one project can point to
      // another one's default.
      for (const Project& earlier : config.projects) {
        if (same_folder(earlier.maps_dir, project.maps_dir)) {
          fail("projects " + repr(earlier.id) + " and " + repr(project.id) + " have the same maps folder " +
               project.maps_dir);
        }
      }
      config.projects.push_back(std::move(project));
    }
  }

  void read_sources(const Value* sources, Config& config) const {
    if (sources == nullptr) return;
    if (!sources->is_array()) fail("map_sources must be a list");
    static constexpr std::array<std::string_view, 5> SOURCE_KEYS = {"id", "name", "path", "format", "command"};
    // Starts with the project ids and grows with the sources, so an id is unique across both
    // kinds.
    std::vector<std::string> taken_ids;
    for (const Project& p : config.projects) taken_ids.push_back(p.id);
    std::vector<std::string> paths;
    for (const Value& item : sources->as_array()) {
      // Five members, and the five expected keys among them, leave room for nothing else. This
      // holds because a key given twice is refused at parsing.
      bool exact_keys = item.is_object() && item.as_object().size() == SOURCE_KEYS.size();
      if (exact_keys) {
        for (auto key : SOURCE_KEYS) exact_keys = exact_keys && item.as_object().contains(key);
      }
      if (!exact_keys) fail("map_sources: each source needs id, name, path, format, command");
      const std::string* id = item.string_at("id");
      if (id == nullptr || !is_id(*id) || std::find(taken_ids.begin(), taken_ids.end(), *id) != taken_ids.end()) {
        fail("map_sources: unique source/project id required");
      }
      const std::string* name = item.string_at("name");
      if (name == nullptr || is_blank(*name)) fail("map_sources: name must be text");
      const std::string* format = item.string_at("format");
      if (format == nullptr || (*format != "atlas" && *format != "works")) {
        fail("map_sources: format must be atlas or works");
      }
      const base::json::Array* command = item.array_at("command");
      bool words_ok = command != nullptr && !command->empty();
      if (words_ok) {
        for (const Value& word : *command) {
          // The test for control characters casts to unsigned first: where char is signed, the
          // bytes of non-ASCII letters are negative and would otherwise count as below 0x20.
          words_ok = words_ok && word.is_string() && !word.as_string().empty() &&
                     std::none_of(word.as_string().begin(), word.as_string().end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        }
      }
      if (!words_ok) fail("map_sources: command must be a nonempty argv list without control characters");
      base::json::Array words;
      for (const Value& word : *command) {
        const std::string& w = word.as_string();
        // A word is expanded only when it starts with "~/". A lone "~" stays as it is and fails
        // the absolute-path test below.
        words.emplace_back(w.rfind("~/", 0) == 0 ? folder(&word, "map_sources.command") : w);
      }
      // One or two words: the executable and, if given, its script. Further arguments or options
      // such as -m are refused.
      bool absolute = words.size() <= 2;
      for (const Value& w : words) absolute = absolute && is_absolute(w.as_string());
      if (!absolute) fail("map_sources: command needs an absolute executable and optional absolute script path");
      const std::string path = folder(item.find("path"), "map_sources.path");
      for (const std::string& earlier : paths) {
        if (same_folder(earlier, path)) fail("map_sources: the same map is registered twice");
      }
      // Built anew so that the stored source carries the expanded path and command, while the
      // other members keep the values from the file.
      Value accepted = Value::object();
      for (const auto& member : item.as_object()) {
        if (member.key == "path") {
          accepted.set("path", path);
        } else if (member.key == "command") {
          accepted.set("command", Value(words));
        } else {
          accepted.set(member.key, member.value);
        }
      }
      config.map_sources.push_back(std::move(accepted));
      taken_ids.push_back(*id);
      paths.push_back(path);
    }
  }

  std::string m_prefix;
  std::string m_home;
  const Environment& m_env;
};

// The configuration file for this environment: `path`, else TALVONIX_CONFIG (a leading "~/"
// taken under the home folder), else the default; the flag tells whether it was named.
std::pair<std::string, bool> locate(const std::optional<std::string>& path, const Environment& env,
                                    const std::string& home) {
  // An empty `path` counts as not given and leaves the choice to the environment.
  std::string named = path && !path->empty() ? *path : env_value(env, "TALVONIX_CONFIG");
  // The false flag lets load() accept that the default file does not exist; a file named by the
  // caller or the environment must be there.
  if (named.empty()) return {default_path(env), false};
  if (named.rfind("~/", 0) == 0) named = join_pieces(home, std::string_view(named).substr(2));
  return {named, true};
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

Value Project::as_dict() const {
  Value out = Value::object();
  out.set("id", id);
  out.set("name", name);
  out.set("root", root ? Value(*root) : Value());
  out.set("maps_dir", maps_dir);
  return out;
}

std::vector<std::string> Config::archive_roots() const {
  std::vector<std::string> roots;
  for (const auto& [name, folder] : archives) roots.push_back(folder);
  return roots;
}

std::optional<std::string> Config::archive(std::string_view name) const {
  for (const auto& [key, folder] : archives) {
    if (key == name) return folder;
  }
  return std::nullopt;
}

// Gives the other places where the same Codex journal may lie after a move between the active and
// the archived folder. For /c/sessions/2024/05/06/rollout-2024-05-06T10.jsonl and the archive
// /c/archived_sessions, these are the same dated path and the bare file name below the archive.
// The third candidate, dated from the file name, equals the first here and is dropped.
std::vector<std::string> Config::journal_aliases(const std::string& path) const {
  const auto active = archive("codex");
  const auto archived = archive("codex_archived");
  if (!active || !archived || active->empty() || archived->empty()) return {};
  static const base::regex::Regex ROLLOUT(R"(rollout-(\d{4})-(\d{2})-(\d{2})T.+\.jsonl\Z)");
  const std::string name = base::path_text::basename(path);
  if (!base::text::is_valid_utf8(name)) return {};
  const base::regex::Subject subject(name);
  const auto m = ROLLOUT.match(subject);
  if (!m) return {};
  const std::string absolute = platform::absolute_path(path).string();
  // Each pair reads "lies in, may also be in". The archive is tried first, so if it lies inside
  // the active folder, a file in it is still taken as archived.
  const std::pair<std::string, std::string> pairs[] = {{*archived, *active}, {*active, *archived}};
  for (const auto& [source, target] : pairs) {
    const std::string relative = base::path_text::relpath(absolute, platform::absolute_path(source).string());
    // Tests for ".." as a whole path component, so a folder whose name merely begins with two dots
    // still counts as inside.
    if (relative == ".." || relative.starts_with("../")) continue;  // not inside this source
    std::vector<std::string> out;
    for (const std::string& candidate :
         {join(target, relative), join(target, name), join(target, *m->group(1), *m->group(2), *m->group(3), name)}) {
      if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    }
    return out;
  }
  return {};
}

// Picks the project with the deepest root that holds `folder`. For /w/app/src the chain is
// /w/app/src, /w/app, /w and /, four entries. A root /w matches at index 2 with depth 2, a root
// /w/app at index 1 with depth 3, so the second wins. The pointer refers into `projects` and lasts
// as long as that vector is unchanged.
const Project* Config::project_for(const std::string& folder) const {
  if (projects.empty()) return nullptr;
  std::vector<std::string> chain;
  for (std::string here = resolved(folder);;) {
    chain.push_back(here);
    const std::string parent = platform::normalize_path(std::filesystem::path(here).parent_path()).string();
    // The parent of the top folder is the folder itself, which ends the climb.
    if (parent == here) break;
    here = parent;
  }
  // Looked up once for the whole chain, so the cost does not grow with the number of projects.
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> ids;
  for (const auto& c : chain) ids.push_back(on_disk(c));
  const Project* best = nullptr;
  size_t best_depth = 0;
  for (const Project& project : projects) {
    if (!project.root) continue;
    const auto root_id = on_disk(*project.root);
    std::optional<std::string> root_text;
    for (size_t above = 0; above < chain.size(); ++above) {
      bool match = false;
      if (root_id && ids[above]) {
        match = *root_id == *ids[above];
      } else {
        // Needed when the root or this folder cannot be looked up on disk. It is resolved at most
        // once per project, and not at all when the ids settle it.
        if (!root_text) root_text = resolved(*project.root);
        match = chain[above] == *root_text;
      }
      if (match) {
        const size_t depth = chain.size() - above;
        if (best == nullptr || depth > best_depth) {
          best = &project;
          best_depth = depth;
        }
        break;
      }
    }
  }
  return best;
}

Value Config::as_dict(const std::optional<std::string>& folder) const {
  Value out = Value::object();
  out.set("config", path ? Value(*path) : Value());
  out.set("language", language);
  Value folders = Value::object();
  for (const auto& [name, f] : archives) folders.set(name, f);
  out.set("archives", std::move(folders));
  out.set("data_dir", data_dir);
  // Null in the answer both when no folder was asked about and when no project holds it.
  const Project* project = folder ? project_for(*folder) : nullptr;
  out.set("project", project ? project->as_dict() : Value());
  return out;
}

Value _no_twins(std::string_view text, base::json::ParseOptions options) {
  // Set here whatever the caller passed in. A twin key would otherwise leave it to the parser
  // which of two settings counts.
  options.duplicate_keys = base::json::DuplicateKeys::refuse;
  try {
    return base::json::parse(text, options);
  } catch (const base::json::DuplicateKey& twin) {
    throw ConfigError("the key " + repr(twin.key()) + " is given twice");
  }
}

Value _read(const std::string& path) {
  std::string bytes;
  try {
    bytes = platform::read_regular(path);
  } catch (const platform::OsError& e) {
    const std::string description = platform::error_description(e.errnum());
    throw ConfigError(path + ": cannot be read: " + (description.empty() ? std::string(e.what()) : description));
  }
  // A UTF-8 byte order mark, which some editors write, is dropped before the JSON reader would
  // meet it.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  try {
    (void)base::text::decode_utf8(bytes, base::text::Errors::strict);
  } catch (const base::text::DecodeError& e) {
    throw ConfigError(path + ": not valid JSON (unreadable text): " + e.what());
  }
  // Read as text, the file's line ends are all line feeds before the JSON reader sees them.
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // CR LF and a lone CR both become one line feed, so "a\r\nb\rc" is three lines and the line
    // number in an error message fits what an editor shows.
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  try {
    // A ConfigError from here speaks of the twin key but does not know the file, hence the catch
    // below that puts the path in front.
    return _no_twins(text);
  } catch (const ConfigError& e) {
    throw ConfigError(path + ": " + e.what());
  } catch (const base::json::ParseError& e) {
    throw ConfigError(path + ": not valid JSON (line " + std::to_string(e.lineno()) + ", column " +
                      std::to_string(e.colno()) + "): " + e.msg());
  }
}

namespace {

// The configuration handed over, read by every thread that loads one (the map editor bridge
// answers each request on its own thread).
std::mutex handed_over_mutex;
// Shared and const: a thread that has taken the pointer keeps a whole, unchanging configuration
// even when hand_over() or _take_back() replaces it meanwhile.
std::shared_ptr<const Config> handed_over;

std::shared_ptr<const Config> handed_over_now() {
  const std::lock_guard<std::mutex> guard(handed_over_mutex);
  return handed_over;
}

}  // namespace

void hand_over(const Config& cfg) {
  // Copied before the lock is taken, so readers wait for a pointer move and not for the copying of
  // the whole configuration.
  auto kept = std::make_shared<const Config>(cfg);
  const std::lock_guard<std::mutex> guard(handed_over_mutex);
  handed_over = std::move(kept);
}

void _take_back() {
  const std::lock_guard<std::mutex> guard(handed_over_mutex);
  handed_over.reset();
}

Config load(const std::optional<std::string>& path, const std::optional<platform::Environment>& env_in) {
  // A configuration handed over wins over both arguments: neither `path` nor `env_in` is looked
  // at, and the file is not read again.
  if (const auto given = handed_over_now()) return *given;
  const Environment env = env_in ? *env_in : platform::env_snapshot();
  const std::string home = _home(env);
  const auto [file, named] = locate(path, env, home);
  Value settings;
  std::optional<std::string> file_path;
  if (platform::file_kind(file, platform::Links::follow) == platform::FileKind::regular) {
    settings = _read(file);
    file_path = file;
  } else if (named) {
    throw ConfigError(file + ": no such config file");
  } else if (platform::file_kind(file, platform::Links::no_follow) != platform::FileKind::missing) {
    // Something that is no file in the default place is reported; falling back to the defaults
    // would hide that the user's settings are not being read.
    throw ConfigError(file + ": is not a file (a folder or a broken link is in its place)");
  } else {
    // Without a file, a minimal object goes through the same Loader, so defaults are expanded and
    // checked by the same rules. Messages then begin with "defaults" instead of a file name.
    settings = Value::object();
    settings.set("version", VERSION);
  }
  const Loader loader(file_path ? *file_path : "defaults", home, env);
  Config config = loader.load(settings, file_path);
  // Comes after the checks, so a configuration that is refused leaves the language of the process
  // as it was.
  lang::set(config.language);
  return config;
}

std::string language_of(const Config& cfg) { return cfg.language == "ru" ? "ru" : "en"; }

// Gives a language even when the configuration cannot be loaded, so that the error about it can
// still be told. It goes through load(), so a success also sets the language of the process.
std::string spoken() {
  try {
    return language_of(load());
  } catch (...) {
    return "en";
  }
}

std::string set_language(std::string_view language, const std::optional<platform::Environment>& env_in,
                         const std::optional<std::string>& path) {
  // Checked before the file is touched, so a wrong word changes nothing on disk.
  if (language != "en" && language != "ru") {
    throw ConfigError("\"language\" must be one of en, ru, got " + repr(language));
  }
  const Environment env = env_in ? *env_in : platform::env_snapshot();
  // The flag is left aside: here a named file that does not exist is no error but is created.
  const std::string file = locate(path, env, _home(env)).first;
  Value settings;
  if (platform::file_kind(file, platform::Links::follow) == platform::FileKind::regular) {
    // The rest of the settings is carried over as parsed, without Loader's checks, so the language
    // can be changed even while another setting is wrong. The layout is written anew with an
    // indent of 2.
    settings = _read(file);
  } else {
    settings = Value::object();
    settings.set("version", VERSION);
  }
  if (!settings.is_object()) throw ConfigError(file + ": the config must be a JSON object");
  settings.set("language", std::string(language));
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  // Lone surrogates from "\udXXX" escapes have no UTF-8 form; written back as escapes they read
  // back to the same value instead of making the whole file unreadable.
  const std::string contents = output::printable(base::json::dump(settings, options)) + "\n";
  // A config.json that is a link (to a dotfiles folder, say) keeps being one: the file it
  // leads to is replaced, not the link.
  std::string target = file;
  // The link itself shows as `other` and what it leads to as a regular file; the two looks
  // together pick out a working link.
  if (platform::file_kind(file, platform::Links::no_follow) == platform::FileKind::other &&
      platform::file_kind(file, platform::Links::follow) == platform::FileKind::regular) {
    target = platform::real_path(file).string();
  }
  // The folder may be the data folder, which holds secrets.txt too: whichever command makes it
  // first, it is made private.
  const auto folder = std::filesystem::path(target).parent_path();
  if (!folder.empty()) private_folder(folder.string());
  // A unique temporary beside the file, synced before the rename: two writers cannot tear each
  // other's file, and a crash leaves the old file or the new one.
  platform::replace_file(target, contents);
  // Names the file the settings were asked from, not the target of a link.
  return file;
}

std::string _home(const Environment& env) {
  // The choices in order: USERPROFILE, HOME, the password database, then the top folder. The
  // result is resolved, so paths built on it do not pass through a link to the home folder.
  std::string home = env_value(env, "USERPROFILE");
  if (home.empty()) home = env_value(env, "HOME");
  if (home.empty()) {
    const auto from_passwd = platform::home_from_passwd();
    home = from_passwd ? from_passwd->string() : "/";
  }
  return resolved(home);
}

std::string expand_home(std::string_view path, const std::optional<platform::Environment>& env_in) {
  if (path.empty() || path[0] != '~') return std::string(path);
  const std::string_view rest = path.substr(1);
  if (!rest.empty() && rest[0] != '/') {
    // "~name/...": that user's home, by the password database; unchanged when unknown.
    const size_t slash = rest.find('/');
    // With no slash, find() gives npos and substr takes the whole rest: "~bob" looks up bob.
    // "~bob/x" looks up bob and then joins x below that home.
    const auto home = platform::home_of_user(std::string(rest.substr(0, slash)));
    if (!home) return std::string(path);
    return slash == std::string_view::npos ? home->string() : join_pieces(home->string(), rest.substr(slash));
  }
  const Environment env = env_in ? *env_in : platform::env_snapshot();
  // For a bare "~" the rest is empty, no piece is joined, and the home folder itself comes back.
  return join_pieces(_home(env), rest);
}

// The assistant's own environment variable wins; without it the folder is the name with a dot in
// front, so home /h gives /h/.claude. A relative value is made absolute here, so the result does
// not shift with a later change of folder.
std::string client_folder(const std::string& home, std::string_view assistant, const Environment& env) {
  const std::string value = env_value(env, assistant == "claude" ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME");
  if (value.empty()) return join(home, "." + std::string(assistant));
  if (value == "~") return home;
  if (value.rfind("~/", 0) == 0) {
    return platform::absolute_path(base::path_text::join_below(home, std::string_view(value).substr(2))).string();
  }
  return platform::absolute_path(value).string();
}

std::string default_path(const Environment& env) { return join(join(_home(env), ".talvonix"), "config.json"); }

bool same_folder(const std::string& a, const std::string& b) {
  const auto ia = on_disk(a);
  const auto ib = on_disk(b);
  // Identity decides only when both exist. If one is missing, the resolved texts are compared,
  // which also works for two folders that have not been made yet.
  if (ia && ib) return *ia == *ib;
  return resolved(a) == resolved(b);
}

// For comparing many paths with one folder: the fixed side is looked up once, here. The lookup
// reads m_fixed because the parameter has already been moved from, and so relies on that member
// being initialised first. A folder created after this point is compared by text.
SameFolderAs::SameFolderAs(std::string fixed) : m_fixed(std::move(fixed)), m_on_disk(on_disk(m_fixed)) {}

// Resolved on first need and then kept; comparisons settled by identity do not pay for it.
const std::string& SameFolderAs::fixed_resolved() {
  if (!m_resolved) m_resolved = resolved(m_fixed);
  return *m_resolved;
}

bool SameFolderAs::operator()(const std::string& path) {
  if (m_on_disk) {
    if (const auto here = on_disk(path)) return *here == *m_on_disk;
  }
  // Resolving keeps a last name that is no link (nor "." or ".."), so a path whose last name
  // differs from the resolved fixed one's can match only through a link there.
  const std::string name = base::path_text::basename(path);
  // A cheap way to say no. With the fixed folder resolved to /w/app, the path /x/lib ends in
  // another name, and if lib is no link, resolving cannot turn it into app. Empty names, "." and
  // ".." are left out because resolving does change them.
  if (!name.empty() && name != "." && name != ".." && name != base::path_text::basename(fixed_resolved())) {
    // Starts as true, so a path that cannot be examined goes on to the full comparison instead of
    // being ruled out.
    bool is_link = true;
    try {
      is_link = path.find('\0') != std::string::npos ||
                platform::file_kind(path, platform::Links::no_follow) == platform::FileKind::other;
    } catch (const platform::OsError&) {
      // cannot tell: resolved in full below
    }
    if (!is_link) return false;
  }
  return resolved(path) == fixed_resolved();
}

void private_folder(const std::string& folder) {
  platform::make_folders(platform::absolute_path(folder), platform::Access::owner_only);
}

}  // namespace core::config
