#include "core/setup/uninstall_road.hpp"

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/notices.hpp"
#include "core/release/tree.hpp"
#include "core/setup/later_removal.hpp"
#include "core/setup/launchers.hpp"
#include "core/setup/placement.hpp"
#include "core/setup/places.hpp"
#include "platform/entry_status.hpp"
#include "platform/faults.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_temp.hpp"

namespace core::setup {
namespace {

using base::json::Value;

bool stands(const std::string& path) {
  return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
}

bool is_link(const std::string& path) {
  try {
    return platform::entry_status(path).type == platform::EntryType::link;
  } catch (const platform::OsError&) {
    return false;
  }
}

std::string stored(const Value& document, const std::optional<std::string>& raw) {
  std::string text = connect::dump(document);
  if (raw && (raw->empty() || raw->back() != '\n')) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text;
}

// The settings file of `key` at `path` given the cleaned document `cleaned`, with a dated copy
// of `raw` whose path it gives. A file that our own write created (so the record notes) and
// that holds nothing now goes altogether, as it was before the install.
std::optional<std::string> write_cleaned(const std::string& home, const Value& record, std::string_view key,
                                         const std::string& path, const std::optional<std::string>& raw,
                                         const Value& cleaned) {
  const std::string copy_name = std::string(key) + "-" + base::path_text::basename(path);
  const std::string bytes = stored(cleaned, raw);
  if (raw && cleaned.is_object() && cleaned.as_object().empty() &&
      connect::connections::was_created(record, key, path)) {
    return connect::take_away(path, *raw, bytes, connect::copies_folder(home), copy_name);
  }
  return connect::put(path, raw, bytes, connect::copies_folder(home), copy_name);
}

// Claude Code's settings file that the retention receipt names when it is not the one read
// now (the assistant's folder has moved since the install), read like the others before the
// first write. `error` holds why it could not be read.
struct Elsewhere {
  std::string path;
  std::optional<connect::ReadFile> file;
  std::string error;
};

std::optional<Elsewhere> receipt_file(const std::string& home, const std::string& claude_path,
                                      std::string_view language) {
  const std::optional<std::string> other = connect::connections::receipt_elsewhere(home, claude_path);
  if (!other) return std::nullopt;
  Elsewhere found{*other, std::nullopt, ""};
  try {
    found.file = connect::read(*other);
  } catch (const connect::InstallError& e) {
    found.error = connect::shown(language, e);
  }
  return found;
}

// Takes our hooks and rules out of the settings file the receipt names and puts its retention
// back, when it still holds the number the install wrote: the hooks there would otherwise stay
// for good once Claude Code's folder moved back. True when the file was rewritten; a file that
// cannot be read or written gets a line saying so instead, and the road goes on.
bool clean_elsewhere(const std::string& home, const Value& record, const Elsewhere& other, std::string_view language,
                     std::vector<std::string>& lines) {
  std::string error = other.error;
  if (other.file) {
    const Value cleaned = connect::without(other.file->document, "claude");
    const Value back = connect::connections::restore(home, other.path, cleaned);
    if (back == other.file->document) return false;
    try {
      const std::optional<std::string> kept = write_cleaned(home, record, "claude", other.path, other.file->raw, back);
      lines.push_back(
          cleaned == other.file->document
              ? connect::say(language, "retention-back", {other.path})
              : connect::say(language, "hooks-out", {std::string(connect::ASSISTANTS[0].title), other.path}));
      if (kept) lines.push_back(connect::say(language, "kept", {*kept}));
      return true;
    } catch (const connect::InstallError& e) {
      error = connect::shown(language, e);
    } catch (const platform::OsError& e) {
      error = e.what();
    }
  }
  lines.push_back(connect::say(language, "retention-lost", {other.path, error}));
  return false;
}

}  // namespace

void drop_record_temps(const std::string& home) {
  const std::string record = connect::connections::state_path(home);
  platform::remove_stale_temps(base::path_text::dirname(record), base::path_text::basename(record) + ".");
}

std::string _uninstall(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                       const platform::Environment& env, std::vector<std::string>& lines) {
  // Held until the road ends: a hook running meanwhile must not connect again what is taken
  // out here (the refresh takes the same lock, or gives up when it is held), and an install
  // waits until all is out.
  const connect::connections::SetupHold held = connect::connections::hold_setup(home);
  // The record is written at the end: it must be, before the first settings file changes.
  connect::connections::preflight(home);
  const Value record = connect::connections::read(home).document;
  bool done = false;
  bool later = false;
  const std::vector<connect::Target> targets = connect::_targets(home, named, language, nullptr, env);
  std::optional<Elsewhere> elsewhere;
  if (!named || *named == "claude") {
    const std::string claude_path =
        base::path_text::join(config::client_folder(home, "claude", env), connect::ASSISTANTS[0].file);
    elsewhere = receipt_file(home, claude_path, language);
  }

  // Every settings file is cleaned before the first one is written, and each one is checked
  // writable (and the person's own) first: a removal that stopped halfway left the other
  // assistant's hooks and the record, and the next command wrote the taken hooks back.
  std::vector<Value> cleaned_all;
  std::vector<bool> changes;
  for (const connect::Target& target : targets) {
    Value cleaned = connect::without(target.data, target.key);
    if (target.key == "claude") cleaned = connect::connections::restore(home, target.path, cleaned);
    changes.push_back(!(cleaned == target.data));
    cleaned_all.push_back(std::move(cleaned));
  }
  connect::refuse_unwritable_settings(targets, changes);
  if (elsewhere) connect::refuse_other_owner(elsewhere->path);

  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!changes[i]) continue;
    const connect::Target& target = targets[i];
    const Value& cleaned = cleaned_all[i];
    const std::optional<std::string> kept = write_cleaned(home, record, target.key, target.path, target.raw, cleaned);
    done = true;
    lines.push_back(connect::say(language, "hooks-out", {target.title, target.path}));
    if (kept) lines.push_back(connect::say(language, "kept", {*kept}));
  }
  if (elsewhere && clean_elsewhere(home, record, *elsewhere, language, lines)) done = true;
  // The settings files are as the uninstall leaves them, and the record still names them.
  platform::faults::point("uninstall.settings");
  drop_record_temps(home);
  connect::connections::disable(home, named);

  if (!named) {
    // The places come from the data folder alone, and everything below runs under the lock
    // taken above. The check of the running bundle that `places` makes failed here when an
    // install or the update's install, run while this waited for the lock, had swapped this
    // very program out and deleted it: the program, its launcher and the short command then
    // stayed while the head line said "removed".
    const Places at = installed_places(env);
    const std::string dest = base::path_text::join(at.modules, connect::PACKAGE);
    const std::string launcher = base::path_text::join(at.commands, launcher_file());
    const bool owned_launcher = _is_our_launcher(launcher);
    if (_remove_path_link(home, launcher, language, lines)) done = true;
    sweep_leftovers(dest, launcher);
    // The launcher goes before the program is moved aside: a run killed between the two left a
    // launcher whose exec found no program ("not found", exit 127). The launcher has handed
    // over to the program by exec, so nothing of it is in use; what the running program still
    // holds goes later on its own.
    const bool has_launcher = stands(launcher);
    if (has_launcher && owned_launcher) {
      platform::remove_file(launcher);
      platform::faults::point("uninstall.launcher_out");
      done = true;
    }
    if (stands(dest)) {
      if (!_is_ours(dest)) {
        lines.push_back("  " + connect::say(language, "foreign", {dest}));
      } else {
        // The start of the maps at login is the map component's, which this build does not have:
        // there is nothing of it to remove.
        if (is_link(dest)) {
          platform::remove_file(dest);
        } else {
          later = _remove_program(dest);
        }
        (void)release::remove_notices(base::path_text::dirname(dest));
        release::remove_tree(release::saved_folder(dest));
        drop_swap_leftovers(base::path_text::dirname(dest));
        done = true;
        lines.push_back(connect::say(language, later ? "program-later" : "program-out", {dest}));
      }
    } else {
      // No program folder (deleted by hand, or lost to a killed run): what an install put
      // around it still goes, the notices, the kept bundle and the copy a swap left aside.
      if (!release::remove_notices(base::path_text::dirname(dest)).empty()) done = true;
      if (stands(release::saved_folder(dest))) {
        release::remove_tree(release::saved_folder(dest));
        done = true;
      }
      drop_swap_leftovers(base::path_text::dirname(dest));
    }
    if (has_launcher) {
      lines.push_back(owned_launcher ? connect::say(language, "launcher-out", {launcher})
                                     : "  " + connect::say(language, "taken", {launcher}));
    }
    // Nothing of ours is left in the program place: its emptied folders go too. A folder that
    // still holds anything (a later removal's work, another's file) stays.
    for (const std::string& folder : {base::path_text::dirname(dest), base::path_text::dirname(launcher),
                                      base::path_text::dirname(base::path_text::dirname(dest))}) {
      try {
        platform::remove_empty_folder(folder);
      } catch (const platform::OsError&) {
        // not empty, or not there: it stays as it is
      }
    }
  }

  if (!done) return connect::say(language, "none");
  const std::string memory = base::path_text::join(home, ".talvonix");
  if (platform::is_folder(memory)) lines.push_back(connect::say(language, "memory", {memory}));
  return connect::say(language, "removed");
}

}  // namespace core::setup
