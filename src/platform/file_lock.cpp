#include "platform/file_lock.hpp"

#include <cerrno>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

constexpr int LOCK_RETRY_MS = 50;

// Open-file-description locks (F_OFD_*): the lock belongs to the open, not to the process.
// Classic fcntl locks (F_SETLK) would not exclude a second open in the same process, and the
// kernel drops them when *any* descriptor of the file closes, even one opened by a library
// for a different purpose. flock() does own the open, but flock and fcntl locks do not
// conflict with each other, so a tool using the other kind would not be kept out.
// `command` is F_OFD_SETLK, or F_OFD_GETLK, which fills `lock` in with the holder's type.
int lock_call(int fd, int command, struct flock& lock) {
  int result;
  do {
    result = sys::fcntl_lock(fd, command, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A request of `type` for byte 0. l_pid must be 0 for OFD locks, hence the zeroed struct.
struct flock byte_zero(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

int set_lock(int fd, short type) {
  struct flock lock = byte_zero(type);
  return lock_call(fd, F_OFD_SETLK, lock);
}

}  // namespace

UniqueFd open_lock_file(const std::filesystem::path& path, Access access, Links links) {
  const int flags = O_RDWR | O_CREAT | (links == Links::no_follow ? O_NOFOLLOW : 0);
  return open_fd(path, flags, access == Access::owner_only ? 0600 : 0644);
}

bool try_lock(int fd) {
  if (set_lock(fd, F_WRLCK) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;  // both mean "held by another open"
  throw OsError("fcntl", errno);
}

void lock_blocking(int fd) {
  // Repeated non-blocking attempts, not F_OFD_SETLKW: a kernel wait can only be cut short
  // by a signal, and every waiter in the system retries on the same 0.05 s step.
  while (!try_lock(fd)) sleep_ms(LOCK_RETRY_MS);
}

void lock_handed_over(int fd) {
  struct flock lock = byte_zero(F_WRLCK);
  if (lock_call(fd, F_OFD_SETLKW, lock) != 0) throw OsError("fcntl", errno);
}

void unlock(int fd) { (void)set_lock(fd, F_UNLCK); }

bool is_held(const std::filesystem::path& path) {
  UniqueFd fd;
  try {
    fd = open_fd(path, O_RDONLY);
  } catch (const OsError& e) {
    if (is_missing(e)) return false;
    throw;
  }
  // F_OFD_GETLK asks the kernel whether a write lock could be set, and sets nothing; a read
  // descriptor is enough to ask.
  struct flock lock = byte_zero(F_WRLCK);
  if (lock_call(fd.get(), F_OFD_GETLK, lock) != 0) throw OsError("fcntl", path, errno);
  return lock.l_type != F_UNLCK;
}

UniqueFd open_and_lock(const std::filesystem::path& path, Wait wait, Access access) {
  for (;;) {
    UniqueFd fd = open_lock_file(path, access);
    if (wait == Wait::yes) {
      lock_blocking(fd.get());
    } else if (!try_lock(fd.get())) {
      return UniqueFd();
    }
    const FileInfo held = file_info(fd.get(), path);
    struct stat now {};
    if (sys::stat(path.c_str(), &now) == 0) {
      const bool is_same =
          static_cast<std::uint64_t>(now.st_dev) == held.device && static_cast<std::uint64_t>(now.st_ino) == held.inode;
      if (is_same) return fd;
    } else if (!is_missing(errno)) {
      throw OsError("stat", path, errno);
    }
    // Removed or replaced between our open and our lock: the file we hold is no longer the
    // one others will open. Closing drops the lock; the next round opens the current file.
  }
}

}  // namespace platform
