#include "core/setup/install_road.hpp"

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "core/bundle/native.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/connect/codex_connection.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "core/hook/hint_features.hpp"
#include "core/release/integrity.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/notices.hpp"
#include "core/release/signed_list.hpp"
#include "core/setup/launchers.hpp"
#include "core/setup/native_prepare.hpp"
#include "core/setup/placement.hpp"
#include "core/setup/places.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::setup {
namespace {

using base::json::Value;

// Anything at `path`, a dangling link included.
bool stands(const std::string& path) {
  return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
}

// Whether the folder `path` may receive new entries: the nearest existing folder at or above it.
bool writable_at(std::string path) {
  while (!platform::is_folder(path)) {
    const std::string parent = base::path_text::dirname(path);
    if (parent == path || parent.empty()) break;
    path = parent;
  }
  return platform::can_write_into(path);
}

// The way the number of days reads in a report line: the value as JSON writes it.
std::string days_text(const Value& data) {
  const Value* days = data.find(connect::connections::RETENTION);
  return days != nullptr ? base::json::dump(*days) : std::to_string(connect::connections::ASSUMED_DAYS);
}

std::string release_text(std::string_view language, const std::optional<Release>& reading) {
  return reading ? connect::say(language, "release", {reading->text}) : connect::say(language, "no-release");
}

// The bytes to store for `document`: dump(), without a final line feed when the old file had
// none, so that the file ends as it did.
std::string stored(const Value& document, const std::optional<std::string>& raw) {
  std::string text = connect::dump(document);
  if (raw && (raw->empty() || raw->back() != '\n')) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return text;
}

// True when the program in place is the edition with the map component, which this edition
// may not replace: its bundle marker names another edition than "free" (none named counts as
// that one), or the folder holds the component's module of the script form.
bool other_edition(const std::string& dest) {
  if (const std::optional<Value> marker = bundle::metadata(dest)) {
    const Value* edition = marker->find("edition");
    if (edition == nullptr || !edition->is_string() || edition->as_string() != "free") return true;
  }
  return stands(base::path_text::join(dest, "maps.py"));
}

void add_pair(std::vector<std::string>& lines, const std::string& pair) {
  std::size_t start = 0;
  for (std::size_t end = pair.find('\n'); end != std::string::npos; end = pair.find('\n', start)) {
    lines.push_back(pair.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(pair.substr(start));
}

// What the checks before the first write settle for the stages after them, the setup lock
// among it: one setup run at a time until the road ends.
struct Road {
  connect::connections::SetupHold held;
  std::string exe;
  Places at;
  std::string dest;      // the program folder
  std::string launcher;  // the launcher's path
  std::string cmd;       // the hook command, the launcher as a prefix
  std::vector<std::string> notes;
  std::optional<std::vector<std::string>> among;  // an update's install: the assistants recorded
  std::vector<connect::Target> targets;
  bool there = false;  // our program stands at dest already
  std::optional<Release> was;
};

// Everything that can stop the install, before the first write: the places, the lock, the
// assistants to connect, the paths, what stands at the program folder and the launcher, the
// folders that must take writes, and the bundle's proof of origin.
Road check_before_writing(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                          const platform::Environment& env, const std::string& from) {
  std::string exe = platform::self_exe().string();
  std::vector<std::string> notes;
  Places at = places(env, from);
  std::string dest = base::path_text::join(at.modules, connect::PACKAGE);
  std::string launcher = base::path_text::join(at.commands, launcher_file());
  connect::connections::preflight(home);
  // One setup run at a time, from before the first read of what it changes: a second install,
  // an uninstall or the update's install waits here and then finds all as this one left it.
  Road road{.held = connect::connections::hold_setup(home),
            .exe = std::move(exe),
            .at = std::move(at),
            .dest = std::move(dest),
            .launcher = std::move(launcher),
            .notes = std::move(notes)};
  platform::faults::point("install.held");
  // The update's install keeps the assistants the person chose, read under the lock.
  road.among = !named && road.held.is_lent() ? connect::connections::recorded_assistants(home) : std::nullopt;
  road.targets = connect::_targets(home, named, language, &road.notes, env, road.among);
  // No hook line and no launcher line can carry a line break; the prefix below refuses one
  // too, but this names the first of the three paths, which is the one to mend.
  for (const std::string& path : {road.exe, road.at.modules, road.at.commands}) refuse_odd_path(path);
  road.cmd = connect::prefix(road.launcher);
  std::vector<std::optional<Value>> plan;
  for (const connect::Target& target : road.targets)
    plan.push_back(connect::_settings(target.data, target.key, road.cmd, target.path));
  // The hybrid build keeps its profile marker beside its program folder, which is this road's
  // too: its launcher and its program are no stranger's, and its own uninstall frees the place.
  if (stands(road.dest + std::string(HYBRID_MARKER_SUFFIX)))
    throw connect::InstallError("taken-hybrid", {road.dest, road.launcher});
  if (stands(road.launcher) && !_is_our_launcher(road.launcher)) throw connect::InstallError("taken", {road.launcher});
  std::vector<bool> changes;
  for (const std::optional<Value>& planned : plan) changes.push_back(planned.has_value());
  refuse_unwritable(road.at.commands, road.targets, changes);
  const Value found = release::check(from);
  const std::string* state = found.string_at("state");
  const bool is_intact = state != nullptr && *state == "intact";
  if (!is_intact && (state == nullptr || *state != "unsigned" || release::REQUIRED)) {
    throw connect::InstallError("not-official", {release::line(found)});
  }
  road.there = stands(road.dest) && _is_ours(road.dest);
  if (road.there && !hook::hint_features::available() && other_edition(road.dest))
    throw connect::InstallError("pro-installed", {});
  road.was = road.there ? release(road.dest) : std::nullopt;
  return road;
}

// How the program folder's placement went.
struct Placed {
  bool is_copied = false;        // a new copy went in
  bool has_closed_maps = false;  // a maps editor running the old copy was closed for it
};

// The program folder: placed, and kept only once it answers from another folder. The new
// bundle is kept beside the earlier one before the swap and takes its name once the new
// program has passed: whatever the kill, the program stands beside the bundle of its own
// release, which repair takes (core/release/kept_bundle.hpp NEXT).
Placed place_program(const Road& road, const std::string& from, const platform::Environment& env) {
  (void)release::keep_next(from, road.dest);
  platform::faults::point("install.kept");
  Placed placed;
  try {
    placed.is_copied = place(
        from, road.dest, [&] { placed.has_closed_maps = _close_maps(env) || placed.has_closed_maps; },
        [&] {
          // On an upgrade the placement takes the new copy back out when this refuses.
          if (!finds(env, road.dest))
            throw connect::InstallError(road.there ? "not-found-back" : "not-found", {road.dest, road.exe});
        });
  } catch (...) {
    // The earlier copy is back in place, beside its own bundle. With no earlier copy the bundle
    // kept for the new one goes, and its folder when that is left empty (best effort: a folder
    // that stays is no failure of its own, and the failure above is the one to tell).
    release::drop_next(road.dest);
    if (!road.there) {
      try {
        platform::remove_empty_folder(release::saved_folder(road.dest));
      } catch (const platform::OsError&) {
        // it holds something else, or cannot be looked at: it stays
      }
    }
    throw;
  }
  release::take_next(road.dest);
  // Restarting the start of the maps at login belongs to the map component, absent here.
  return placed;
}

// The preparation of the placed bundle, which builds the chat index. A broken configuration
// refuses the index but must not stop the install, so the index waits until the file is
// mended (the command's "broken" line tells the person so).
void prepare_program(const std::string& dest, std::string_view language, const platform::Environment& env) {
  bool is_configured = true;
  try {
    (void)config::load(std::nullopt, env);
  } catch (const config::ConfigError&) {
    is_configured = false;
  }
  if (!is_configured) return;
  config::output::print(connect::say(language, "preparing"));
  try {
    native::prepare(dest, env);
  } catch (const native::PrepareError& e) {
    throw connect::InstallError("prepare-failed", {e.what()});
  } catch (const platform::OsError& e) {
    throw connect::InstallError("prepare-failed", {e.what()});
  }
}

// The launcher, the notices and the short command's link, whose report lines go to
// `link_lines`; true when the launcher or the link changed.
bool place_commands(const Road& road, const std::string& home, std::string_view language,
                    const platform::Environment& env, std::vector<std::string>& link_lines) {
  const bool is_launcher_changed = place_launcher(road.launcher, road.dest);
  (void)release::place_notices(road.at.modules);
  const bool is_link_changed = _path_link(home, road.launcher, env, language, link_lines);
  return is_launcher_changed || is_link_changed;
}

// The installation record, once the program is in place: whether the bare command name now
// reaches this program, then the settings each assistant gets with that answer (nothing for
// one whose file holds them already), which it returns beside the targets.
std::vector<std::optional<Value>> record_connection(const Road& road, const std::string& home,
                                                    std::optional<std::string_view> named,
                                                    const platform::Environment& env) {
  config::clear_command_name_cache();
  const auto path_value = env.find("PATH");
  const connect::ShortName short_name =
      config::_command_name(road.cmd, path_value != env.end() ? path_value->second : "") == connect::LAUNCHER
          ? connect::ShortName::yes
          : connect::ShortName::no;
  std::vector<std::optional<Value>> plan;
  for (const connect::Target& target : road.targets) {
    plan.push_back(connect::_settings(target.data, target.key, road.cmd, target.path, short_name));
  }
  connect::connections::enable(home, road.cmd, named, short_name, road.among);
  return plan;
}

// The report's lines on the program: replaced (and older) or new or the same, the command
// with the link's lines after it, and the native entry.
void report_program(const Road& road, const std::string& from, const Placed& placed, std::string_view language,
                    const std::vector<std::string>& link_lines, std::vector<std::string>& lines) {
  if (placed.is_copied && road.there) {
    const std::optional<Release> now = release(from);
    lines.push_back(connect::say(language, "program-replaced",
                                 {road.dest, release_text(language, road.was), release_text(language, now)}));
    if (now && road.was && now->parts && road.was->parts && older(*now->parts, *road.was->parts)) {
      lines.push_back(connect::say(language, "older"));
    }
    if (placed.has_closed_maps) lines.push_back(connect::say(language, "maps-closed", {road.cmd}));
  } else {
    lines.push_back(connect::say(language, placed.is_copied ? "program-new" : "program-same", {road.dest}));
  }
  lines.push_back(connect::say(language, "command", {road.cmd}));
  lines.insert(lines.end(), link_lines.begin(), link_lines.end());
  lines.push_back(connect::say(language, "native", {base::path_text::join(road.dest, bundle::entry_name())}));
}

// The assistants' settings files one by one, each `plan` entry (beside the targets) written
// after a dated copy of the old file, with its report lines; true when any file was written.
bool write_settings(const Road& road, const std::vector<std::optional<Value>>& plan, const std::string& home,
                    std::string_view language, std::vector<std::string>& lines) {
  bool is_written = false;
  for (std::size_t i = 0; i < road.targets.size(); ++i) {
    const connect::Target& target = road.targets[i];
    const bool is_codex = target.key == "codex";
    if (!plan[i]) {
      if (is_codex) {
        lines.push_back(connect::say(language, "codex-written", {target.path}));
      } else {
        lines.push_back(connect::say(language, "hooks-same", {target.title, target.path}));
        lines.push_back(connect::say(language, "retention", {days_text(target.data)}));
      }
      continue;
    }
    const Value& wanted = *plan[i];
    if (!is_codex) connect::connections::remember(home, target.path, target.data, wanted);
    if (!target.raw) connect::connections::note_created(home, target.key, target.path);
    const std::optional<std::string> kept =
        connect::put(target.path, target.raw, stored(wanted, target.raw), connect::copies_folder(home),
                     target.key + "-" + base::path_text::basename(target.path));
    is_written = true;
    if (is_codex) {
      lines.push_back(connect::say(language, "codex-written", {target.path}));
    } else {
      lines.push_back(connect::say(language, "hooks-new", {target.title, target.path}));
    }
    if (kept) lines.push_back(connect::say(language, "kept", {*kept}));
    lines.push_back(is_codex ? connect::say(language, "codex")
                             : connect::say(language, "retention", {days_text(wanted)}));
  }
  return is_written;
}

// The Codex client's check of each Codex target, after all files are written: our hooks moved
// back to the positions Codex trusted, and whether the person must still trust them.
connect::CodexOutcome check_codex(const Road& road, const std::string& home, std::string_view language,
                                  const platform::Environment& env, std::vector<std::string>& lines) {
  connect::CodexOutcome outcome;
  for (const connect::Target& target : road.targets) {
    if (target.key != "codex") continue;
    const connect::CodexOutcome codex = connect::codex_connection(home, target.path, road.cmd, env, language, lines);
    outcome.moved = codex.moved || outcome.moved;
    outcome.needs_trust = codex.needs_trust || outcome.needs_trust;
  }
  return outcome;
}

// The report's closing lines: the notes gathered on the way, what to try next and how to
// remove the program, and Codex's trust last.
void add_closing_lines(const Road& road, std::string_view language, bool codex_needs_trust,
                       std::vector<std::string>& lines) {
  lines.insert(lines.end(), road.notes.begin(), road.notes.end());
  if (road.targets.empty()) add_pair(lines, connect::say(language, "nobody"));
  lines.push_back(connect::say(language, "next"));
  lines.push_back(connect::say(language, "try-find", {road.cmd}));
  if (!road.targets.empty()) {
    lines.push_back(connect::say(language, "try-chat"));
    lines.push_back(connect::say(language, "try-why", {road.cmd}));
    // "try-maps" names the maps of the map component, absent here.
  }
  lines.push_back(connect::say(language, "remove", {road.cmd}));
  // Codex skips an untrusted hook without a word outside its interactive screen: the last
  // line is the one the person must not miss.
  if (codex_needs_trust) lines.push_back(connect::say(language, "codex-trust"));
}

}  // namespace

void refuse_unwritable(const std::string& commands, const std::vector<connect::Target>& targets,
                       const std::vector<bool>& changes) {
  if (!writable_at(commands)) throw connect::InstallError("no-write", {commands});
  std::vector<bool> written = changes;
  for (std::size_t i = 0; i < targets.size(); ++i) written[i] = written[i] || targets[i].key == "claude";
  connect::refuse_unwritable_settings(targets, written);
}

bool _close_maps(const platform::Environment& env) {
  if (!hook::hint_features::available()) return false;
  // With the map component present, its editor's record would be read here and an editor that
  // this program started closed; that component is not part of this build.
  return false;
}

std::string _install(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                     const platform::Environment& env, std::vector<std::string>& lines) {
  return _install(home, named, language, env, lines, source());
}

std::string _install(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                     const platform::Environment& env, std::vector<std::string>& lines, const std::string& from) {
  const Road road = check_before_writing(home, named, language, env, from);
  // What killed runs left goes first, the temporary files of a launcher or notices that this
  // run may not write again among them; the uninstall runs the same sweep.
  sweep_leftovers(road.dest, road.launcher);
  const Placed placed = place_program(road, from, env);
  prepare_program(road.dest, language, env);
  // The link's lines follow the command's own, so that the person reads where the command is.
  std::vector<std::string> link_lines;
  bool changed = place_commands(road, home, language, env, link_lines) || placed.is_copied;
  const std::vector<std::optional<Value>> plan = record_connection(road, home, named, env);
  report_program(road, from, placed, language, link_lines, lines);
  changed = write_settings(road, plan, home, language, lines) || changed;
  const connect::CodexOutcome codex = check_codex(road, home, language, env, lines);
  changed = codex.moved || changed;
  // The maps pages are refreshed by the map component, absent here; the configuration is still
  // read as that step does, and a broken one gives nothing.
  try {
    (void)config::load(std::nullopt, env);
  } catch (const config::ConfigError&) {
  }
  add_closing_lines(road, language, codex.needs_trust, lines);
  return connect::say(language, changed ? "installed" : "same");
}

}  // namespace core::setup
