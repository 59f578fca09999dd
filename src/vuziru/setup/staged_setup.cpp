#include "vuziru/setup/staged_setup.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "account/cipher/cipher.hpp"
#include "base/errors.hpp"
#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/codex_connection.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "core/release/integrity.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/tree.hpp"
#include "core/setup/install_road.hpp"
#include "core/setup/launchers.hpp"
#include "core/setup/placement.hpp"
#include "platform/copy_file.hpp"
#include "platform/entry_status.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"
#include "platform/tree_ops.hpp"
#include "platform/unique_temp.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/launcher_words.hpp"
#include "vuziru/setup/setup_places.hpp"

namespace vuziru::setup {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

[[noreturn]] void refuse(const std::string& text) { throw base::ValueError(text); }

// The first 8 hex digits of a random (version 4) UUID: 32 random bits, drawn from the
// program's one random source so that a test that pins the source pins these names too.
std::string random_hex8() {
  std::string bytes;
  try {
    bytes = account::cipher::random_bytes(4);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("no random bytes for a folder name");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// The file's bytes, or none when nothing is there (also when a part of the path is no folder).
// Read without waiting and within a bound: a FIFO or a device at the path fails at once.
std::optional<std::string> bytes_if_present(const std::string& path) { return platform::read_regular_if_present(path); }

bool stands(const std::string& path) { return platform::entry_kind(path) != platform::EntryKind::missing; }

// The user's own home as the system knows it: HOME, and the password database's entry.
bool is_own_home(const std::string& home) {
  if (const auto value = platform::get_env("HOME"); value && !value->empty()) {
    if (platform::resolve_path(*value).string() == home) return true;
  }
  if (const auto known = platform::home_from_passwd()) {
    if (platform::resolve_path(*known).string() == home) return true;
  }
  return false;
}

// An unsigned package may touch nothing outside the isolated home: an assistant folder that a
// variable points elsewhere is not connected.
void keep_assistants_inside(platform::Environment& env, const std::string& home) {
  for (const auto& [variable, key] : {std::pair{"CLAUDE_CONFIG_DIR", "claude"}, std::pair{"CODEX_HOME", "codex"}}) {
    if (env.find(variable) == env.end()) continue;
    const std::string folder = platform::resolve_path(core::config::client_folder(home, key, env)).string();
    if (folder != home && !lies_inside(folder, home)) env.erase(variable);
  }
}

void check_manifest(const std::string& source) {
  const Value manifest = read_json((fs::path(source) / std::string(MANIFEST)).string());
  if (!manifest.is_object()) refuse("Damaged package: " + std::string(MANIFEST) + " holds no object");
  for (const auto& member : manifest.as_object()) {
    std::string relative = member.key;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string path = platform::resolve_path(fs::path(source) / relative).string();
    const bool fits = lies_inside(path, source) && platform::file_kind(path) == platform::FileKind::regular &&
                      member.value.is_string() && sha256_hex(platform::read_file(path)) == member.value.as_string();
    if (!fits) refuse("Damaged package: " + member.key);
  }
}

// Copies the tree `from` into the existing folder `to`: links as links, files with their bits
// and times, folders with their bits; "__pycache__" at any depth left out.
void copy_tree(const std::string& from, const std::string& to) {
  const platform::DirListing listing = platform::list_folder(from);
  if (listing.error) throw *listing.error;
  for (const platform::DirEntry& entry : listing.entries) {
    if (entry.name == "__pycache__") continue;
    const std::string source = (fs::path(from) / entry.name).string();
    const std::string dest = (fs::path(to) / entry.name).string();
    switch (platform::entry_kind(source)) {
      case platform::EntryKind::link: platform::make_symlink(platform::link_target(source), dest); break;
      case platform::EntryKind::folder:
        platform::make_folders(dest, platform::Access::owner_only);
        copy_tree(source, dest);
        break;
      case platform::EntryKind::regular: platform::copy_file(source, dest); break;
      default: throw std::runtime_error("unsupported file in the package: " + source);
    }
  }
  platform::set_mode(to, platform::entry_mode(from) & 07777);
}

void probe(const std::string& program, const platform::Environment& env) {
  const platform::RunResult ran = platform::run({program, "--version"}, "", PROBE_MS, env);
  if (ran.timed_out) throw std::runtime_error("the installed program did not answer --version within 20 seconds");
  if (ran.exit_code != 0) {
    throw std::runtime_error("the installed program ended --version with code " + std::to_string(ran.exit_code));
  }
}

std::string launcher_text(const std::string& program) {
  return "#!/bin/sh\nexec " + core::config::quoted(program) + " \"$@\"\n";
}

}  // namespace

bool is_own_launcher(const std::string& path) {
  // A link at the launcher's place is no file the install wrote: uninstall would take the link.
  if (platform::entry_kind(path) != platform::EntryKind::regular) return false;
  const std::optional<std::string> text = platform::read_start(path, LAUNCHER_READ_BYTES + 1);
  if (!text || text->size() > LAUNCHER_READ_BYTES) return false;
  static constexpr std::string_view HEAD = "#!/bin/sh\nexec ";
  static constexpr std::string_view TAIL = " \"$@\"\n";
  if (!text->starts_with(HEAD) || !text->ends_with(TAIL) || text->size() < HEAD.size() + TAIL.size()) return false;
  const auto words =
      core::config::shell_words(std::string_view(*text).substr(HEAD.size(), text->size() - HEAD.size() - TAIL.size()));
  // Exactly the text launcher_text writes, for a program named as ours: the program folder it
  // leads to may be gone (deleted by hand, or lost to a killed run), and then the install must
  // mend the place and the uninstall take the launcher away, where a foreign one stopped both.
  if (!words || words->size() != 1 || launcher_text(words->front()) != *text) return false;
  return base::path_text::basename(words->front()) == PROGRAM;
}

namespace {

void place_launcher(const std::string& launcher, std::string_view bytes) {
  const fs::path path = launcher;
  // One name for every run, so that making it clears what a killed run left (TempBeside).
  platform::TempBeside temp(path.parent_path(), std::string(TEMP_STEM));
  temp.write_synced(bytes);
  platform::faults::point("setup.launcher_written");
  temp.set_mode(0700);
  temp.move_over(path);
  platform::sync_folder(path.parent_path());
}

// Without the launcher's bytes (the launcher not written yet) the marker holds no digest: the
// uninstall then knows the launcher by its own text.
std::string marker_text(const std::string& profile, const Value& previous,
                        std::optional<std::string_view> launcher_bytes) {
  base::json::Object marker;
  marker.set("profile", profile);
  marker.set("kind", "vuziru");
  marker.set("previous", previous);
  if (launcher_bytes) marker.set("launcher_sha256", sha256_hex(*launcher_bytes));
  return base::json::dump(Value(std::move(marker)));  // one line, ASCII, ", " and ": "
}

struct Planned {
  std::string key;
  std::string path;
  std::optional<std::string> raw;
  std::optional<Value> data;  // none: nothing to change
  Value old;
};

struct Written {
  std::string path;
  std::optional<std::string> before;
  std::string bytes;
};

// What the guarded part has changed, and how to put it back.
struct Undo {
  std::string program_folder;
  std::string launcher;
  std::string record;
  std::optional<std::string> backup;
  bool switched = false;
  std::optional<std::string> launcher_before;
  std::optional<std::string> launcher_link;
  std::optional<std::string> launcher_written;
  std::string home;
  bool link_made = false;  // the short command was made by this run
  std::optional<std::string> record_before;
  std::optional<std::string> record_written;
  std::vector<Written> written;
  std::string marker;
  std::optional<std::string> marker_before;   // a fresh install's: the marker a killed run left
  std::optional<std::string> marker_written;  // set only once a fresh install wrote the marker

  // Runs every step and gives the failures; each file is put back only while it still holds
  // exactly what this run wrote, and the only working copy of a program is never deleted.
  std::vector<std::string> run() const {
    std::vector<std::string> failures;
    const auto step = [&](const std::function<void()>& action) {
      try {
        action();
      } catch (const std::exception& e) {
        failures.emplace_back(e.what());
      }
    };
    step([&] {
      std::vector<std::string> unused;
      if (link_made) (void)core::setup::_remove_path_link(home, launcher, "en", unused);
    });
    step([&] {
      if (!launcher_written || bytes_if_present(launcher) != launcher_written) return;
      platform::remove_file(launcher);
      if (launcher_link) {
        platform::make_symlink(*launcher_link, launcher);
      } else if (launcher_before) {
        place_launcher(launcher, *launcher_before);
      }
    });
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      step([&] {
        const auto now = platform::read_with_mode(it->path);
        if (!now || now->bytes != it->bytes) return;
        if (!it->before) {
          platform::remove_file(it->path);
        } else {
          write_back(it->path, *it->before, now->mode);
        }
      });
    }
    step([&] {
      if (!record_written || bytes_if_present(record) != record_written) return;
      if (!record_before) {
        platform::remove_file(record);
      } else {
        write_back(record, *record_before, 0600);
      }
    });
    step([&] {
      const fs::path folder = program_folder;
      const fs::path failed = folder.parent_path() / (folder.filename().string() + ".failed-" + random_hex8());
      if (switched && backup && platform::exchange_paths(folder, *backup)) {
        // One exchange puts the former program back, so the folder never stands empty.
        platform::rename_file(*backup, failed);
      } else if (switched) {
        platform::rename_file(folder, failed);
        if (backup) platform::rename_file(*backup, folder);
      } else if (backup && !stands(program_folder)) {
        platform::rename_file(*backup, folder);
      }
    });
    // Last, and only once the program folder has gone: a folder left without its marker would
    // stand there unrelated, and no uninstall nor install would take it.
    step([&] {
      if (!marker_written || bytes_if_present(marker) != marker_written) return;
      if (marker_before) {
        write_back(marker, *marker_before, 0600);
      } else if (!stands(program_folder)) {
        platform::remove_file(marker);
      }
    });
    return failures;
  }
};

std::string told(const std::exception& e) {
  if (const auto* install = dynamic_cast<const core::connect::InstallError*>(&e)) return install->shown();
  return e.what();
}

}  // namespace

void remove_dead_stages(const std::string& folder, const std::string& launcher_folder) {
  platform::remove_abandoned_folders(fs::path(folder).parent_path(), STAGE_PREFIX,
                                     [](const fs::path& stage) { core::release::remove_tree(stage.string()); });
  if (!launcher_folder.empty()) platform::remove_stale_temps(launcher_folder, std::string(TEMP_STEM) + ".");
}

std::string marker_of(const std::string& folder) {
  const fs::path path = folder;
  return (path.parent_path() / (path.filename().string() + std::string(MARKER_SUFFIX))).string();
}

namespace {

// What the stages of one setup share: the places resolved from the home given, what the tests
// found, the settings planned, the stage, what the guarded part changed (and how to put it
// back), and what the result and the person's view report.
struct Run {
  std::string source;
  std::string home;
  std::string profile;
  platform::Environment env;
  Places places;
  bool same = false;    // the program folder is its own package: reconnected in place
  std::string marker;   // the profile marker beside the program folder
  bool intact = false;  // the package's signed list holds
  Value old_marker;     // the marker found before this run (an empty object: none)
  std::string program;  // the program in the program folder
  std::string cmd;      // the program as one shell word
  Value connected = Value::array();
  Value missing = Value::array();
  std::vector<Planned> plan;
  std::optional<std::string> stage;  // none when reconnecting in place
  Undo undo;
  std::vector<std::string> command_lines;
  int hooks = 0;
  bool kept_new = false;     // the new bundle is kept beside the earlier one
  std::string launcher_now;  // the launcher text this run wrote
  Value previous;

  const std::string& folder() const { return places.program_folder; }
};

// Every path resolved, every place from the home given.
Run resolved(const std::string& source_given, const std::string& home_given, const std::string& profile_given,
             const std::optional<std::string>& target, Unsigned unsigned_ok) {
  Run run;
  run.source = platform::resolve_path(source_given).string();
  run.home = platform::resolve_path(home_given).string();
  run.profile = platform::resolve_path(profile_given).string();
  run.env = environment_for(run.home);
  if (unsigned_ok == Unsigned::allowed) keep_assistants_inside(run.env, run.home);
  run.places = places_for(run.env, target ? std::optional(platform::resolve_path(*target).string()) : std::nullopt);
  const Run& made = run;
  for (const std::string* path : {&made.source, &made.home, &made.profile, &made.folder(), &made.places.launcher}) {
    core::setup::refuse_odd_path(*path);
  }
  return run;
}

// The tests of the package and the program folder, which change nothing.
void check_package(Run& run, Unsigned unsigned_ok) {
  const std::string& folder = run.folder();
  run.same = folder == run.source;
  if (!run.same && (lies_inside(folder, run.source) || lies_inside(run.source, folder))) {
    refuse("Installation source and target overlap");
  }
  run.marker = marker_of(folder);
  if (lies_inside(run.profile, folder)) refuse("Profile must stay outside the program");
  const Value found = core::release::check(run.source);
  run.intact = found.string_at("state") != nullptr && *found.string_at("state") == "intact";
  if (!run.intact && unsigned_ok == Unsigned::refused) refuse(core::release::line(found));
  if (unsigned_ok == Unsigned::allowed && is_own_home(run.home)) refuse("Unsigned tests require an isolated home");
  check_manifest(run.source);
  if (stands(folder) && !stands(run.marker) && !core::bundle::metadata(folder)) {
    refuse("Unrelated installation directory");
  }
}

// The profile made where missing, the launcher's place checked, the program's command.
void check_profile_and_launcher(Run& run) {
  core::config::private_folder(fs::path(run.profile).parent_path().string());
  if (!stands(run.profile)) (void)platform::write_new_file(run.profile, "{}");  // false: made meanwhile, kept
  // A marker that is no regular file (a FIFO, a link to a device) tells nothing: the marker this
  // run writes takes its place.
  run.old_marker = vuziru::places::is_marker_file(run.marker) ? read_json(run.marker) : Value::object();
  const std::string* old_digest = run.old_marker.is_object() ? run.old_marker.string_at("launcher_sha256") : nullptr;
  const std::string& launcher = run.places.launcher;
  if (stands(launcher)) {
    const std::string bytes = platform::read_regular(launcher);
    if (!(old_digest && sha256_hex(bytes) == *old_digest) && !core::setup::_is_our_launcher(launcher) &&
        !is_own_launcher(launcher)) {
      refuse("Unrelated launcher");
    }
  }
  run.program = (fs::path(run.folder()) / std::string(PROGRAM)).string();
  run.cmd = core::config::quoted(run.program);
}

// The assistants to connect, those asked for but not found, and each one's settings planned;
// then the places they and the launcher are written to are checked writable.
void plan_assistants(Run& run, const std::optional<std::string>& assistant,
                     const std::optional<std::vector<std::string>>& among) {
  std::vector<std::string> notes;
  const std::vector<core::connect::Target> targets =
      core::connect::_targets(run.home, assistant, "en", &notes, run.env, among);
  for (const auto& t : targets) run.connected.push_back(t.key);
  for (const auto& a : core::connect::ASSISTANTS) {
    if (!core::connect::_takes(a.key, assistant, among)) continue;
    bool found_it = false;
    for (const auto& t : targets) found_it = found_it || t.key == a.key;
    if (!found_it) run.missing.push_back(std::string(a.title));
  }
  for (const auto& t : targets) {
    run.plan.push_back({t.key, t.path, t.raw, settings(t.data, t.key, run.cmd, t.path, run.places.launcher), t.data});
  }
  std::vector<bool> changes;
  for (const Planned& entry : run.plan) changes.push_back(entry.data.has_value());
  core::setup::refuse_unwritable(fs::path(run.places.launcher).parent_path().string(), targets, changes);
  core::connect::connections::preflight(run.home);
}

// The folder beside the program folder, and the private stage the package is copied into (none
// when reconnecting in place); the stage is held while the returned folder lives.
platform::OwnedFolder make_stage(Run& run) {
  platform::make_folders(fs::path(run.folder()).parent_path());
  platform::OwnedFolder stage_held;
  if (!run.same) {
    stage_held = platform::OwnedFolder(fs::path(run.folder()).parent_path(), STAGE_PREFIX);
    run.stage = stage_held.path().string();
  }
  return stage_held;
}

// What the undo must know before anything changes: the places and their former contents.
void arm_undo(Run& run) {
  Undo& undo = run.undo;
  undo.program_folder = run.folder();
  undo.launcher = run.places.launcher;
  undo.record = core::connect::connections::state_path(run.home);
  undo.home = run.home;
  undo.launcher_before = bytes_if_present(run.places.launcher);
  if (platform::entry_kind(run.places.launcher) == platform::EntryKind::link) {
    undo.launcher_link = platform::link_target(run.places.launcher);
  }
  undo.record_before = bytes_if_present(undo.record);
  undo.marker = run.marker;
  if (!run.same && !stands(run.folder()) && vuziru::places::is_marker_file(run.marker)) {
    try {
      undo.marker_before = bytes_if_present(run.marker);
    } catch (const platform::OsError&) {
      // unreadable: the failed run takes it away with its own
    }
  }
}

// A fresh install's marker goes first, before the kept bundle and the program folder: killed
// at any later point, the install leaves a program folder the uninstall knows as ours and the
// next install takes over. The launcher is not written yet, so the marker holds no digest.
void write_first_marker(Run& run) {
  if (stands(run.folder())) return;
  const std::string text = marker_text(run.profile, Value(), std::nullopt);
  platform::replace_file(run.marker, text, platform::Access::owner_only);
  run.undo.marker_written = text;
}

// The package copied into the stage, checked there, and put in the program folder's place.
void swap_in(Run& run) {
  const std::string& folder = run.folder();
  const std::string& stage = *run.stage;
  Undo& undo = run.undo;
  copy_tree(run.source, stage);
  platform::faults::point("setup.staged");
  if (run.intact && *core::release::check(stage).string_at("state") != "intact") {
    refuse("Staged copy failed signature verification");
  }
  write_first_marker(run);
  // The new bundle is kept beside the earlier one before the swap and takes its name once
  // all is in place, so that whatever the kill the program stands beside the bundle of its
  // own release, which repair takes. Keeping it may fail without failing the install.
  if (run.intact) {
    try {
      run.kept_new = core::release::keep_next(run.source, folder).has_value();
    } catch (const std::exception&) {
    }
  }
  const fs::path path = folder;
  const std::string previous_at =
      (path.parent_path() / (path.filename().string() + ".previous-" + random_hex8())).string();
  // One exchange puts the staged copy in place and the former program in the stage, so
  // that a kill never finds the folder empty (two renames left no program between them);
  // then the former program takes its ".previous-" name.
  if (stands(folder) && platform::exchange_paths(stage, folder)) {
    undo.backup = stage;
    undo.switched = true;
    platform::faults::point("setup.swapped");
    platform::rename_new(stage, previous_at);
    undo.backup = previous_at;
  } else {
    if (stands(folder)) {
      undo.backup = previous_at;
      platform::rename_file(folder, *undo.backup);
    }
    platform::rename_file(stage, folder);
    undo.switched = true;
  }
}

// The launcher, and for the person's install the short command linked to it.
void place_launcher_and_command(Run& run, const InstallView* view, std::string_view language) {
  const std::string& launcher = run.places.launcher;
  platform::make_folders(fs::path(launcher).parent_path());
  run.launcher_now = launcher_text(run.program);
  if (bytes_if_present(launcher) != run.undo.launcher_before) refuse("Launcher changed during installation");
  place_launcher(launcher, run.launcher_now);
  run.undo.launcher_written = run.launcher_now;
  if (view != nullptr) {
    // The hints write the command as `talvonix`: the link puts it on the PATH of a login
    // shell. Its failure is told and fails nothing.
    run.command_lines.push_back(core::connect::say(language, "command", {launcher}));
    run.undo.link_made = core::setup::_path_link(run.home, launcher, run.env, language, run.command_lines);
  }
}

// The settings planned again with the launcher in place, the installation record, and each
// assistant's settings file written.
void write_settings(Run& run, const std::optional<std::string>& assistant,
                    const std::optional<std::vector<std::string>>& among) {
  const std::string& home = run.home;
  Undo& undo = run.undo;
  for (Planned& entry : run.plan) {
    entry.data = settings(entry.old, entry.key, run.cmd, entry.path, run.places.launcher);
  }
  const std::vector<std::string> forms = typed(run.places.launcher);
  const core::connect::ShortName short_name = std::find(forms.begin(), forms.end(), SHORT) != forms.end()
                                                  ? core::connect::ShortName::yes
                                                  : core::connect::ShortName::no;
  core::connect::connections::enable(home, run.cmd, assistant, short_name, among);
  undo.record_written = bytes_if_present(undo.record);
  for (const Planned& entry : run.plan) {
    if (!entry.data) continue;
    if (entry.key == "claude") {
      core::connect::connections::remember(home, entry.path, entry.old, *entry.data);
      undo.record_written = bytes_if_present(undo.record);
    }
    if (!entry.raw) {
      core::connect::connections::note_created(home, entry.key, entry.path);
      undo.record_written = bytes_if_present(undo.record);
    }
    std::string text = core::connect::dump(*entry.data);
    if (entry.raw && !entry.raw->ends_with('\n')) {
      while (text.ends_with('\n')) text.pop_back();
    }
    (void)core::connect::put(entry.path, entry.raw, text, core::connect::copies_folder(home), entry.key + "-hybrid");
    undo.written.push_back({entry.path, entry.raw, text});
    ++run.hooks;
  }
}

// The profile marker, naming the former program folder (or, reconnecting in place, the one the
// marker named before).
void write_marker(Run& run) {
  if (run.undo.backup) {
    run.previous = *run.undo.backup;
  } else if (run.same && run.old_marker.is_object() && run.old_marker.find("previous") != nullptr) {
    run.previous = *run.old_marker.find("previous");
  }
  const std::string text = marker_text(run.profile, run.previous, run.launcher_now);
  platform::replace_file(run.marker, text, platform::Access::owner_only);
  if (run.undo.marker_written) run.undo.marker_written = text;
}

// The older ".previous-" copies beside the program folder taken away, all but `previous`.
// Clearing them may fail without failing the install.
void clear_older_copies(const std::string& folder, const Value& previous) {
  try {
    const fs::path path = folder;
    const std::string stem = path.filename().string() + ".previous-";
    const platform::DirListing siblings = platform::list_folder(path.parent_path());
    for (const platform::DirEntry& sibling : siblings.entries) {
      const std::string at = (path.parent_path() / sibling.name).string();
      if (!sibling.name.starts_with(stem) || sibling.kind != platform::FileKind::folder) continue;
      if (previous.is_string() && previous.as_string() == at) continue;
      try {
        core::release::remove_tree(at);
      } catch (const platform::OsError&) {
        // an old copy that stays is no failure of the install
      }
    }
  } catch (const platform::OsError&) {
  }
}

// Every step that changes something, under the undo: a failure puts back what the run changed,
// and throws the failure again (with the failures of the undo, when some step of it failed).
void install_or_undo(Run& run, const InstallView* view, std::string_view language,
                     const std::optional<std::string>& assistant,
                     const std::optional<std::vector<std::string>>& among) {
  const std::string& folder = run.folder();
  const auto remove_stage = [&] {
    if (run.stage && stands(*run.stage)) core::release::remove_tree(*run.stage);
  };
  try {
    if (!run.same) swap_in(run);
    probe(run.program, run.env);
    // The launcher and the short command go before the settings are planned again, as the free
    // road does: whether the short word reaches the launcher, and so whether Claude Code gets
    // its rules, can be told only once both stand (planned before, the first install wrote
    // none, and the next one rewrote the file).
    place_launcher_and_command(run, view, language);
    write_settings(run, assistant, among);
    write_marker(run);
    clear_older_copies(folder, run.previous);
    remove_dead_stages(folder);
    core::setup::sweep_leftovers(folder, run.places.launcher);
  } catch (const std::exception& failure) {
    const std::vector<std::string> failures = run.undo.run();
    remove_stage();
    // The earlier program is back in place, beside its own bundle.
    if (run.kept_new) core::release::drop_next(folder);
    if (failures.empty()) throw;
    std::string text = told(failure) + "; undoing it also failed:";
    for (const std::string& f : failures) text += " " + f + ";";
    text.pop_back();
    throw std::runtime_error(text);
  }
  remove_stage();
  if (run.kept_new) {
    try {
      core::release::take_next(folder);
    } catch (const std::exception&) {
      // the bundle of the earlier release stays, and repair still finds this one's beside it
    }
  }
}

// The person's view: the short command's lines, and what Codex tells of our hooks.
void tell_view(Run& run, InstallView& view, std::string_view language) {
  view.command_lines = std::move(run.command_lines);
  // Codex lists new hooks as untrusted and skips them without a word: ask it, once the
  // hooks are in place, so the person learns what Codex still needs.
  for (const Planned& entry : run.plan) {
    if (entry.key != "codex") continue;
    const core::connect::CodexOutcome outcome =
        core::connect::codex_connection(run.home, entry.path, run.cmd, run.env, language, view.lines);
    view.needs_trust = outcome.needs_trust || view.needs_trust;
  }
}

// The setup result, its keys in the order the header gives.
Value result_of(Run& run) {
  base::json::Object result;
  result.set("installed", run.folder());
  result.set("launcher", run.places.launcher);
  result.set("previous", run.undo.backup ? Value(*run.undo.backup) : Value());
  result.set("profile", run.profile);
  result.set("hooks", run.hooks);
  result.set("signed", run.intact);
  result.set("assistants", std::move(run.connected));
  result.set("missing", std::move(run.missing));
  result.set("reconnected", run.same);
  return Value(std::move(result));
}

}  // namespace

Value setup(const std::string& source_given, const std::string& home_given, const std::string& profile_given,
            const std::optional<std::string>& target, Unsigned unsigned_ok, const std::optional<std::string>& assistant,
            InstallView* view, std::string_view language, const std::optional<std::vector<std::string>>& among) {
  load();
  Run run = resolved(source_given, home_given, profile_given, target, unsigned_ok);
  // One setup run at a time, the free install and uninstall included, from before the first look.
  const core::connect::connections::SetupHold held = core::connect::connections::hold_setup(run.home);
  check_package(run, unsigned_ok);
  // The profile, the launcher, the assistants; then the folders the swap needs.
  check_profile_and_launcher(run);
  plan_assistants(run, assistant, among);
  const platform::OwnedFolder stage_held = make_stage(run);
  arm_undo(run);
  install_or_undo(run, view, language, assistant, among);
  if (view != nullptr) tell_view(run, *view, language);
  return result_of(run);
}

}  // namespace vuziru::setup
