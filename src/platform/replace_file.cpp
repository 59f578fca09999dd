#include "platform/replace_file.hpp"

#include "platform/os_error.hpp"
#include "platform/sys.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace platform {

namespace {

// Random enough to make collisions rare between processes and threads; O_EXCL settles the
// rare one. Not a secret: the mode, not the name, keeps others out.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now {};
  (void)sys::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(::getpid()) << 40) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser, so neighbouring inputs give unrelated names
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += ALPHABET[x % 37];
    x /= 37;
  }
  return out;
}

// Creates a new file beside `target` that no one else has opened: mkstemp's job, done by hand
// because mkstemp always uses 0600 and our normal files must get the usual 0666 less umask.
UniqueFd create_temp_beside(const std::filesystem::path& target, Access access,
                            std::filesystem::path& temp_path) {
  const unsigned mode = access == Access::owner_only   ? 0600
                        : access == Access::executable ? 0755
                                                       : 0666;
  const std::filesystem::path folder = target.parent_path();
  std::string stem = ".";
  stem.append(target.filename().native()).append(".");
  for (int attempt = 0;; ++attempt) {
    temp_path = folder / std::string(stem).append(random_suffix()).append(".tmp");
    try {
      return open_fd(temp_path, O_WRONLY | O_CREAT | O_EXCL, mode);
    } catch (const OsError& e) {
      if (e.errnum() != EEXIST || attempt >= 100) throw;
    }
  }
}

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view contents,
                  Access access) {
  std::filesystem::path temp_path;
  UniqueFd fd = create_temp_beside(target, access, temp_path);
  try {
    // open() masks its mode with the umask; only fchmod sets the execute bits for certain.
    if (access == Access::executable && sys::fchmod(fd.get(), 0755) != 0) {
      throw OsError("fchmod", temp_path, errno);
    }
    write_all(fd.get(), contents, temp_path);
    if (sys::fsync(fd.get()) != 0) throw OsError("fsync", temp_path, errno);
    fd.close_checked(temp_path);
    if (sys::rename(temp_path.c_str(), target.c_str()) != 0) {
      throw OsError("rename", temp_path, target, errno);
    }
  } catch (...) {
    fd.reset();
    (void)sys::unlink(temp_path.c_str());  // best effort: our own temp file
    throw;
  }
  // The folder's entry for the new name lives in the folder, so the folder needs its own
  // fsync before the rename can be trusted to survive a power cut.
  sync_folder(target.parent_path());
}

void sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path opened = folder.empty() ? std::filesystem::path(".") : folder;
  const UniqueFd fd = open_fd(opened, O_RDONLY | O_DIRECTORY);
  // EINVAL: the file system cannot sync a folder at all (some network and FUSE ones); nothing
  // more can be done there, and what was renamed inside it has been renamed.
  if (sys::fsync(fd.get()) != 0 && errno != EINVAL) throw OsError("fsync", opened, errno);
}

}  // namespace platform
