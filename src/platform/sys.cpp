/*
 * Holds the call table through which the platform layer reaches the operating system: each entry
 * is a mutable function pointer that starts out at a lambda forwarding to the C library. Callers
 * such as the spawn helpers and the storage calls go through the pointer on each call, so storing
 * another function there reroutes them from then on. Some entries, mainly those that open, write,
 * sync, rename or remove files, first ask faults::call, and a nonzero answer makes them fail
 * without touching the system. Results pass through raw, with no retry and no exception. The
 * pointers are not atomic, so an override must not race with calls on other threads.
 */
#include "platform/sys.hpp"

#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>

#include "platform/faults.hpp"

namespace platform::sys {
namespace {

// The failure a fault of the test build asks for, in the form of a failed call.
int failed(int errnum) {
  // Callers read errno right after seeing -1, so both halves are needed. An answer of EIO from
  // faults::call, for example, reaches sync_file_data as -1 from fdatasync, and it then returns
  // EIO.
  errno = errnum;
  return -1;
}

}  // namespace

// Every entry forwards through a lambda: `open` and `fcntl` are variadic in C, and a uniform
// form keeps the table's types exactly as declared in the header.
int (*open)(const char*, int, mode_t) = [](const char* path, int flags, mode_t mode) {
  // Zero from faults::call means go ahead; any other value is the errno to report, and no
  // descriptor is created.
  if (const int e = faults::call("open")) return failed(e);
  // The leading :: matters throughout the table: a bare open would name this very pointer, and the
  // lambda would call itself without end. The mode counts only when the flags can create a file,
  // but the pointer type makes every caller pass one.
  return ::open(path, flags, mode);
};
// Asks for no fault, so a fault set for "open" does not reach files opened relative to a directory
// descriptor.
int (*openat)(int, const char*, int, mode_t) = [](int dir_fd, const char* path, int flags, mode_t mode) {
  return ::openat(dir_fd, path, flags, mode);
};
ssize_t (*read)(int, void*, size_t) = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); };
ssize_t (*pread)(int, void*, size_t, off_t) = [](int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
};
// The return type is spelled out because failed() gives int and ::write gives ssize_t; a lambda
// with two different return types cannot have its type deduced.
ssize_t (*write)(int, const void*, size_t) = [](int fd, const void* buffer, size_t size) -> ssize_t {
  if (const int e = faults::call("write")) return failed(e);
  return ::write(fd, buffer, size);
};
ssize_t (*pwrite)(int, const void*, size_t, off_t) = [](int fd, const void* buffer, size_t size,
                                                        off_t offset) -> ssize_t {
  // Asked under its own name, apart from "write". The storage table's "pwrite" and "pwrite64" both
  // end up here.
  if (const int e = faults::call("pwrite")) return failed(e);
  return ::pwrite(fd, buffer, size, offset);
};
int (*ftruncate)(int, off_t) = [](int fd, off_t size) {
  if (const int e = faults::call("ftruncate")) return failed(e);
  return ::ftruncate(fd, size);
};
int (*fsync)(int) = [](int fd) {
  if (const int e = faults::call("fsync")) return failed(e);
  return ::fsync(fd);
};
int (*fchmod)(int, mode_t) = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
int (*futimens)(int, const struct timespec[2]) = [](int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
};
// Changes the times of a symbolic link itself, not of the file it points to.
int (*utimens_entry)(const char*, const struct timespec[2]) = [](const char* path, const struct timespec times[2]) {
  return ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
};
// May skip metadata such as timestamps that is not needed to read the data back; a changed file
// size is still written.
int (*fdatasync)(int) = [](int fd) {
  if (const int e = faults::call("fdatasync")) return failed(e);
  return ::fdatasync(fd);
};
// Offset 0 with length 0 covers the file to its end. This only starts writing dirty pages and
// neither waits for them nor writes metadata, so durability still needs fsync or fdatasync.
int (*start_writeback)(int) = [](int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); };
// EINTR must not lead to a second close: Linux has released the descriptor by then, and its number
// may already belong to another thread's file.
int (*close)(int) = [](int fd) { return ::close(fd); };
// The variadic fcntl is split in two by the type of its third argument, an int here and a lock
// pointer below. Commands that take no argument, such as F_GETFL, are given 0, which is ignored.
int (*fcntl_int)(int, int, int) = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
int (*fcntl_lock)(int, int, struct flock*) = [](int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
};
int (*flock)(int, int) = [](int fd, int operation) { return ::flock(fd, operation); };
off_t (*lseek)(int, off_t, int) = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
// Flags apply as the pipe is made, so with O_CLOEXEC a child spawned by another thread at that
// moment cannot inherit the ends.
int (*pipe2)(int[2], int) = [](int fds[2], int flags) { return ::pipe2(fds, flags); };
int (*poll)(struct pollfd*, nfds_t, int) = [](struct pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
};
int (*dup2)(int, int) = [](int fd, int new_fd) { return ::dup2(fd, new_fd); };
int (*isatty)(int) = [](int fd) { return ::isatty(fd); };

int (*rename)(const char*, const char*) = [](const char* from, const char* to) {
  if (const int e = faults::call("rename")) return failed(e);
  return ::rename(from, to);
};
// Fails with EEXIST when the target exists, where plain rename would replace it. All three rename
// entries share the fault name "rename".
int (*rename_noreplace)(const char*, const char*) = [](const char* from, const char* to) {
  if (const int e = faults::call("rename")) return failed(e);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
};
// Swaps the two names in one atomic step; both must exist.
int (*rename_exchange)(const char*, const char*) = [](const char* a, const char* b) {
  if (const int e = faults::call("rename")) return failed(e);
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
};
int (*unlink)(const char*) = [](const char* path) {
  if (const int e = faults::call("unlink")) return failed(e);
  return ::unlink(path);
};
int (*rmdir)(const char*) = [](const char* path) {
  if (const int e = faults::call("rmdir")) return failed(e);
  return ::rmdir(path);
};
int (*mkdir)(const char*, mode_t) = [](const char* path, mode_t mode) {
  if (const int e = faults::call("mkdir")) return failed(e);
  return ::mkdir(path, mode);
};
int (*chmod)(const char*, mode_t) = [](const char* path, mode_t mode) { return ::chmod(path, mode); };
int (*fstat)(int, struct stat*) = [](int fd, struct stat* out) { return ::fstat(fd, out); };
int (*stat)(const char*, struct stat*) = [](const char* path, struct stat* out) { return ::stat(path, out); };
int (*lstat)(const char*, struct stat*) = [](const char* path, struct stat* out) { return ::lstat(path, out); };
int (*access)(const char*, int) = [](const char* path, int mode) { return ::access(path, mode); };
int (*fstatat)(int, const char*, struct stat*, int) = [](int dir_fd, const char* path, struct stat* out, int flags) {
  return ::fstatat(dir_fd, path, out, flags);
};
// On success the stream owns the descriptor and closedir closes it, so the caller must not close
// it as well.
DIR* (*fdopendir)(int) = [](int fd) { return ::fdopendir(fd); };
// Null means either the end or an error; only an errno cleared before the call tells them apart.
struct dirent* (*readdir)(DIR*) = [](DIR* dir) { return ::readdir(dir); };
int (*closedir)(DIR*) = [](DIR* dir) { return ::closedir(dir); };
ssize_t (*getdents)(int, void*, size_t) = [](int fd, void* buffer, size_t size) {
  return ::getdents64(fd, buffer, size);
};
char* (*realpath)(const char*, char*) = [](const char* path, char* resolved) { return ::realpath(path, resolved); };
// The result has no terminating NUL and is cut silently to the buffer: a return equal to the size
// may mean a longer target.
ssize_t (*readlink)(const char*, char*, size_t) = [](const char* path, char* buffer, size_t size) {
  return ::readlink(path, buffer, size);
};
int (*symlink)(const char*, const char*) = [](const char* target, const char* path) { return ::symlink(target, path); };
char* (*getcwd)(char*, size_t) = [](char* buffer, size_t size) { return ::getcwd(buffer, size); };
int (*gethostname)(char*, size_t) = [](char* buffer, size_t size) { return ::gethostname(buffer, size); };
int (*statvfs)(const char*, struct statvfs*) = [](const char* path, struct statvfs* out) {
  return ::statvfs(path, out);
};
int (*uname)(struct utsname*) = [](struct utsname* out) { return ::uname(out); };

int (*socket)(int, int, int) = [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); };
int (*bind)(int, const struct sockaddr*, socklen_t) = [](int fd, const struct sockaddr* address, socklen_t size) {
  return ::bind(fd, address, size);
};
int (*listen)(int, int) = [](int fd, int backlog) { return ::listen(fd, backlog); };
int (*accept4)(int, struct sockaddr*, socklen_t*, int) = [](int fd, struct sockaddr* address, socklen_t* size,
                                                            int flags) { return ::accept4(fd, address, size, flags); };
int (*getsockname)(int, struct sockaddr*, socklen_t*) = [](int fd, struct sockaddr* address, socklen_t* size) {
  return ::getsockname(fd, address, size);
};
ssize_t (*send)(int, const void*, size_t, int) = [](int fd, const void* buffer, size_t size, int flags) {
  return ::send(fd, buffer, size, flags);
};
int (*shutdown)(int, int) = [](int fd, int how) { return ::shutdown(fd, how); };
int (*setsockopt)(int, int, int, const void*, socklen_t) = [](int fd, int level, int name, const void* value,
                                                              socklen_t size) {
  return ::setsockopt(fd, level, name, value, size);
};
ssize_t (*recv)(int, void*, size_t, int) = [](int fd, void* buffer, size_t size, int flags) {
  return ::recv(fd, buffer, size, flags);
};

// Unlike its neighbours, this gives 1 on success and 0 on failure.
int (*mallopt)(int, int) = [](int parameter, int value) { return ::mallopt(parameter, value); };

int (*setenv)(const char*, const char*, int) = [](const char* name, const char* value, int overwrite) {
  return ::setenv(name, value, overwrite);
};
int (*unsetenv)(const char*) = [](const char* name) { return ::unsetenv(name); };
// Returns the error number itself instead of -1. An unknown user can come back as 0 with a null
// result, and the entry's strings point into the caller's buffer, which must outlive them.
int (*getpwuid_r)(uid_t, struct passwd*, char*, size_t, struct passwd**) =
    [](uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
      return ::getpwuid_r(uid, entry, buffer, size, result);
    };
int (*getpwnam_r)(const char*, struct passwd*, char*, size_t, struct passwd**) =
    [](const char* name, struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
      return ::getpwnam_r(name, entry, buffer, size, result);
    };
uid_t (*geteuid)() = [] { return ::geteuid(); };

// This call and its helpers below return the error number directly, which is why check_spawn_step
// takes the returned value and does not read errno.
int (*posix_spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                   char* const[]) = [](pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                                       const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  return ::posix_spawn(pid, path, actions, attributes, argv, envp);
};
int (*posix_spawnattr_init)(posix_spawnattr_t*) = [](posix_spawnattr_t* attributes) {
  return ::posix_spawnattr_init(attributes);
};
int (*posix_spawnattr_destroy)(posix_spawnattr_t*) = [](posix_spawnattr_t* attributes) {
  return ::posix_spawnattr_destroy(attributes);
};
// The signal and group settings below take effect only when their flag is set here;
// SpawnSetup::spawn adds the two signal flags itself.
int (*posix_spawnattr_setflags)(posix_spawnattr_t*, short) = [](posix_spawnattr_t* attributes, short flags) {
  return ::posix_spawnattr_setflags(attributes, flags);
};
int (*posix_spawnattr_setsigdefault)(posix_spawnattr_t*, const sigset_t*) = [](posix_spawnattr_t* attributes,
                                                                               const sigset_t* signals) {
  return ::posix_spawnattr_setsigdefault(attributes, signals);
};
int (*posix_spawnattr_setsigmask)(posix_spawnattr_t*, const sigset_t*) = [](posix_spawnattr_t* attributes,
                                                                            const sigset_t* signals) {
  return ::posix_spawnattr_setsigmask(attributes, signals);
};
// Group 0 makes the child lead a new group numbered by its own pid, the arrangement kill_group's
// negative pid relies on.
int (*posix_spawnattr_setpgroup)(posix_spawnattr_t*, pid_t) = [](posix_spawnattr_t* attributes, pid_t group) {
  return ::posix_spawnattr_setpgroup(attributes, group);
};
int (*posix_spawn_file_actions_init)(posix_spawn_file_actions_t*) = [](posix_spawn_file_actions_t* actions) {
  return ::posix_spawn_file_actions_init(actions);
};
int (*posix_spawn_file_actions_destroy)(posix_spawn_file_actions_t*) = [](posix_spawn_file_actions_t* actions) {
  return ::posix_spawn_file_actions_destroy(actions);
};
int (*posix_spawn_file_actions_adddup2)(posix_spawn_file_actions_t*, int, int) = [](posix_spawn_file_actions_t* actions,
                                                                                    int fd, int new_fd) {
  return ::posix_spawn_file_actions_adddup2(actions, fd, new_fd);
};
int (*posix_spawn_file_actions_addopen)(posix_spawn_file_actions_t*, int, const char*, int, mode_t) =
    [](posix_spawn_file_actions_t* actions, int fd, const char* path, int flags, mode_t mode) {
      return ::posix_spawn_file_actions_addopen(actions, fd, path, flags, mode);
    };
// File actions run in the order they were added. With a pipe end at 5, the dup2 from 5 to 0 must
// be added before closing from 3 up, or 5 is already gone.
int (*posix_spawn_file_actions_addclosefrom_np)(posix_spawn_file_actions_t*,
                                                int) = [](posix_spawn_file_actions_t* actions, int from_fd) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, from_fd);
};
int (*posix_spawn_file_actions_addchdir_np)(posix_spawn_file_actions_t*,
                                            const char*) = [](posix_spawn_file_actions_t* actions, const char* path) {
  return ::posix_spawn_file_actions_addchdir_np(actions, path);
};
// With WNOHANG, 0 means the child is still running; wait_status turns that into has_ended = false.
pid_t (*waitpid)(pid_t, int*, int) = [](pid_t pid, int* status, int options) {
  return ::waitpid(pid, status, options);
};
int (*kill)(pid_t, int) = [](pid_t pid, int signal_number) { return ::kill(pid, signal_number); };
// Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
int (*pidfd_open)(pid_t, unsigned int) = [](pid_t pid, unsigned int flags) {
  // syscall() returns long, with -1 and errno on failure, so the narrowed value reads like that of
  // any other descriptor call.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
};
int (*sigaction)(int, const struct sigaction*, struct sigaction*) =
    [](int signal_number, const struct sigaction* action, struct sigaction* old_action) {
      return ::sigaction(signal_number, action, old_action);
    };
// Ends the process without running atexit handlers or flushing stdio buffers.
void (*_exit)(int) = [](int status) { ::_exit(status); };

int (*clock_gettime)(clockid_t, struct timespec*) = [](clockid_t clock, struct timespec* out) {
  return ::clock_gettime(clock, out);
};
// A signal can cut the sleep short with EINTR; the time left is then in `remaining`, if given, for
// the caller to resume.
int (*nanosleep)(const struct timespec*, struct timespec*) =
    [](const struct timespec* duration, struct timespec* remaining) { return ::nanosleep(duration, remaining); };

}  // namespace platform::sys
