// platform/sys.hpp
//
// The raw operating-system calls the platform layer makes, as one table of function pointers
// that start out pointing at the real calls. Code in src/platform calls `sys::fsync(fd)`
// instead of `::fsync(fd)`, so a test can swap one entry (fsync answering EIO, write ENOSPC)
// and watch the caller cope. Nothing here retries, checks or throws: that is the job of the
// wrappers in fd.hpp, files.hpp and friends. Outside src/platform only tests include this.
// SQLite's own file I/O comes through here too (platform/storage_calls.hpp). In the test build
// the entries that change files first ask platform/faults.hpp whether to die or fail.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>

namespace platform::sys {

// Files and descriptors. `open` and `fcntl` are variadic in C; here they take their optional
// argument explicitly, and fcntl has one entry per argument type.
extern int (*open)(const char* path, int flags, mode_t mode);
extern int (*openat)(int dir_fd, const char* path, int flags, mode_t mode);
extern ssize_t (*read)(int fd, void* buffer, size_t size);
extern ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
extern ssize_t (*write)(int fd, const void* buffer, size_t size);
extern ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
extern int (*ftruncate)(int fd, off_t size);
extern int (*fsync)(int fd);
extern int (*fchmod)(int fd, mode_t mode);
extern int (*futimens)(int fd, const struct timespec times[2]);
// utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW): the times of the entry itself.
extern int (*utimens_entry)(const char* path, const struct timespec times[2]);
extern int (*fdatasync)(int fd);
// sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE): starts writing the file's changed pages.
extern int (*start_writeback)(int fd);
extern int (*close)(int fd);
extern int (*fcntl_int)(int fd, int command, int argument);
extern int (*fcntl_lock)(int fd, int command, struct flock* lock);
// flock(2): the lock a folder can carry (a folder opens read-only, which a write lock of fcntl refuses).
extern int (*flock)(int fd, int operation);
extern off_t (*lseek)(int fd, off_t offset, int whence);
extern int (*pipe2)(int fds[2], int flags);
extern int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
extern int (*dup2)(int fd, int new_fd);
extern int (*isatty)(int fd);

// Paths and folders.
extern int (*rename)(const char* from, const char* to);
// renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE): fails with EEXIST when `to` exists.
extern int (*rename_noreplace)(const char* from, const char* to);
// renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE): both must exist; counted as "rename".
extern int (*rename_exchange)(const char* a, const char* b);
extern int (*unlink)(const char* path);
extern int (*rmdir)(const char* path);
extern int (*mkdir)(const char* path, mode_t mode);
extern int (*chmod)(const char* path, mode_t mode);
extern int (*fstat)(int fd, struct stat* out);
extern int (*stat)(const char* path, struct stat* out);
extern int (*lstat)(const char* path, struct stat* out);
extern int (*access)(const char* path, int mode);
extern int (*fstatat)(int dir_fd, const char* path, struct stat* out, int flags);
extern DIR* (*fdopendir)(int fd);
extern struct dirent* (*readdir)(DIR* dir);
extern int (*closedir)(DIR* dir);
// getdents64: the entries of the open folder `fd` from where the last call stopped, as
// records of struct dirent64 packed into `buffer`; 0 at the end.
extern ssize_t (*getdents)(int fd, void* buffer, size_t size);
extern char* (*realpath)(const char* path, char* resolved);
extern ssize_t (*readlink)(const char* path, char* buffer, size_t size);
extern int (*symlink)(const char* target, const char* path);
extern char* (*getcwd)(char* buffer, size_t size);
extern int (*gethostname)(char* buffer, size_t size);
extern int (*statvfs)(const char* path, struct statvfs* out);
extern int (*uname)(struct utsname* out);

// Sockets (the loopback endpoints of platform/loopback_listener.hpp, the socket options of
// platform/peer.hpp and its netlink query).
extern int (*socket)(int domain, int type, int protocol);
extern int (*bind)(int fd, const struct sockaddr* address, socklen_t size);
extern int (*listen)(int fd, int backlog);
extern int (*accept4)(int fd, struct sockaddr* address, socklen_t* size, int flags);
extern int (*getsockname)(int fd, struct sockaddr* address, socklen_t* size);
extern ssize_t (*send)(int fd, const void* buffer, size_t size, int flags);
extern int (*shutdown)(int fd, int how);
extern int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t size);
extern ssize_t (*recv)(int fd, void* buffer, size_t size, int flags);

// The allocator's tuning (glibc's mallopt): 1 when taken, 0 when not.
extern int (*mallopt)(int parameter, int value);

// Environment and users.
extern int (*setenv)(const char* name, const char* value, int overwrite);
extern int (*unsetenv)(const char* name);
extern int (*getpwuid_r)(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** result);
extern int (*getpwnam_r)(const char* name, struct passwd* entry, char* buffer, size_t size, struct passwd** result);
extern uid_t (*geteuid)();

// Processes and signals.
extern int (*posix_spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                          const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
// posix_spawn's setup helpers give an error number back instead of setting errno.
extern int (*posix_spawnattr_init)(posix_spawnattr_t* attributes);
extern int (*posix_spawnattr_destroy)(posix_spawnattr_t* attributes);
extern int (*posix_spawnattr_setflags)(posix_spawnattr_t* attributes, short flags);
extern int (*posix_spawnattr_setsigdefault)(posix_spawnattr_t* attributes, const sigset_t* signals);
extern int (*posix_spawnattr_setsigmask)(posix_spawnattr_t* attributes, const sigset_t* signals);
extern int (*posix_spawnattr_setpgroup)(posix_spawnattr_t* attributes, pid_t group);
extern int (*posix_spawn_file_actions_init)(posix_spawn_file_actions_t* actions);
extern int (*posix_spawn_file_actions_destroy)(posix_spawn_file_actions_t* actions);
extern int (*posix_spawn_file_actions_adddup2)(posix_spawn_file_actions_t* actions, int fd, int new_fd);
extern int (*posix_spawn_file_actions_addopen)(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                               mode_t mode);
extern int (*posix_spawn_file_actions_addclosefrom_np)(posix_spawn_file_actions_t* actions, int from_fd);
extern int (*posix_spawn_file_actions_addchdir_np)(posix_spawn_file_actions_t* actions, const char* path);
extern pid_t (*waitpid)(pid_t pid, int* status, int options);
extern int (*kill)(pid_t pid, int signal_number);
// pidfd_open(pid, 0): a descriptor (close-on-exec) that polls readable once the process ends.
extern int (*pidfd_open)(pid_t pid, unsigned int flags);
extern int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old_action);
extern void (*_exit)(int status);

// Time.
extern int (*clock_gettime)(clockid_t clock, struct timespec* out);
extern int (*nanosleep)(const struct timespec* duration, struct timespec* remaining);

// Puts `replacement` into one table entry for the guard's lifetime and restores the previous
// entry when the guard goes, also when the test fails half-way:
//   sys::Override no_space(sys::write, [](int, const void*, size_t) -> ssize_t {
//     errno = ENOSPC;
//     return -1;
//   });
// Not thread-safe: swap entries only while no other thread uses the platform layer.
template <typename Fn>
class Override {
 public:
  Override(Fn*& entry, std::type_identity_t<Fn>* replacement) : m_entry(entry), m_saved(entry) {
    m_entry = replacement;
  }
  ~Override() { m_entry = m_saved; }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  Fn*& m_entry;
  Fn* m_saved;
};

}  // namespace platform::sys
