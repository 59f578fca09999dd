#include "core/connect/connections_record.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"

namespace core::connect::connections {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
using connect::InstallError;

[[noreturn]] void shape(const std::string& home, std::string_view place, std::string_view what) {
  throw InstallError("shape", {state_path(home), std::string(place), std::string(what)});
}

void check_installation(const std::string& home, const Value& record) {
  auto refuse = [&] { shape(home, "installation", "an Talvonix installation record"); };
  const Value* version = record.find("version");
  if (version == nullptr || !version->is_number() || version->as_number() != 1.0) refuse();
  const Value* launcher = record.find("launcher");
  if (launcher == nullptr || !launcher->is_string()) refuse();
  const Value* short_name = record.find("short");
  if (short_name != nullptr && !short_name->is_bool()) refuse();
  const Array* assistants = record.array_at("assistants");
  if (assistants == nullptr) refuse();
  for (const Value& name : *assistants) {
    if (!name.is_string() || (name.as_string() != "claude" && name.as_string() != "codex")) refuse();
  }
}

void check_retention(const std::string& home, const Value& record) {
  const Value* retention = record.find("retention");
  if (retention == nullptr || retention->is_null()) return;
  auto refuse = [&] { shape(home, "retention", "a retention receipt"); };
  if (!retention->is_object() || retention->as_object().size() != 3) refuse();
  const Value* path = retention->find("path");
  const Value* present = retention->find("present");
  const Value* value = retention->find("value");
  if (path == nullptr || present == nullptr || value == nullptr) refuse();
  if (!path->is_string() || !present->is_bool()) refuse();
  if (present->as_bool() && !valid_days(*value)) refuse();
}

void remove_if_there(const std::string& path) {
  try {
    platform::remove_file(path);
  } catch (const platform::OsError& e) {
    if (!platform::is_missing(e)) throw;
  }
}

// The value the bytes of a record hold, read plainly; none when they hold no JSON.
std::optional<Value> plainly(const std::string& raw) {
  std::string_view text = raw;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  try {
    return base::json::parse(base::text::decode_utf8(text, base::text::Errors::strict));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string state_path(const std::string& home) { return home + "/.talvonix/" + std::string(STATE); }

std::string lock_path(const std::string& home) { return state_path(home) + ".lock"; }

namespace {

platform::UniqueFd lock_record(const std::string& home, platform::Wait wait) {
  const std::string path = lock_path(home);
  try {
    return platform::open_and_lock(path, wait, platform::Access::owner_only);
  } catch (const platform::OsError& e) {
    if (e.call() != "open" || (e.errnum() != EACCES && e.errnum() != EPERM)) throw;
  }
  // A run as another user (root with HOME kept) left a lock file that we cannot open. The file
  // holds nothing: where its folder lets us, a new one of ours takes its place; a run of that
  // user still holding the old one is no longer kept out, which is the lesser harm than a
  // home where every command stops.
  if (!platform::can_write_into(base::path_text::dirname(path))) throw InstallError("lock-foreign", {path});
  platform::replace_file(path, "", platform::Access::owner_only);
  try {
    return platform::open_and_lock(path, wait, platform::Access::owner_only);
  } catch (const platform::OsError& e) {
    if (e.call() != "open" || (e.errnum() != EACCES && e.errnum() != EPERM)) throw;
    throw InstallError("lock-foreign", {path});
  }
}

// The home whose setup lock this process holds through a SetupHold, empty while none: a
// setup run inside one that holds it (the hybrid's update installs in its own process) goes
// on under that hold, which a second open of the lock file would wait for for ever.
std::mutex g_holding_mutex;
std::string g_holding;

}  // namespace

platform::UniqueFd hold(const std::string& home, platform::Wait wait) {
  if (platform::file_kind(state_path(home)) != platform::FileKind::regular) return {};
  // A record that the road refuses is refused before anything, the lock file included, is made.
  (void)read(home);
  platform::UniqueFd held;
  try {
    held = lock_record(home, wait);
  } catch (const platform::OsError& e) {
    // The uninstall took the folder away between our look and the open: nothing is installed.
    if (platform::is_missing(e)) return {};
    throw;
  }
  if (!held.is_open()) return held;
  if (platform::file_kind(state_path(home)) != platform::FileKind::regular) {
    // The uninstall removed the record (and its lock file) while we waited; the lock file we
    // made anew would be all that is left of the installation. Only a holder removes it.
    remove_if_there(lock_path(home));
    return {};
  }
  return held;
}

SetupHold::SetupHold(std::string home, platform::UniqueFd held) : m_home(std::move(home)), m_held(std::move(held)) {
  const std::lock_guard guard(g_holding_mutex);
  g_holding = platform::resolve_path(m_home).string();
}

SetupHold SetupHold::lent() {
  SetupHold hold;
  hold.m_lent = true;
  return hold;
}

SetupHold::~SetupHold() {
  if (!m_held.is_open()) return;
  {
    const std::lock_guard guard(g_holding_mutex);
    g_holding.clear();
  }
  try {
    if (platform::file_kind(state_path(m_home)) != platform::FileKind::missing) return;
    remove_if_there(lock_path(m_home));
    platform::remove_empty_folder(m_home + "/.talvonix");
  } catch (const std::exception&) {
    // something else of the program's is still there: it stays as it is
  }
}

SetupHold hold_setup(const std::string& home) {
  {
    const std::lock_guard guard(g_holding_mutex);
    if (!g_holding.empty() && g_holding == platform::resolve_path(home).string()) return {};
  }
  // The update's worker holds the lock while the bundle it runs installs itself: that install
  // goes on under its parent's hold, which is still there.
  if (const std::optional<std::string> lender = platform::get_env(std::string(LOCK_LENDER))) {
    if (*lender == std::to_string(platform::parent_process_id()) && platform::is_held(lock_path(home)))
      return SetupHold::lent();
  }
  // A record that the run refuses is refused before anything, the lock file included, is made.
  (void)read(home);
  for (;;) {
    config::private_folder(base::path_text::dirname(lock_path(home)));
    try {
      return SetupHold(home, lock_record(home, platform::Wait::yes));
    } catch (const platform::OsError& e) {
      // The uninstall we waited for removed the lock file and the emptied home folder as it
      // let go: the folder is made anew and the lock taken there.
      if (!platform::is_missing(e)) throw;
    }
  }
}

connect::ReadFile read(const std::string& home) {
  connect::ReadFile file = connect::read(state_path(home));
  if (file.raw) {
    check_installation(home, file.document);
    check_retention(home, file.document);
  }
  return file;
}

void write(const std::string& home, const std::optional<std::string>& raw, const Value& record) {
  if (raw) {
    const std::optional<Value> stored = plainly(*raw);
    if (stored && *stored == record) return;
  }
  const std::string path = state_path(home);
  const std::string folder = base::path_text::dirname(path);
  config::private_folder(folder);
  platform::TempBeside temp(folder, STATE);
  temp.write_synced(connect::dump(record));
  if (connect::read(path).raw != raw) throw InstallError("changed", {path});
  temp.move_over(path);
  // The record tells what was connected; a power cut must not take the rename back.
  platform::sync_folder(folder);
}

void preflight(const std::string& home) {
  (void)read(home);
  std::string nearest = base::path_text::dirname(platform::resolve_path(state_path(home)).string());
  while (!platform::is_folder(nearest)) {
    const std::string parent = base::path_text::dirname(nearest);
    if (parent == nearest) break;
    nearest = parent;
  }
  if (!platform::can_write_into(nearest)) throw InstallError("no-write-settings", {state_path(home)});
  // The record, the folder it lies in and the dated copies beside it stay the person's: written
  // by another user (root with the person's HOME), every later command of theirs stops on them.
  connect::refuse_other_owner(state_path(home));
  connect::refuse_other_owner(connect::copies_folder(home));
}

connect::ShortName written_short(const std::string& home, std::string_view cmd) noexcept {
  try {
    const Value record = read(home).document;
    const std::string* launcher = record.string_at("launcher");
    const Value* short_value = record.find("short");
    if (launcher != nullptr && *launcher == cmd && short_value != nullptr && short_value->is_bool() &&
        short_value->as_bool()) {
      return connect::ShortName::yes;
    }
  } catch (const std::exception&) {
    // no record to go by: judged as written without the bare name's rules
  }
  return connect::ShortName::no;
}

void enable(const std::string& home, const std::string& cmd, std::optional<std::string_view> named,
            connect::ShortName short_name, const std::optional<std::vector<std::string>>& among) {
  connect::ReadFile file = read(home);
  Value record = file.document;
  std::set<std::string> wanted;
  if (named && !named->empty()) {
    wanted.emplace(*named);
  } else if (among) {
    wanted.insert(among->begin(), among->end());
  } else {
    wanted = {"claude", "codex"};
  }
  if (const Array* assistants = record.array_at("assistants")) {
    for (const Value& name : *assistants) {
      if (name.is_string()) wanted.insert(name.as_string());
    }
  }
  Object& members = record.as_object();
  members.set("version", 1);
  members.set("launcher", cmd);
  members.set("short", short_name == connect::ShortName::yes);
  members.set("assistants", Array(wanted.begin(), wanted.end()));
  write(home, file.raw, record);
}

std::optional<std::vector<std::string>> recorded_assistants(const std::string& home) {
  const connect::ReadFile file = read(home);
  const Array* assistants = file.document.array_at("assistants");
  if (assistants == nullptr) return std::nullopt;
  std::set<std::string> names;
  for (const Value& name : *assistants) names.insert(name.as_string());
  return std::vector<std::string>(names.begin(), names.end());
}

void disable(const std::string& home, std::optional<std::string_view> named) {
  connect::ReadFile file = read(home);
  if (!file.raw) return;
  if (!named) {
    platform::remove_file(state_path(home));
    // The lock file stays: the uninstall holds it to its end, which removes it (SetupHold).
    // Removed here, the next install made a new one, took it at once and ran beside the rest
    // of the removal.
    try {
      platform::remove_empty_folder(home + "/.talvonix");
    } catch (const platform::OsError&) {
      // something else of the program's is still in it: the folder stays
    }
    return;
  }
  Value record = file.document;
  if (Array* assistants = record.find("assistants") ? &record.find("assistants")->as_array() : nullptr) {
    std::erase_if(*assistants, [&](const Value& name) { return name.is_string() && name.as_string() == *named; });
  }
  if (*named == "claude") record.as_object().erase("retention");
  if (Value* created = record.find("created"); created != nullptr && created->is_object()) {
    created->as_object().erase(*named);
    if (created->as_object().empty()) record.as_object().erase("created");
  }
  write(home, file.raw, record);
}

void note_created(const std::string& home, std::string_view assistant, const std::string& path) {
  connect::ReadFile file = read(home);
  if (!file.raw) throw InstallError("changed", {state_path(home)});
  Value record = file.document;
  const std::string resolved = platform::resolve_path(path).string();
  if (was_created(record, assistant, path)) return;
  Object& members = record.as_object();
  if (!members.contains("created") || !members.find("created")->is_object()) members.set("created", Object());
  Object& created = members.find("created")->as_object();
  if (!created.contains(assistant) || !created.find(assistant)->is_array())
    created.set(std::string(assistant), Array());
  created.find(assistant)->as_array().push_back(resolved);
  write(home, file.raw, record);
}

bool was_created(const Value& record, std::string_view assistant, const std::string& path) {
  const Value* created = record.find("created");
  if (created == nullptr || !created->is_object()) return false;
  const Array* paths = created->array_at(assistant);
  if (paths == nullptr) return false;
  const std::string resolved = platform::resolve_path(path).string();
  return std::any_of(paths->begin(), paths->end(),
                     [&](const Value& noted) { return noted.is_string() && noted.as_string() == resolved; });
}

bool valid_days(const Value& value) {
  if (value.is_int()) return value.as_number() >= 1;
  if (value.is_float()) {
    const double days = value.as_float();
    return std::isfinite(days) && days >= 1 && std::floor(days) == days;
  }
  return false;
}

}  // namespace core::connect::connections
