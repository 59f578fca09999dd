// A busy disk for a program under test, loaded into it with LD_PRELOAD: every fsync and
// fdatasync first waits SLOW_SYNC_MS milliseconds (unset or 0: no wait), then makes the real
// call. A sync on a disk that other writers keep busy takes a quarter of a second or more;
// this gives the same wait on any machine, without touching the program.
//
// When SLOW_SYNC_LOG names a file, each call also appends one line to it before it waits:
// the call's name, the process id, the process's words between brackets (its first 200 bytes,
// the words joined by spaces) and the path of the descriptor ("fdatasync 4242
// [/x/talvonix-vuziru __local_hook --claude] /home/x/.../map-words.sqlite3-wal"), so that a
// test or a benchmark can count the syncs of one question, see which files they were for and
// tell the hook's own from a background child's. The line is written with one append of its
// own, which is never synced.
//
// Children inherit the environment, so the hook's own children (the observation, the
// background refresh) meet the same disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using SyncCall = int (*)(int);

long wait_ms() {
  const char* value = std::getenv("SLOW_SYNC_MS");
  if (value == nullptr) return 0;
  const long ms = std::strtol(value, nullptr, 10);
  return ms > 0 ? ms : 0;
}

void note(const char* call, int fd) {
  const char* log = std::getenv("SLOW_SYNC_LOG");
  if (log == nullptr || *log == '\0') return;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t size = ::readlink(link, target, sizeof target - 1);
  target[size > 0 ? size : 0] = '\0';
  char words[201];
  std::size_t words_size = 0;
  if (const int in = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); in >= 0) {
    const ssize_t got = ::read(in, words, sizeof words - 1);
    ::close(in);
    words_size = got > 0 ? static_cast<std::size_t>(got) : 0;
    while (words_size > 0 && words[words_size - 1] == '\0') --words_size;
    for (std::size_t i = 0; i < words_size; ++i) {
      if (words[i] == '\0' || words[i] == '\n') words[i] = ' ';
    }
  }
  words[words_size] = '\0';
  char line[4500];
  const int length =
      std::snprintf(line, sizeof line, "%s %d [%s] %s\n", call, static_cast<int>(::getpid()), words, target);
  const int out = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  if (length > 0) (void)!::write(out, line, static_cast<size_t>(length));
  ::close(out);
}

void wait_for_disk() {
  const long ms = wait_ms();
  if (ms == 0) return;
  timespec left{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int slowed(const char* call, SyncCall real, int fd) {
  const int saved = errno;
  note(call, fd);
  wait_for_disk();
  errno = saved;
  return real(fd);
}

SyncCall next(const char* name) { return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fsync(int fd) {
  static const SyncCall real = next("fsync");
  return slowed("fsync", real, fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncCall real = next("fdatasync");
  return slowed("fdatasync", real, fd);
}
