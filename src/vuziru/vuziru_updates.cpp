/*
 * Answers what the shared update command asks about the hybrid program folder: whether a newer
 * release is offered and, inside a worker process, how it is installed. main() records the worker
 * role first, then registers check and schedule as the engines and runs the command, since check
 * reads that role while the command runs. check goes from the stored channel to the installed
 * metadata to the server's answer and returns at the first step that settles the result. Download,
 * unpacking and setup come last, after the installed program itself has passed its integrity
 * check.
 */
#include "vuziru/vuziru_updates.hpp"

#include <atomic>

#include "base/path_text.hpp"
#include "core/bundle/native.hpp"
#include "core/release/integrity.hpp"
#include "core/update/check.hpp"
#include "core/update/command.hpp"
#include "core/update/requests.hpp"
#include "core/update/unpack.hpp"
#include "core/update/updates.hpp"
#include "core/update/worker.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "vuziru/launcher.hpp"
#include "vuziru/launcher_words.hpp"
#include "vuziru/setup_places.hpp"
#include "vuziru/staged_setup.hpp"

#ifndef TALVONIX_ACCOUNT_HOST
#error "TALVONIX_ACCOUNT_HOST must be defined by the build"
#endif

namespace vuziru::vuziru_updates {

namespace {

namespace path_text = base::path_text;
namespace update = core::update;
using base::json::Value;

// The account site as the update channel stores it, for the free edition's configure line.
constexpr std::string_view SITE = "https://" TALVONIX_ACCOUNT_HOST;

// Set by main() and cleared nowhere here, so the role lasts as long as the process.
std::atomic<bool> g_in_worker = false;

// An absent edition reads as "pro", so a package without the member and one that spells out "pro"
// count as the same edition when check() compares them.
std::string edition_of(const Value& candidate) {
  const std::string* edition = candidate.string_at("edition");
  return edition == nullptr ? std::string("pro") : *edition;
}

// Serves the hint given when no channel is stored, so unreadable or unsound metadata counts as not
// free instead of turning "not-connected" into an error.
bool is_free_edition(const std::string& program) {
  try {
    return update::text_at(metadata(program), "edition") == "free";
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
    // The length test is needed because "", "-" and "--" also begin "--worker". So "--w" passes,
    // while "--workers" fails as it is longer than the word.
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
  if (update::text_at(candidate, "architecture") != "vuziru" ||
      update::text_at(candidate, "platform") != update::target()) {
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
    // The inner block ends the entry name's scope before said() is asked for the command below.
    const core::bundle::ScopedEntryName entry{std::string(ENTRY)};
    scheduled = update::windows_schedule(cfg, action);
  }
  Value out = Value::object();
  for (const auto& [key, value] : scheduled.as_object())
    out.set(key, key == "next" ? Value(said() + " update status") : value);
  if (!out.find("next")) out.set("next", said() + " update status");
  return out;
}

Value check(const core::config::Config& cfg, bool apply, bool automatic, const std::optional<std::string>& root) {
  const std::string program = root && !root->empty() ? *root : vuziru::root();
  const Value channel = update::read(cfg, update::ACCOUNT);
  if (!update::is_truthy(channel)) {
    Value out = update::state_record("not-connected");
    out.set("next", is_free_edition(program) ? said() + " update configure --server " + std::string(SITE) + " --free"
                                             : std::string("Use the installation command from your account."));
    return out;
  }
  const std::string* mode = channel.string_at("mode");
  // "off" stops automatic runs and no others: a check the person starts still asks the server.
  if (automatic && mode != nullptr && *mode == "off") return update::state_record("off");
  const Value installed = metadata(program);
  const std::string edition = edition_of(installed);
  const Value answer = update::latest(channel, edition);
  if (update::text_at(answer, "edition") != edition || update::text_at(answer, "platform") != update::target()) {
    throw base::ValueError("Wrong update target");
  }
  const Value* offered = answer.find("release");
  // Equal and older offers both end as "current", so an offered 1.2.3 over an installed 1.2.4 is
  // no update. metadata() has already refused an installed folder without a release, which is why
  // its result is dereferenced untested.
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
  if (update::text_at(core::release::check(program), "state") != "intact") {
    throw base::ValueError("Restore the signed installed program before updating");
  }
  // Read before the download, so a missing or malformed profile marker stops the update before
  // anything is fetched.
  const std::string profile = profile_of(program);
  // The own worker copy that would install from outside a worker belongs to the script form
  // of the program only: a built program installs through the scheduler's worker.
  if (!g_in_worker) throw base::ValueError("Invalid update worker invocation.");

  const update::Workspace work(cfg);
  const std::string package = path_text::join(work.path(), "download");
  update::download(channel, answer, package);
  const std::string folder = update::unpack(package, path_text::join(work.path(), "unpacked"));
  const Value found = core::release::check(folder);
  const Value candidate = metadata(folder);
  // Both the integrity check and the metadata must name the offered release: with 2.1.0 offered,
  // an intact package of 2.0.0 is refused, and so is one of another edition.
  if (update::text_at(found, "state") != "intact" || update::text_at(found, "release") != offered_text ||
      update::text_at(candidate, "release") != offered_text || edition_of(candidate) != edition) {
    throw base::ValueError("Invalid signed update");
  }
  const Value done = setup_client::setup(folder, core::config::_home(platform::env_snapshot()), profile, program);
  if (update::text_at(core::release::check(program), "state") != "intact") {
    throw std::runtime_error("Installed package integrity check failed");
  }
  Value out = update::state_record("installed");
  out.set("release", offered_text);
  const Value* previous = done.find("previous");
  out.set("previous", previous == nullptr ? Value() : *previous);
  return out;
}

int main(const std::vector<std::string>& words) {
  if (worker(words)) g_in_worker = true;
  update::set_engines(check, schedule);
  return update::run(words);
}

}  // namespace vuziru::vuziru_updates
