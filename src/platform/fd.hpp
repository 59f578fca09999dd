// platform/fd.hpp
//
// File descriptors: an owner that closes exactly once, and read/write wrappers that settle the
// quirks of the raw calls in one place (EINTR retried, short reads and writes continued,
// O_CLOEXEC on every descriptor so no child inherits one by accident). Whole-file helpers
// live in files.hpp; durable replacement in replace_file.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Who may read a file or folder we create. normal: 0666 for files, 0777 for folders, less the
// umask (lock files: 0644); owner_only: 0600 for files, 0700 for folders, set at creation so
// the contents are never visible to others, not even for a moment; executable: 0755 for the
// files replace_file writes (launchers we install), whatever the umask, since a launcher that
// lost its execute bits to a strict umask would not run; elsewhere it means normal.
enum class Access { normal, owner_only, executable };

// Owns one descriptor; closes it when destroyed or reset. close() is never retried: Linux
// frees the descriptor even when close reports EINTR, and a second close could hit a
// descriptor another thread has opened meanwhile.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  bool is_open() const noexcept { return m_fd >= 0; }
  // Gives the descriptor up without closing it; the object is then empty.
  int release() noexcept {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the held descriptor (errors ignored) and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and reports failure, for the few places where close's answer matters (a file
  // just written). Throws OsError("close", path). The object is empty afterwards either way.
  void close_checked(const std::filesystem::path& path);

 private:
  int m_fd = -1;
};

// Opens `path` with the O_* `flags` (O_CLOEXEC is added) and `mode` for O_CREAT, retrying
// EINTR. Throws OsError("open", path). Meant for code inside src/platform, which can name the
// flags; others use open_read or the whole-file helpers.
UniqueFd open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Opens an existing file for reading. Throws OsError("open", path).
UniqueFd open_read(const std::filesystem::path& path);

// Reads up to `size` bytes at the current position, retrying EINTR; 0 means end of file.
// Throws OsError("read", path); `path` only names the file in the error.
std::size_t read_some(int fd, char* buffer, std::size_t size, const std::filesystem::path& path);

// read_some for a descriptor that may be non-blocking (a pipe inherited from a parent that set
// O_NONBLOCK on it): while a read answers EAGAIN it waits with poll until bytes or the end
// come, with no time limit of its own, so a caller with a deadline needs its own watchdog.
// Throws OsError("read"/"poll", path).
std::size_t read_some_waiting(int fd, char* buffer, std::size_t size, const std::filesystem::path& path);

// Reads up to `limit` bytes from the current position, going on after short reads until the
// limit or end of file. The buffer starts at `expected` bytes (the limit when not given) and
// grows as more comes, so a generous limit costs nothing for a short file. Throws
// OsError("read", path).
std::string read_up_to(int fd, std::size_t limit, const std::filesystem::path& path,
                       std::optional<std::size_t> expected = std::nullopt);

// read_up_to for a descriptor that may be non-blocking (a pipe from a parent that set
// O_NONBLOCK on it): each read waits as read_some_waiting does, with no time limit of its own.
// Throws OsError("read"/"poll", path).
std::string read_up_to_waiting(int fd, std::size_t limit, const std::filesystem::path& path,
                               std::optional<std::size_t> expected = std::nullopt);

// Reads from the current position to end of file. Throws OsError("read", path).
std::string read_to_end(int fd, const std::filesystem::path& path);

// Writes all of `bytes` at the current position, continuing after short writes, retrying
// EINTR, and waiting for room when the descriptor is non-blocking (a pipe inherited from a
// parent that set O_NONBLOCK on it). Throws OsError("write", path).
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// Writes all of `bytes` at byte `offset` without moving the file position.
// Throws OsError("pwrite", path).
void pwrite_all(int fd, std::string_view bytes, std::int64_t offset, const std::filesystem::path& path);

// Moves the file position to byte `offset` from the start. Throws OsError("lseek", path).
void seek_to(int fd, std::int64_t offset, const std::filesystem::path& path);

// Forces the file's data to the disk (fsync). Throws OsError("fsync", path).
void sync_fd(int fd, const std::filesystem::path& path = {});

// Whether `fd` is a terminal. A descriptor that is closed, or any other failure to tell,
// answers false.
bool is_terminal(int fd) noexcept;

// Puts /dev/null, open for writing, in the place of the open descriptor `fd`, so that every
// later write to it succeeds and goes nowhere (for an output whose reader has gone). A closed
// `fd` is left closed: dup2 would bring the number back to life, and the next file opened
// would no longer take it. Throws OsError("fcntl"/"open"/"dup2", "/dev/null").
void point_at_null_device(int fd);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed (0 for
// reading, 1 and 2 for writing), and remembers which were; an executable calls it before it
// opens anything else. A closed standard number is the next one open() hands out, so the
// first file opened (a lock file, a log) would take it and receive whatever is printed.
// Never throws: a number /dev/null cannot fill stays closed.
void fill_closed_standard_fds() noexcept;

// Whether the standard descriptor `fd` (0, 1 or 2) was closed when fill_closed_standard_fds
// ran; false for any other number and before that call. An output that was closed has no
// reader, though /dev/null now stands in it.
bool was_closed_at_start(int fd) noexcept;

}  // namespace platform
