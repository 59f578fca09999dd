#include "core/connect/connections_refresh.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/connect/codex_connection.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::connect::connections {
namespace {

using base::json::Value;
using connect::InstallError;
using connect::ShortName;

// The language of the lines: the configuration's, English when it cannot be loaded.
std::string language() {
  try {
    return config::language_of(config::load());
  } catch (const config::ConfigError&) {
    return "en";
  }
}

void tell(const std::string& line) {
  try {
    config::output::print_error(line);
  } catch (const platform::OsError&) {
    // nobody reads the error stream: the command goes on all the same
  }
}

// "talvonix: not done: <why>" for a problem the refresh expects.
void stopped(const std::exception& error) {
  const std::string lang = language();
  const auto* install_error = dynamic_cast<const InstallError*>(&error);
  const std::string why = install_error ? connect::shown(lang, *install_error) : std::string(error.what());
  tell(connect::say(lang, "stopped", {why}));
}

// The record of this installation: none while the command is not fixed, without a record, or
// when the record names another launcher.
struct Installed {
  platform::UniqueFd held;  // the record's lock, for the whole refresh
  std::string home;
  connect::ReadFile state;
  std::string cmd;
  ShortName short_name;
};

bool is_record_file(const std::string& path) {
  try {
    return platform::file_kind(path) == platform::FileKind::regular;
  } catch (const platform::OsError&) {
    return false;
  }
}

// Whether the recorded launcher and the command of this process are one launcher: the same
// text, or one shell word each with the same real path. Started through the short command,
// the launcher tells the link's path ("$0"), not its own, and the refresh never ran there.
bool is_same_launcher(const std::string& recorded, const std::string& command) {
  if (recorded == command) return true;
  const std::optional<std::vector<std::string>> a = config::shell_words(recorded);
  const std::optional<std::vector<std::string>> b = config::shell_words(command);
  if (!a || !b || a->size() != 1 || b->size() != 1) return false;
  try {
    return platform::resolve_path(a->front()) == platform::resolve_path(b->front());
  } catch (const platform::OsError&) {
    return false;
  }
}

// `wait` says whether to wait while an install road or another refresh holds the record's lock.
std::optional<Installed> installed(platform::Wait wait) {
  const std::optional<std::string> command = config::command();
  if (!command) return std::nullopt;
  std::string home = config::_home(platform::env_snapshot());
  if (!is_record_file(state_path(home))) return std::nullopt;
  // A run as another user (root with the person's HOME) leaves the person's record, its lock
  // file and dated copies alone, or they would be that user's: the person's own next command
  // puts the hooks right.
  if (connect::other_owner(state_path(home))) return std::nullopt;
  // The record is read, and the settings files written, only under the lock: an uninstall that
  // holds it is taking our entries out, and what it leaves must stay so.
  platform::UniqueFd held = hold(home, wait);
  if (!held.is_open()) return std::nullopt;
  connect::ReadFile state = read(home);
  const std::string* launcher = state.document.string_at("launcher");
  if (launcher == nullptr || !is_same_launcher(*launcher, *command)) return std::nullopt;
  const Value* short_value = state.document.find("short");
  const ShortName short_name = short_value != nullptr && short_value->as_bool() ? ShortName::yes : ShortName::no;
  std::string cmd = *launcher;
  return Installed{std::move(held), std::move(home), std::move(state), std::move(cmd), short_name};
}

// The recorded assistants, each once: a name written twice by hand would otherwise have its
// file rewritten twice, and the second write refused as "changed" before every command.
std::vector<std::string> asked(const Value& state) {
  std::vector<std::string> names;
  if (const base::json::Array* assistants = state.array_at("assistants")) {
    for (const Value& name : *assistants) {
      if (std::find(names.begin(), names.end(), name.as_string()) == names.end()) names.push_back(name.as_string());
    }
  }
  return names;
}

// The bare command name is taken away from the rules when "talvonix" on PATH is another program.
bool short_name_is_lost(const Installed& at) {
  if (at.short_name == ShortName::no) return false;
  const std::string path_value = platform::get_env("PATH").value_or("");
  if (!platform::find_on_path(connect::LAUNCHER, path_value)) return false;
  return config::command_name() != connect::LAUNCHER;
}

struct Change {
  std::string key;
  std::string path;
  std::optional<std::string> raw;
  Value document;
  Value now;
};

void run_codex_step(const Installed& at, const std::string& path) {
  std::vector<std::string> lines;
  connect::codex_connection(at.home, path, at.cmd, platform::env_snapshot(), language(), lines);
  for (const std::string& line : lines) tell(line);
}

void refresh_installed(Installed at, Waiting waiting) {
  const bool revoke = short_name_is_lost(at);
  if (revoke) {
    at.state.document.as_object().set("short", false);
    at.short_name = ShortName::no;
  }
  std::vector<connect::Target> targets;
  const platform::Environment env = platform::env_snapshot();
  for (const std::string& name : asked(at.state.document)) {
    // Replaced by another user, the file would be theirs, and the assistant would no longer
    // load it: it waits for its owner's own command.
    if (connect::other_owner(connect::settings_path(at.home, name, env))) continue;
    for (connect::Target& target : connect::_targets(at.home, name, "en", nullptr, env))
      targets.push_back(std::move(target));
  }
  // Every file is read and merged before the first one is written.
  std::vector<Change> plan;
  for (connect::Target& target : targets) {
    Value now = connect::connected(target.data, target.key, at.cmd, at.short_name)
                    ? target.data
                    : connect::with_ours(target.data, target.key, at.cmd, target.path, at.short_name);
    now = extend(now, target.key, target.path);
    if (!(now == target.data)) {
      plan.push_back({target.key, target.path, std::move(target.raw), std::move(target.data), std::move(now)});
    }
  }
  if (revoke) write(at.home, at.state.raw, at.state.document);
  for (const Change& change : plan) {
    remember(at.home, change.path, change.document, change.now);
    if (!change.raw) note_created(at.home, change.key, change.path);
    std::string text = connect::dump(change.now);
    // A file that ended without a line feed keeps ending so.
    if (change.raw && !change.raw->empty() && change.raw->back() != '\n') {
      while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    (void)connect::put(change.path, change.raw, text, connect::copies_folder(at.home),
                       change.key + "-" + base::path_text::basename(change.path));
    if (change.key != "codex") continue;
    if (waiting == Waiting::allowed) {
      run_codex_step(at, change.path);
    } else {
      platform::spawn_detached(config::itself({CODEX_POSITIONS}));
    }
  }
}

}  // namespace

void refresh(Waiting waiting) {
  try {
    // Another holder of the lock is connecting or disconnecting right now: nothing to add.
    if (std::optional<Installed> at = installed(platform::Wait::no)) refresh_installed(std::move(*at), waiting);
  } catch (const InstallError& e) {
    stopped(e);
  } catch (const platform::OsError& e) {
    stopped(e);
  }
}

void codex_positions() {
  try {
    const std::optional<Installed> at = installed(platform::Wait::yes);
    if (!at) return;
    const std::vector<std::string> names = asked(at->state.document);
    if (std::find(names.begin(), names.end(), "codex") == names.end()) return;
    const platform::Environment env = platform::env_snapshot();
    if (connect::other_owner(connect::settings_path(at->home, "codex", env))) return;
    const std::vector<connect::Target> targets = connect::_targets(at->home, "codex", "en", nullptr, env);
    if (targets.empty() || !connect::connected(targets.front().data, "codex", at->cmd, at->short_name)) return;
    run_codex_step(*at, targets.front().path);
  } catch (const std::exception& e) {
    stopped(e);
  }
}

}  // namespace core::connect::connections
