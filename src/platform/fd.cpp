#include "platform/fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

// Blocks until `fd` is ready for `events`: POLLOUT when it can take more bytes, POLLIN when
// it has bytes to read or has reached its end (a hung-up pipe); used when a read or write on a
// non-blocking descriptor answers EAGAIN.
void wait_ready(int fd, short events, const std::filesystem::path& path) {
  struct pollfd entry {};
  entry.fd = fd;
  entry.events = events;
  while (sys::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) throw OsError("poll", path, errno);
  }
}

std::atomic<unsigned> g_closed_at_start{0};  // bit n: descriptor n was closed

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (m_fd >= 0) (void)sys::close(m_fd);  // errors ignored; see close_checked
  m_fd = fd;
}

void UniqueFd::close_checked(const std::filesystem::path& path) {
  const int fd = release();
  if (fd >= 0 && sys::close(fd) != 0 && errno != EINTR) throw OsError("close", path, errno);
}

UniqueFd open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  for (;;) {
    const int fd = sys::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) throw OsError("open", path, errno);
  }
}

UniqueFd open_read(const std::filesystem::path& path) { return open_fd(path, O_RDONLY); }

std::size_t read_some(int fd, char* buffer, std::size_t size, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = sys::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw OsError("read", path, errno);
  }
}

std::size_t read_some_waiting(int fd, char* buffer, std::size_t size, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = sys::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN) {
      wait_ready(fd, POLLIN, path);
    } else if (errno != EINTR) {
      throw OsError("read", path, errno);
    }
  }
}

namespace {

// Up to `limit` bytes through `read` (0 at the end), in a buffer that starts at `expected`
// bytes and doubles as more comes.
template <class Read>
std::string read_pieces(std::size_t limit, std::optional<std::size_t> expected, const Read& read) {
  std::string out(std::min(limit, std::max<std::size_t>(expected.value_or(limit), 1)), '\0');
  std::size_t have = 0;
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, out.size() * 2));
    const std::size_t got = read(out.data() + have, out.size() - have);
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}

}  // namespace

std::string read_up_to(int fd, std::size_t limit, const std::filesystem::path& path,
                       std::optional<std::size_t> expected) {
  return read_pieces(limit, expected,
                     [&](char* buffer, std::size_t size) { return read_some(fd, buffer, size, path); });
}

std::string read_up_to_waiting(int fd, std::size_t limit, const std::filesystem::path& path,
                               std::optional<std::size_t> expected) {
  return read_pieces(limit, expected,
                     [&](char* buffer, std::size_t size) { return read_some_waiting(fd, buffer, size, path); });
}

std::string read_to_end(int fd, const std::filesystem::path& path) {
  // Through a buffer on the stack: the files read whole are small (settings, registries, the
  // secret list read on every masking call), and growing a zero-filled string by 64 KiB pieces
  // cost tens of microseconds each time.
  std::string out;
  char buffer[16 * 1024];
  while (const std::size_t got = read_some(fd, buffer, sizeof buffer, path)) out.append(buffer, got);
  return out;
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t put = sys::write(fd, bytes.data(), bytes.size());
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (errno == EAGAIN) {
      wait_ready(fd, POLLOUT, path);
    } else if (errno != EINTR) {
      throw OsError("write", path, errno);
    }
  }
}

void pwrite_all(int fd, std::string_view bytes, std::int64_t offset, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t put = sys::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      offset += put;
    } else if (errno != EINTR) {
      throw OsError("pwrite", path, errno);
    }
  }
}

void seek_to(int fd, std::int64_t offset, const std::filesystem::path& path) {
  if (sys::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw OsError("lseek", path, errno);
  }
}

void sync_fd(int fd, const std::filesystem::path& path) {
  if (sys::fsync(fd) != 0) throw OsError("fsync", path, errno);
}

bool is_terminal(int fd) noexcept { return sys::isatty(fd) == 1; }

void point_at_null_device(int fd) {
  if (sys::fcntl_int(fd, F_GETFD, 0) < 0) throw OsError("fcntl", "/dev/null", errno);
  const UniqueFd null_device = open_fd("/dev/null", O_WRONLY);
  // dup2 clears close-on-exec on the new number, as the output it stands in for had it.
  while (sys::dup2(null_device.get(), fd) < 0) {
    if (errno != EINTR && errno != EBUSY) throw OsError("dup2", "/dev/null", errno);
  }
}

void fill_closed_standard_fds() noexcept {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::fcntl_int(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    // No O_CLOEXEC: this stands in for a standard descriptor, which children inherit. The
    // lower numbers are open by now, so open() hands out `fd` itself.
    int opened = -1;
    do {
      opened = sys::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) continue;
    if (opened != fd) {
      while (sys::dup2(opened, fd) < 0 && (errno == EINTR || errno == EBUSY)) {
      }
      (void)sys::close(opened);  // our own spare number
    }
    closed |= 1u << fd;
  }
  g_closed_at_start.store(closed);
}

bool was_closed_at_start(int fd) noexcept { return fd >= 0 && fd <= 2 && (g_closed_at_start.load() & (1u << fd)) != 0; }

}  // namespace platform
