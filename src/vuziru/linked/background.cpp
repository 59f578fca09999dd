#include "vuziru/linked/background.hpp"

#include <exception>
#include <filesystem>
#include <optional>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/filelock.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/places/program_places.hpp"

namespace vuziru::linked::background {
namespace profile_rpc = mapclient::profile_rpc;
namespace {

// Whether the stamp says a watcher started less than THROTTLE_SECONDS ago. A missing stamp is
// not recent; a stamp that cannot be looked at throws, and the call then gives up.
bool is_recent(const std::filesystem::path& stamp) {
  std::optional<platform::FileInfo> info;
  try {
    info = platform::file_info(stamp);
  } catch (const platform::OsError& e) {
    if (!platform::is_missing(e)) throw;
    return false;
  }
  const double age = platform::wall_seconds() - static_cast<double>(info->mtime_ns) / 1e9;
  return age >= 0 && age < THROTTLE_SECONDS;
}

}  // namespace

void start(const std::string& profile) { start(profile, vuziru::places::self()); }

void start(const std::string& profile, const std::vector<std::string>& program) {
  try {
    const auto raw = profile_rpc::load_profile(profile, profile_rpc::IfMissing::fails);
    const std::filesystem::path cache = profile_rpc::cache_folder(profile, raw);
    core::config::private_folder(cache.string());
    // Closing `lock` on every way out gives the lock up.
    const auto lock = platform::open_lock_file(cache / LOCK_NAME, platform::Access::owner_only);
    if (!core::store::filelock::acquire(lock.get(), core::store::filelock::Blocking::no)) return;
    const std::filesystem::path stamp = cache / STAMP_NAME;
    if (is_recent(stamp)) return;
    // Nothing reads the stamp's text back and a lost one only lets the next hook start a
    // watcher sooner: no reason to make every hook wait for the disk.
    platform::replace_file(stamp, base::json::format_float(platform::wall_seconds()), platform::Access::owner_only,
                           platform::Durability::not_synced);
    std::vector<std::string> argv = program;
    for (const char* word : {"watch", "--once", "--profile"}) argv.emplace_back(word);
    argv.push_back(profile);
    (void)platform::spawn_detached(argv);
  } catch (const std::exception&) {
    // The hook must neither wait nor fail for the sync; a later hook asks for it again.
  }
}

}  // namespace vuziru::linked::background
