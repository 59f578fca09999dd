/*
 * Turns lstat and fstat results into an EntryStatus, opens entries and reads the text of links.
 * Both entry_status overloads end in status_of: the one by path describes a link itself, the one
 * by descriptor whatever is open, its path serving only the error.
 */
#include "platform/entry_status.hpp"

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::special;
}

std::int64_t nanoseconds(const struct timespec& time) {
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

EntryStatus status_of(const struct stat& st) {
  // Filled by position, so the order here must match the fields of EntryStatus.
  return EntryStatus{type_of_mode(st.st_mode),
                     static_cast<std::uint32_t>(st.st_mode),
                     static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     nanoseconds(st.st_mtim),
                     nanoseconds(st.st_ctim)};
}

}  // namespace

EntryStatus entry_status(const std::filesystem::path& path) {
  struct stat st {};
  if (sys::lstat(path.c_str(), &st) != 0) throw OsError("lstat", path, errno);
  return status_of(st);
}

EntryStatus entry_status(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (sys::fstat(fd, &st) != 0) throw OsError("fstat", path, errno);
  return status_of(st);
}

UniqueFd open_entry(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK keeps the open of a FIFO that has no writer from waiting; O_NOFOLLOW makes the open
  // fail when the last path component is a link.
  const int flags = O_RDONLY | O_NONBLOCK | (links == Links::no_follow ? O_NOFOLLOW : 0);
  return open_fd(path, flags);
}

std::string link_target(const std::filesystem::path& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = sys::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) throw OsError("readlink", path, errno);
    // A target that fills the buffer may have been cut short: try again with more room.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      // readlink writes no closing null, so its count alone gives the length.
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    // A 300-byte target fills the first 256 bytes, then fits in 512.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
