// core/config/config.hpp
//
// The user's settings: where config.json lies, its strict reading (no key twice at any depth),
// every key it may hold and the Config built from it, the write of its "language" key, and the
// home and assistant folders the rest of the program starts from. The program's command in
// texts lives in core/config/command_text.hpp; the UI language itself in core/config/lang.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/environment.hpp"

namespace core::config {

// A bad or unreadable configuration. Its messages are fixed English texts made whole by the
// thrower (the file, then the broken rule), so the text is its key (base/errors.hpp); it ends a
// command with exit code 2.
class ConfigError : public base::AreaError {
 public:
  explicit ConfigError(const std::string& message) : base::AreaError(message, {}, 2) {}
};

inline constexpr int VERSION = 1;
inline constexpr std::string_view DATA_DIR = "~/.talvonix";
inline constexpr int SERVE_PORT = 8781;
inline constexpr std::array<std::string_view, 3> ARCHIVES = {"claude", "codex", "codex_archived"};
inline constexpr std::array<std::string_view, 10> TOP_KEYS = {"version",    "language",   "archives", "data_dir",
                                                              "serve_port", "recall",     "start",    "projects",
                                                              "map_review", "map_sources"};
inline constexpr std::array<std::string_view, 4> PROJECT_KEYS = {"id", "name", "root", "maps"};

struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> root;  // none: the project has no folder
  std::string maps_dir;

  // {"id", "name", "root", "maps_dir"} in this order.
  base::json::Value as_dict() const;
};

struct Config {
  std::optional<std::string> path;  // none: the built-in defaults are in force
  std::string language;
  std::vector<std::pair<std::string, std::string>> archives;  // name -> folder, in order
  std::string data_dir;
  std::vector<Project> projects;
  std::vector<std::string> named_archives;  // the archive names the file itself gives, sorted
  int serve_port = SERVE_PORT;
  bool recall = true;
  bool start = true;
  base::json::Value map_review;                // null when absent
  std::vector<base::json::Value> map_sources;  // as accepted
  bool language_given = false;

  // A new list of the archive folders, in the mapping's order.
  std::vector<std::string> archive_roots() const;
  // The folder of one archive name, or none.
  std::optional<std::string> archive(std::string_view name) const;
  // The other places a Codex journal may stand at once Codex has moved it between "codex" and
  // "codex_archived": the same relative path, the bare name, and the dated folder of its name.
  // Empty when the path lies in neither, or its name is no rollout name.
  std::vector<std::string> journal_aliases(const std::string& path) const;
  // The project whose root holds `folder` most closely (the deepest root); none when no
  // project's root holds it. Roots are compared by file identity, by resolved text where a
  // folder does not exist.
  const Project* project_for(const std::string& folder) const;
  // {"config", "language", "archives", "data_dir", "project"}; "project" is looked for only
  // when a folder is given.
  base::json::Value as_dict(const std::optional<std::string>& folder = std::nullopt) const;
};

// Finds, reads and checks the configuration: `path`, else TALVONIX_CONFIG, else the default
// path; a missing default file gives the built-in defaults. Sets the process language on
// success. While a configuration is handed over (hand_over), a copy of it instead. Throws ConfigError with the path (or
// "defaults") and the first broken rule.
Config load(const std::optional<std::string>& path = std::nullopt,
            const std::optional<platform::Environment>& env = std::nullopt);

// From this call on, for the rest of the process, load() answers a copy of `cfg` whatever it
// is asked, reads no file and leaves the process language as it is: a local tool of a linked
// profile so points every module that loads its settings at its one-project configuration.
// Another call replaces the configuration handed over.
void hand_over(const Config& cfg);
// Ends the hand-over, so load() reads the settings again. For tests.
void _take_back();

// The language `cfg` speaks to people: "ru" when it says Russian, else "en".
std::string language_of(const Config& cfg);
// language_of(load()): "ru" when the configuration loads and says Russian, else "en" (also
// when it cannot be loaded); never fails.
std::string spoken();

// The JSON value a file holds, read strictly: UTF-8 with an optional byte order mark, any
// line end, no key twice in any object. Throws ConfigError naming the file.
base::json::Value _read(const std::string& path);

// Parses JSON text whose objects may not hold a key twice. Throws ConfigError with
// "the key %r is given twice" for a twin (inner objects first), and lets base::json::ParseError
// through for text that is no JSON. The assistants' settings files are read through it too,
// with their own checks in `options` (whose duplicate_keys is overridden).
base::json::Value _no_twins(std::string_view text, base::json::ParseOptions options = {});

// Writes `language` into the configuration file (creating it, and its folder, when missing),
// keeping every other key in its place. Gives the path written. Throws ConfigError for a
// language other than "en" or "ru" and for a file that cannot be read or holds no object;
// platform::OsError when the write fails, the old file then being as it was.
std::string set_language(std::string_view language, const std::optional<platform::Environment>& env = std::nullopt,
                         const std::optional<std::string>& path = std::nullopt);

// The user's home folder: USERPROFILE, else HOME, else the password database; resolved.
std::string _home(const platform::Environment& env);

// A leading "~" (alone, or before "/") made the home folder; "~name" the home of that user;
// anything else unchanged.
std::string expand_home(std::string_view path, const std::optional<platform::Environment>& env = std::nullopt);

// The settings folder of "claude" (CLAUDE_CONFIG_DIR) or any other assistant (CODEX_HOME),
// given the home folder: the variable's value made absolute, else `home`/.claude or .codex.
std::string client_folder(const std::string& home, std::string_view assistant, const platform::Environment& env);

// `home`/.talvonix/config.json for this environment.
std::string default_path(const platform::Environment& env);

// True when the two paths name one folder on disk; where either cannot be looked at, whether
// their resolved texts are equal.
bool same_folder(const std::string& a, const std::string& b);

// same_folder(path, fixed) for many paths against one `fixed`: what `fixed` is on disk, and its
// resolved text, are taken once; and a path is resolved only where its resolved text can be
// that of `fixed`, which for a path whose last name is no link ends in that name.
class SameFolderAs {
 public:
  explicit SameFolderAs(std::string fixed);
  bool operator()(const std::string& path);

 private:
  const std::string& fixed_resolved();

  std::string m_fixed;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> m_on_disk;  // st_dev, st_ino
  std::optional<std::string> m_resolved;
};

// Creates `folder` and its missing parents, each owner-only (0700); existing folders keep
// their rights. Throws platform::OsError.
void private_folder(const std::string& folder);

// The absolute test of the path rule: on this system, a path beginning with "/".
bool is_absolute(std::string_view path);

// True when `text` as a whole is a project id: "[A-Za-z0-9][A-Za-z0-9_-]*(?:\.[A-Za-z0-9_-]+)*",
// a Latin letter or digit first, then Latin letters, digits, "_" and "-" in parts joined by
// single dots.
bool is_id(std::string_view text);

}  // namespace core::config
