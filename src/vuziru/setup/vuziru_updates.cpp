#include "vuziru/setup/vuziru_updates.hpp"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "account/cipher/cipher.hpp"
#include "base/path_text.hpp"
#include "base/uuid.hpp"
#include "core/bundle/native.hpp"
#include "core/connect/connections_record.hpp"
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
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/owned_folder.hpp"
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

// Whether `name` is a worker copy's folder name: 32 lower-case hexadecimal digits.
bool is_copy_name(std::string_view name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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
  // Held from here on, by this process and then by the worker, which gets the hold as its
  // descriptor 3: a sweep removes only the copies that nobody holds.
  const platform::OwnedFolder held = platform::OwnedFolder::adopt(copy);
  if (base::json::string_or_empty(core::release::check(copy), "state") != "intact") {
    throw base::ValueError("Worker copy failed integrity check");
  }
  (void)platform::spawn_detached_holding({path_text::join(copy, ENTRY), "update", std::string(HANDOVER), program,
                                          std::to_string(platform::process_id()), "install"},
                                         held.descriptor());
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
  const Value marker = setup::read_json(setup::marker_of(program));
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
    return setup::command();
  } catch (const std::exception&) {
    return "talvonix";
  }
}

Value metadata(const std::string& root) {
  const Value candidate = setup::read_json(path_text::join(root, CANDIDATE));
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
  // A copy whose worker runs is held by it (its descriptor 3, handed over by start_worker), and
  // the running program's own folder by the worker that runs from it.
  platform::remove_abandoned_folders(path_text::join(update::folder(cfg), WORKERS), "",
                                     [](const std::filesystem::path& copy) {
                                       if (!is_copy_name(copy.filename().string())) return;
                                       core::release::remove_tree(copy.string());
                                     });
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
  const Value done =
      setup::setup(folder, home, profile, program, setup::Unsigned::refused, std::nullopt, nullptr, "en", among);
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
