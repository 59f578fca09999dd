#include "platform/unique_temp.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t RANDOM_CHARS = 8;

// Random enough to make collisions rare between processes and threads; O_EXCL settles the
// rare one. Not a secret: the mode, not the name, keeps others out.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now {};
  (void)sys::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser, so neighbouring inputs give unrelated names
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string out;
  for (std::size_t i = 0; i < RANDOM_CHARS; ++i) {
    out += ALPHABET[x % ALPHABET.size()];
    x /= ALPHABET.size();
  }
  return out;
}

bool is_same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary file at `path` when no writer holds it. The lock is taken, not only
// looked at, and kept across the unlink: a writer that has just made the file and not yet
// locked it waits for us, then finds its file unlinked and makes another (create_unique_temp).
void remove_if_abandoned(const std::filesystem::path& path) {
  UniqueFd fd;
  try {
    // O_NONBLOCK: a FIFO put in the place of the name must not hang the write that sweeps.
    fd = open_fd(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!try_lock(fd.get())) return;  // a live writer's
  } catch (const OsError&) {
    return;  // gone meanwhile, or not ours to open: it stays
  }
  struct stat held {};
  struct stat named {};
  if (sys::fstat(fd.get(), &held) != 0 || sys::lstat(path.c_str(), &named) != 0) return;
  if (!S_ISREG(held.st_mode) || !is_same_file(held, named)) return;
  (void)sys::unlink(path.c_str());  // best effort: a dead writer's temp file of ours
}

}  // namespace

bool is_temp_name(std::string_view name, std::string_view stem, std::string_view suffix) noexcept {
  if (name.size() != stem.size() + RANDOM_CHARS + suffix.size()) return false;
  if (!name.starts_with(stem) || !name.ends_with(suffix)) return false;
  for (const char c : name.substr(stem.size(), RANDOM_CHARS)) {
    if (ALPHABET.find(c) == std::string_view::npos) return false;
  }
  return true;
}

UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, unsigned mode,
                            std::filesystem::path& made) {
  return create_unique_temp(folder, stem, ".tmp", mode, made);
}

UniqueFd create_unique_temp(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix,
                            unsigned mode, std::filesystem::path& made) {
  for (int attempt = 0;; ++attempt) {
    made = folder / std::string(stem).append(random_suffix()).append(suffix);
    UniqueFd fd;
    try {
      fd = open_fd(made, O_WRONLY | O_CREAT | O_EXCL, mode);
    } catch (const OsError& e) {
      if (e.errnum() != EEXIST || attempt >= 100) throw;
      continue;
    }
    // The lock marks the file as a live writer's. A sweep that came between the open and the
    // lock has unlinked it (it holds the lock while it does, so we only get past this once it
    // is done): the file is then no one's to rename, and another name is tried.
    try {
      lock_blocking(fd.get());
    } catch (const OsError&) {
      // A file system without these locks (some network ones): no sweep can lock a file there
      // either, so none removes this one, and the write goes on unmarked.
      return fd;
    }
    struct stat now {};
    if (sys::fstat(fd.get(), &now) != 0) throw OsError("fstat", made, errno);
    if (now.st_nlink > 0) return fd;
    if (attempt >= 100) throw OsError("open", made, ENOENT);
  }
}

UniqueFd hold_open(int fd) {
  const int held = sys::fcntl_int(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) throw OsError("fcntl", errno);
  return UniqueFd(held);
}

void remove_stale_temps(const std::filesystem::path& folder, std::string_view stem, std::string_view suffix) {
  const DirListing listing = list_folder(folder.empty() ? std::filesystem::path(".") : folder);
  for (const DirEntry& entry : listing.entries) {
    if (entry.kind != FileKind::regular || !is_temp_name(entry.name, stem, suffix)) continue;
    remove_if_abandoned(folder / entry.name);
  }
}

}  // namespace platform
