/*
 * Passes locking, syncing and reading on to the platform layer and lets its OsError through,
 * except in flush_folder and read_once, which turn it into false or into silence.
 */
#include "core/store/filelock.hpp"

#include <vector>

#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace core::store::filelock {

bool acquire(int fd, Blocking blocking) {
  if (blocking == Blocking::yes) {
    platform::lock_blocking(fd);
    return true;
  }
  return platform::try_lock(fd);
}

void release(int fd) { platform::unlock(fd); }

void flush(int fd) { platform::sync_fd(fd); }

bool flush_folder(const std::string& path) {
  try {
    platform::sync_folder(path);
    return true;
  } catch (const platform::OsError&) {
    return false;
  }
}

void read_once(const std::string& path) {
  constexpr size_t PIECE_BYTES = 1048576;
  try {
    const platform::UniqueFd fd = platform::open_regular(path);
    // The buffer is on the heap because a mebibyte could overflow a small thread stack; each piece
    // overwrites the last.
    std::vector<char> buffer(PIECE_BYTES);
    while (platform::read_some(fd.get(), buffer.data(), buffer.size(), path) > 0) {
    }
  } catch (const platform::OsError&) {
    // A file that cannot be read is passed over: the caller only wants it in the cache.
  }
}

}  // namespace core::store::filelock
