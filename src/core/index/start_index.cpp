#include "core/index/start_index.hpp"

#include "base/path_text.hpp"
#include "core/config/command_text.hpp"
#include "core/store/filelock.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::index {

namespace {

// The folder that will hold the chat index.
std::string index_folder(const config::Config& cfg, const platform::Environment& env) {
  const auto cache = env.find("TALKS_CACHE");
  if (cache != env.end() && !cache->second.empty()) return base::path_text::dirname(cache->second);
  return base::path_text::join(cfg.data_dir, "cache");
}

// Whether something that is not a folder (a file, a dangling link) stands where the index's
// folder belongs; a missing folder is fine, the indexing run makes it.
bool is_blocked(const std::string& folder) {
  if (folder.empty()) return false;
  try {
    if (platform::file_kind(folder, platform::Links::no_follow) == platform::FileKind::missing) return false;
  } catch (const platform::OsError&) {
    return false;  // nothing we can see; the run will find out
  }
  return !platform::is_folder(folder);
}

// The folder the run starts in: the one above the program's own folder, where the program's
// installation begins; none when the program path names no such folder.
std::optional<std::filesystem::path> install_folder(const std::string& program) {
  const std::string folder = base::path_text::dirname(base::path_text::dirname(program));
  if (folder.empty()) return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace

std::vector<std::string> index_command() { return config::itself({"index"}); }

bool fresh(const std::string& stamp) {
  try {
    const double age = platform::wall_seconds() - static_cast<double>(platform::file_info(stamp).mtime_ns) / 1e9;
    return age >= 0 && age < INDEX_EVERY;
  } catch (const platform::OsError&) {
    return false;
  }
}

bool building(const std::string& cache) {
  try {
    return platform::is_held(cache + ".lock");
  } catch (const platform::OsError&) {
    return false;
  }
}

std::string start_index(const config::Config& cfg, const std::optional<platform::Environment>& env_in,
                        const std::optional<std::string>& program) {
  const platform::Environment env = env_in ? *env_in : platform::env_snapshot();
  const std::string folder = base::path_text::join(cfg.data_dir, "recall");
  const std::string stamp = base::path_text::join(folder, "index.stamp");
  if (is_blocked(index_folder(cfg, env))) return "failed";
  if (fresh(stamp)) return "recent";
  platform::UniqueFd lock;
  try {
    config::private_folder(folder);
    lock = platform::open_lock_file(stamp + ".lock", platform::Access::owner_only);
  } catch (const platform::OsError&) {
    return "failed";
  }
  // Closing `lock` on the way out, whichever it is, gives the lock up.
  if (!store::filelock::acquire(lock.get(), store::filelock::Blocking::no)) return "recent";
  if (fresh(stamp)) return "recent";  // another process started one since our first look
  try {
    platform::touch_file(stamp, platform::Access::owner_only);
  } catch (const platform::OsError&) {
    return "failed";
  }
  const std::vector<std::string> argv = program ? std::vector<std::string>{*program, "index"} : index_command();
  try {
    (void)platform::spawn_detached(argv, env, install_folder(argv.front()));
  } catch (const platform::OsError&) {
    try {
      platform::remove_file(stamp);
    } catch (const platform::OsError&) {
      // best effort: a stamp left behind only delays the next try by INDEX_EVERY
    }
    return "failed";
  }
  return "started";
}

}  // namespace core::index
