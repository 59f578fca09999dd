#include "vuziru/setup/vuziru_updates.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <stdexcept>

#include "account/cipher/cipher.hpp"
#include "base/path_text.hpp"
#include "base/uuid.hpp"
#include "core/bundle/native.hpp"
#include "core/connect/record.hpp"
#include "core/release/integrity.hpp"
#include "core/release/tree.hpp"
#include "core/update/check.hpp"
#include "core/update/command.hpp"
#include "core/update/requests.hpp"
#include "core/update/unpack.hpp"
#include "core/update/updates.hpp"
#include "core/update/worker.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/entry_status.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/launcher_words.hpp"
#include "vuziru/setup/setup_places.hpp"
#include "vuziru/setup/staged_setup.hpp"

#ifndef TALVONIX_ACCOUNT_HOST
#error "TALVONIX_ACCOUNT_HOST must be defined by the build"
#endif

namespace vuziru::setup::vuziru_updates {

namespace {

namespace path_text = base::path_text;
namespace update = core::update;
using base::json::Value;

// The account site as the update channel stores it, for the free edition's configure line.
constexpr std::string_view SITE = "https://" TALVONIX_ACCOUNT_HOST;

std::atomic<bool> g_in_worker = false;

// The program folder a check works on when its caller names none: the running program's,
// unless a worker hand-over named another.
std::mutex g_current_mutex;
std::optional<std::string> g_current;

std::string current() {
  std::lock_guard lock(g_current_mutex);
  return g_current ? *g_current : vuziru::places::root();
}

// The process id of a hand-over, written in decimal by the check that started the worker.
int process_id_of(const std::string& word) {
  int pid = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), pid);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) {
    throw base::ValueError("invalid literal for int() with base 10: '" + word + "'");
  }
  return pid;
}

// The lock a worker holds for its whole life on the file beside its own copy,
// vuziru-workers/<name>.lock: a sweep removes only the copies whose lock it can take. Released
// when the process ends.
platform::UniqueFd g_own_copy_lock;

constexpr std::string_view LOCK_SUFFIX = ".lock";
constexpr std::string_view TAKING_SUFFIX = ".taking";

// Whether `name` is a worker copy's folder name: 32 lower-case hexadecimal digits.
bool is_copy_name(std::string_view name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Takes the lock of the worker copy `running` when it lies under vuziru-workers. The lock file
// comes into place already locked (made under another name, locked, then renamed), so a sweep
// never finds it there and free while this worker lives.
void hold_own_copy(const std::string& running) {
  if (path_text::basename(path_text::dirname(running)) != WORKERS || !is_copy_name(path_text::basename(running))) {
    return;
  }
  const std::string taking = running + std::string(TAKING_SUFFIX);
  platform::UniqueFd held = platform::open_lock_file(taking, platform::Access::owner_only, platform::Links::no_follow);
  if (!platform::try_lock(held.get())) return;  // another worker of this copy has it
  platform::rename_file(taking, running + std::string(LOCK_SUFFIX));
  g_own_copy_lock = std::move(held);
}

void remove_if_there(const std::string& path) {
  try {
    platform::remove_file(path);
  } catch (const platform::OsError& e) {
    if (e.errnum() != ENOENT) throw;
  }
}

// Whether the entry at `path` was last changed longer ago than a worker takes to start.
bool is_older_than_a_start(const std::string& path) {
  try {
    const std::int64_t age_ns = platform::wall_ns() - platform::entry_status(path).mtime_ns;
    return age_ns > update::ABANDONED_AFTER_S * 1'000'000'000;
  } catch (const platform::OsError&) {
    return false;
  }
}

// The hand-over of an own worker copy, `--hybrid-worker FOLDER PID <words>`: FOLDER becomes the
// program folder and this process a worker, which runs only from another, intact copy of the
// program and only once the asking process PID has ended, as that one holds the update lock
// until its command ends. Gives the words after PID.
std::vector<std::string> take_over(const std::vector<std::string>& words) {
  if (words.size() < 3) throw std::out_of_range("list index out of range");
  const std::string program = platform::resolve_path(words[1]).string();
  const int asking = process_id_of(words[2]);
  {
    std::lock_guard lock(g_current_mutex);
    g_current = program;
  }
  g_in_worker = true;
  const std::string running = platform::resolve_path(vuziru::places::root()).string();
  if (program == running || base::json::string_or_empty(core::release::check(running), "state") != "intact") {
    throw base::ValueError("Worker must be a separate signed package");
  }
  hold_own_copy(running);
  // A process that has gone already, or that cannot be looked at, is not waited for.
  if (platform::wait_for_exit(asking, update::PARENT_WAIT_S * 1000) == platform::ProcessWait::not_ended) {
    throw std::runtime_error("Updater parent did not exit");
  }
  return {words.begin() + 3, words.end()};
}

// The 32 lower-case hex digits of a new random (version 4) UUID.
std::string worker_name() {
  std::string name = base::uuid::version4(account::cipher::random_bytes(16)).text();
  std::erase(name, '-');
  return name;
}

// Hands the installation of `offered` to a worker copy of the program folder `program`, in
// vuziru-workers/<worker_name()> of the updates folder, started detached with the hand-over
// words and this process's id; it installs once this process has ended. The copy stays, also
// one that fails its check.
Value start_worker(const core::config::Config& cfg, const std::string& program, const std::string& offered) {
  const std::string workers = path_text::join(update::folder(cfg), WORKERS);
  platform::make_folders(workers, platform::Access::owner_only);
  const std::string copy = path_text::join(workers, worker_name());
  platform::copy_tree(program, copy);
  if (base::json::string_or_empty(core::release::check(copy), "state") != "intact") {
    throw base::ValueError("Worker copy failed integrity check");
  }
  (void)platform::spawn_detached({path_text::join(copy, ENTRY), "update", std::string(HANDOVER), program,
                                  std::to_string(platform::process_id()), "install"});
  Value out = update::state_record("scheduled");
  out.set("release", offered);
  out.set("next", said() + " update status");
  return out;
}

std::string edition_of(const Value& candidate) {
  const std::string* edition = candidate.string_at("edition");
  return edition == nullptr ? std::string("pro") : *edition;
}

bool is_free_edition(const std::string& program) {
  try {
    return base::json::string_or_empty(metadata(program), "edition") == "free";
  } catch (const platform::OsError&) {
  } catch (const base::ValueError&) {
  } catch (const update::KeyError&) {
  }
  return false;
}

std::string profile_of(const std::string& program) {
  const Value marker = setup_client::read_json(setup_client::marker_of(program));
  const Value* profile = marker.find("profile");
  if (profile == nullptr) throw update::KeyError("profile");
  if (!profile->is_string()) throw base::ValueError("the profile marker names no profile");
  return profile->as_string();
}

}  // namespace

bool worker(const std::vector<std::string>& args) {
  constexpr std::string_view WORD = "--worker";
  for (const std::string& arg : args) {
    if (arg.size() > 2 && WORD.starts_with(arg)) return true;
  }
  return false;
}

std::string said() {
  try {
    return setup_client::command();
  } catch (const std::exception&) {
    return "talvonix";
  }
}

Value metadata(const std::string& root) {
  const Value candidate = setup_client::read_json(path_text::join(root, CANDIDATE));
  if (base::json::string_or_empty(candidate, "architecture") != "vuziru" ||
      base::json::string_or_empty(candidate, "platform") != update::target()) {
    throw base::ValueError("Wrong hybrid package platform");
  }
  const Value* release = candidate.find("release");
  if (release == nullptr) throw update::KeyError("release");
  (void)update::version(*release);
  return candidate;
}

Value schedule(const core::config::Config& cfg, std::string_view action) {
  Value scheduled;
  {
    const core::bundle::ScopedEntryName entry{std::string(ENTRY)};
    scheduled = update::windows_schedule(cfg, action);
  }
  Value out = Value::object();
  for (const auto& [key, value] : scheduled.as_object())
    out.set(key, key == "next" ? Value(said() + " update status") : value);
  if (!out.find("next")) out.set("next", said() + " update status");
  return out;
}

void sweep_workers(const core::config::Config& cfg) {
  const std::string workers = path_text::join(update::folder(cfg), WORKERS);
  const platform::DirListing listing = platform::list_folder(workers, platform::Links::no_follow);
  if (listing.error) return;  // none yet, or not to be looked at: nothing to remove
  const std::string running = platform::resolve_path(vuziru::places::root()).string();
  for (const platform::DirEntry& entry : listing.entries) {
    std::string_view name = entry.name;
    const bool is_folder = entry.kind == platform::FileKind::folder;
    if (!is_folder) {
      if (name.ends_with(LOCK_SUFFIX)) {
        name.remove_suffix(LOCK_SUFFIX.size());
      } else if (name.ends_with(TAKING_SUFFIX)) {
        name.remove_suffix(TAKING_SUFFIX.size());
      } else {
        continue;
      }
    }
    if (!is_copy_name(name)) continue;
    const std::string copy = path_text::join(workers, name);
    const std::string lock = copy + std::string(LOCK_SUFFIX);
    if (copy == running) continue;
    try {
      // A copy whose worker never took its lock is left for the time a worker takes to start.
      if (is_folder && platform::file_kind(lock, platform::Links::no_follow) != platform::FileKind::regular &&
          !is_older_than_a_start(copy)) {
        continue;
      }
      if (!is_folder && platform::file_kind(copy, platform::Links::no_follow) != platform::FileKind::missing) {
        continue;  // a lock file beside its copy: that copy's own turn decides
      }
      const platform::UniqueFd held = platform::open_and_lock(lock, platform::Wait::no, platform::Access::owner_only);
      if (!held.is_open()) continue;  // its worker runs
      if (is_folder) core::release::remove_tree(copy);
      remove_if_there(copy + std::string(TAKING_SUFFIX));
      remove_if_there(lock);
    } catch (const platform::OsError&) {
      // best effort: what stays is tried again at the next check
    }
  }
}

Value check(const core::config::Config& cfg, bool apply, bool automatic, const std::optional<std::string>& root) {
  sweep_workers(cfg);
  const std::string program = root && !root->empty() ? *root : current();
  const Value channel = update::read(cfg, update::ACCOUNT);
  if (!base::json::truthy(channel)) {
    Value out = update::state_record("not-connected");
    out.set("next", is_free_edition(program) ? said() + " update configure --server " + std::string(SITE) + " --free"
                                             : std::string("Use the installation command from your account."));
    return out;
  }
  const std::string* mode = channel.string_at("mode");
  if (automatic && mode != nullptr && *mode == "off") return update::state_record("off");
  const Value installed = metadata(program);
  const std::string edition = edition_of(installed);
  const Value answer = update::latest(channel, edition);
  if (base::json::string_or_empty(answer, "edition") != edition ||
      base::json::string_or_empty(answer, "platform") != update::target()) {
    throw base::ValueError("Wrong update target");
  }
  const Value* offered = answer.find("release");
  if (!(update::version(offered == nullptr ? Value() : *offered) > update::version(*installed.find("release")))) {
    Value out = update::state_record("current");
    out.set("release", *installed.find("release"));
    return out;
  }
  const std::string offered_text = offered->as_string();
  if (!update::may_install(channel, apply, automatic)) {
    Value out = update::state_record("available");
    out.set("release", offered_text);
    out.set("next", said() + " update install");
    return out;
  }
  if (base::json::string_or_empty(core::release::check(program), "state") != "intact") {
    throw base::ValueError("Restore the signed installed program before updating");
  }
  const std::string profile = profile_of(program);
  if (!g_in_worker) return start_worker(cfg, program, offered_text);

  const std::string home = core::config::_home(platform::env_snapshot());
  const update::Workspace work(cfg);
  const std::string package = path_text::join(work.path(), "download");
  update::download(channel, answer, package);
  const std::string folder = update::unpack(package, path_text::join(work.path(), "unpacked"));
  const Value found = core::release::check(folder);
  const Value candidate = metadata(folder);
  if (base::json::string_or_empty(found, "state") != "intact" ||
      base::json::string_or_empty(found, "release") != offered_text ||
      base::json::string_or_empty(candidate, "release") != offered_text || edition_of(candidate) != edition) {
    throw base::ValueError("Invalid signed update");
  }
  // From here on one setup run at a time: the release installed now is read under the lock,
  // and one as new as the offer or newer that a person put in meanwhile stays.
  const core::connect::connections::SetupHold held = core::connect::connections::hold_setup(home);
  const Value now = metadata(program);
  if (const Value* now_release = now.find("release");
      now_release != nullptr && !(update::version(*offered) > update::version(*now_release))) {
    Value out = update::state_record("current");
    out.set("release", *now_release);
    return out;
  }
  // The assistants as the install that stands recorded them, read under the lock too.
  const std::optional<std::vector<std::string>> among = core::connect::connections::recorded_assistants(home);
  const Value done = setup_client::setup(folder, home, profile, program, setup_client::Unsigned::refused, std::nullopt,
                                         nullptr, "en", among);
  if (base::json::string_or_empty(core::release::check(program), "state") != "intact") {
    throw std::runtime_error("Installed package integrity check failed");
  }
  Value out = update::state_record("installed");
  out.set("release", offered_text);
  const Value* previous = done.find("previous");
  out.set("previous", previous == nullptr ? Value() : *previous);
  return out;
}

int main(const std::vector<std::string>& words) {
  const std::vector<std::string> rest = !words.empty() && words[0] == HANDOVER ? take_over(words) : words;
  if (worker(rest)) g_in_worker = true;
  update::set_engines(check, schedule, update::Installs::through_check);
  return update::run(rest);
}

}  // namespace vuziru::setup::vuziru_updates
