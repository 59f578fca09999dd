#include "vuziru/setup/uninstall.hpp"

#include <filesystem>

#include "base/text_utf8.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/notices.hpp"
#include "core/release/tree.hpp"
#include "core/setup/launchers.hpp"
#include "core/setup/placement.hpp"
#include "core/setup/uninstall_road.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/temp_beside.hpp"
#include "platform/tree_ops.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/setup_places.hpp"
#include "vuziru/setup/staged_setup.hpp"

namespace vuziru::setup {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

void remove_empty(const std::string& folder) {
  try {
    platform::remove_empty_folder(folder);
  } catch (const platform::OsError&) {
    // not empty, or gone: it stays as it is
  }
}

// The staged setup's leftovers beside the program folder: "<name>.previous-*", then
// "<name>.failed-*", folders only, never a link.
void remove_leftovers(const std::string& program_folder) {
  const fs::path folder = program_folder;
  const platform::DirListing siblings = platform::list_folder(folder.parent_path());
  for (const char* kind : {".previous-", ".failed-"}) {
    const std::string stem = folder.filename().string() + kind;
    for (const platform::DirEntry& sibling : siblings.entries) {
      if (!sibling.name.starts_with(stem) || sibling.kind != platform::FileKind::folder) continue;
      try {
        core::release::remove_tree((folder.parent_path() / sibling.name).string());
      } catch (const platform::OsError&) {
      }
    }
  }
}

// Takes one PATH block out of the shell profile while the launcher is gone; a profile that
// cannot be read, decoded or written is left alone.
bool take_path_block(const std::string& shell_profile) {
  try {
    const auto file = platform::read_with_mode(shell_profile);
    if (!file) return false;
    (void)base::text::decode_utf8(file->bytes, base::text::Errors::strict);
    std::string text = file->bytes;
    const std::string with_line = "\n" + std::string(PATH_BLOCK);
    if (const auto at = text.find(with_line); at != std::string::npos) {
      text.erase(at, with_line.size());
    } else if (const auto alone = text.find(PATH_BLOCK); alone != std::string::npos) {
      text.erase(alone, PATH_BLOCK.size());
    } else {
      return false;
    }
    write_back(shell_profile, text, file->mode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Value remove(const std::string& home_given, const std::optional<std::string>& assistant, std::string_view language,
             std::vector<std::string>* lines) {
  load();
  const std::string home = platform::resolve_path(home_given).string();
  const platform::Environment env = environment_for(home);
  const Places places = places_for(env);
  const std::string memory = (fs::path(home) / ".talvonix").string();
  // Held until the end, as the free uninstall does: no hook writes back what goes here, and
  // no install runs meanwhile.
  const core::connect::connections::SetupHold held = core::connect::connections::hold_setup(home);
  // The record is written at the end: it must be, before the first settings file changes.
  core::connect::connections::preflight(home);
  const Value record = core::connect::connections::read(home).document;

  Value assistants = Value::array();
  Value kept = Value::array();
  Value program;
  Value launcher;
  Value path_line;
  const std::vector<core::connect::Target> targets = core::connect::_targets(home, assistant, "en", nullptr, env);
  // Every file is cleaned, and checked writable and the person's own, before the first write:
  // a removal stopped halfway would leave one assistant connected and the record behind it.
  std::vector<Value> cleaned;
  std::vector<bool> changes;
  for (const auto& t : targets) {
    Value next = core::connect::without(t.data, t.key);
    if (t.key == "claude") next = core::connect::connections::restore(home, t.path, next);
    changes.push_back(!(next == t.data));
    cleaned.push_back(std::move(next));
  }
  core::connect::refuse_unwritable_settings(targets, changes);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!changes[i]) continue;
    const auto& t = targets[i];
    const Value& next = cleaned[i];
    std::string text = core::connect::dump(next);
    if (t.raw && !t.raw->ends_with('\n')) {
      while (text.ends_with('\n')) text.pop_back();
    }
    // A file that our install created and that holds nothing now goes, as it was before.
    const bool is_ours_alone = t.raw && next.is_object() && next.as_object().empty() &&
                               core::connect::connections::was_created(record, t.key, t.path);
    const auto copy =
        is_ours_alone ? std::optional<std::string>(core::connect::take_away(
                            t.path, *t.raw, text, core::connect::copies_folder(home), t.key + "-hybrid"))
                      : core::connect::put(t.path, t.raw, text, core::connect::copies_folder(home), t.key + "-hybrid");
    assistants.push_back(t.key);
    if (copy) kept.push_back(*copy);
  }
  core::setup::drop_record_temps(home);
  core::connect::connections::disable(home, assistant);

  // The launcher's own text makes it ours too: with the program folder deleted, the marker
  // beside it went as well, and the launcher would stay for good. Something at the marker's
  // name that is no regular file (a FIFO, a link to /dev/zero) counts as no marker, and goes
  // with the rest: read, it stopped the removal halfway, after the hooks had gone.
  const bool has_marker = vuziru::places::is_marker_file(places.marker);
  const bool is_stray_marker = !has_marker && platform::entry_kind(places.marker) != platform::EntryKind::missing &&
                               platform::entry_kind(places.marker) != platform::EntryKind::folder;
  if (!assistant && (has_marker || is_own_launcher(places.launcher))) {
    const Value marker = has_marker ? read_json(places.marker) : Value::object();
    const std::string* digest = marker.is_object() ? marker.string_at("launcher_sha256") : nullptr;
    const bool own = platform::entry_kind(places.launcher) == platform::EntryKind::regular &&
                     ((digest != nullptr && sha256_hex(platform::read_file(places.launcher)) == *digest) ||
                      is_own_launcher(places.launcher));
    if (own) {
      platform::remove_file(places.launcher);
      launcher = places.launcher;
    }
    std::vector<std::string> link_lines;
    (void)core::setup::_remove_path_link(home, places.launcher, language, link_lines);
    if (lines != nullptr) lines->insert(lines->end(), link_lines.begin(), link_lines.end());
    core::release::remove_tree(core::release::saved_folder(places.program_folder));
    remove_leftovers(places.program_folder);
    // The free edition's notices, which a free install put beside the same program folder.
    (void)core::release::remove_notices(fs::path(places.program_folder).parent_path().string());
    // The folder is named as removed only when it stood: a person may have deleted it by hand.
    if (has_marker || platform::file_kind(places.program_folder) != platform::FileKind::missing)
      program = places.program_folder;
    core::release::remove_tree(places.program_folder);
    if (has_marker || is_stray_marker) platform::remove_file(places.marker);
    if (platform::file_kind(places.launcher) == platform::FileKind::missing &&
        take_path_block((fs::path(home) / ".zprofile").string())) {
      path_line = (fs::path(home) / ".zprofile").string();
    }
  }
  if (!assistant) {
    // What killed setups left (their stages, the temporary files of the launcher, the marker
    // and the notices) goes whether a program stands or not: a fresh install killed before
    // its launcher and marker left nothing else. Then the folders it emptied.
    remove_dead_stages(places.program_folder, fs::path(places.launcher).parent_path().string());
    core::setup::sweep_leftovers(places.program_folder, places.launcher);
    remove_empty(fs::path(places.launcher).parent_path().string());
    remove_empty(fs::path(places.program_folder).parent_path().string());
    remove_empty(places.base);
  }

  base::json::Object result;
  result.set("assistants", std::move(assistants));
  result.set("kept", std::move(kept));
  result.set("program", std::move(program));
  result.set("launcher", std::move(launcher));
  result.set("path_line", std::move(path_line));
  result.set("memory", platform::is_folder(memory) ? Value(memory) : Value());
  return Value(std::move(result));
}

}  // namespace vuziru::setup
