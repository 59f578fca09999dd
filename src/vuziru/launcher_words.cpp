/*
 * Answers two questions: by which words a person can start the installed launcher, and which
 * module serves a command line of the connected program. The first half compares the launcher's
 * path with what the PATH finds and gives the quoted path, the word SHORT or both. The second
 * half, connected_row(), turns words into a callable that runs nothing until it is called, or
 * gives none when the words are not its own. The halves share no state.
 */
#include "vuziru/launcher_words.hpp"

#include <algorithm>
#include <filesystem>

#include "core/config/command_text.hpp"
#include "core/setup/places.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "vuziru/background.hpp"
#include "vuziru/connect.hpp"
#include "vuziru/editor_bridge.hpp"
#include "vuziru/free_entry.hpp"
#include "vuziru/hook_runner.hpp"
#include "vuziru/local_read.hpp"
#include "vuziru/pro_cmd.hpp"
#include "vuziru/review.hpp"
#include "vuziru/thin.hpp"
#include "vuziru/thin_main.hpp"
#include "vuziru/watch.hpp"

namespace vuziru::setup_client {
namespace {

std::string path_value() { return platform::get_env("PATH").value_or(""); }

std::optional<std::filesystem::path> found() { return platform::find_on_path(SHORT, path_value()); }

// Anything but a clear yes counts as a different file.
bool is_same_file(const std::filesystem::path& a, const std::string& b) {
  return platform::same_file(a, b) == platform::SameFile::yes;
}

}  // namespace

// Only builds the path; the file need not exist, which command() checks for itself.
std::string launcher_of(const platform::Environment& env) {
  return (std::filesystem::path(core::setup::native_base(env)) / "bin" / core::setup::launcher_file()).string();
}

// A SHORT found on the PATH decides alone: if it is another file the answer is no, even when the
// launcher's folder stands later on the PATH. With no hit, as before the launcher is in place, it
// is enough that its folder is on the PATH.
bool is_short(const std::string& launcher) {
  if (const auto hit = found()) return is_same_file(*hit, launcher);
  try {
    const std::filesystem::path folder =
        platform::resolve_path(platform::absolute_path(std::filesystem::path(launcher).parent_path()));
    const std::string value = path_value();
    std::size_t start = 0;
    while (start <= value.size()) {
      // The last entry has no colon behind it, so npos is cut to the size. With "/usr/bin:/opt/b"
      // (15 characters) the ends are 8 and 15; `start` then becomes 16 and the loop stops.
      const std::size_t end = std::min(value.find(':', start), value.size());
      const std::string entry = value.substr(start, end - start);
      start = end + 1;
      // Relative entries would mean the current folder, which never counts here.
      if (entry.empty() || entry.front() != '/') continue;
      if (platform::resolve_path(entry) == folder) return true;
    }
  } catch (const platform::OsError&) {
    // A no is the cautious answer: typed() then offers the quoted path alone.
    return false;
  }
  return false;
}

std::vector<std::string> paths(const std::string& launcher) { return {core::config::quoted(launcher)}; }

std::vector<std::string> typed(const std::string& launcher) {
  std::vector<std::string> out = paths(launcher);
  if (is_short(launcher)) out.emplace_back(SHORT);
  return out;
}

// Stricter than is_short(): SHORT has to be found now and be this launcher. A folder that is
// merely on the PATH still gives the quoted path.
std::string spoken(const std::string& launcher) {
  if (const auto hit = found(); hit && is_same_file(*hit, launcher)) return std::string(SHORT);
  return core::config::quoted(launcher);
}

// `env` decides where the launcher lies; the search for SHORT reads the PATH of the process.
std::string command(const std::optional<platform::Environment>& env) {
  const std::string launcher = launcher_of(env ? *env : platform::env_snapshot());
  if (platform::file_kind(launcher) == platform::FileKind::missing) return std::string(SHORT);
  return spoken(launcher);
}

}  // namespace vuziru::setup_client

namespace vuziru {
namespace {

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether the profile at `path` is linked: a JSON object whose `project` is set and not empty.
// A profile that cannot be read, is no strict UTF-8 (a byte-order mark included) or no JSON
// object is not.
bool is_linked(const std::string& path) {
  try {
    const auto raw = thin::load_profile(path, thin::IfMissing::fails);
    const auto* project = raw.find("project");
    return project && base::json::truthy(*project);
  } catch (const std::exception&) {
    return false;
  }
}

// A hook call: on a linked profile the background sync is asked for and the hook runner
// answers (with "--claude" for Claude Code); otherwise the free hooks do.
int hook_route(const std::vector<std::string>& words) {
  const std::string profile = thin::profile_path();
  if (!is_linked(profile)) return free_entry::run(words);
  background::start(profile);
  return hook_runner::main(has_word(words, "claude") ? std::vector<std::string>{"--claude"}
                                                     : std::vector<std::string>{});
}

}  // namespace

// The lambdas hold copies of the words, so the callable may outlive the argument.
std::optional<std::function<int()>> connected_row(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const std::string& first = words[0];
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  // Has to precede the hook test: `recall words --assistant` fits both and belongs here.
  if (words.size() >= 2 && first == "recall" && words[1] == "words") return [words] { return local_read::main(words); };
  if (first == "review") return [rest] { return review::main(rest); };
  if (first == "hook" || ((first == "recall" || first == "start") && has_word(words, "--assistant"))) {
    return [words] { return hook_route(words); };
  }
  if (first == "connect") return [rest] { return connect::main(rest); };
  if (first == "pro") return [rest] { return pro_cmd::main(rest); };
  if (first == "watch") return [rest] { return watch::main(rest); };
  if (first == "serve") return [rest] { return editor_bridge::main(rest); };
  static constexpr std::string_view MAP_WORDS[] = {"fact", "plan", "care", "sync", "init", "projects"};
  // rfind from position 0 tests the beginning, so "--profile=x" is taken too.
  if (std::find(std::begin(MAP_WORDS), std::end(MAP_WORDS), first) != std::end(MAP_WORDS) ||
      first.rfind("--profile", 0) == 0 || first == "--retry") {
    return [words] { return thin::main(words); };
  }
  return std::nullopt;
}

}  // namespace vuziru
