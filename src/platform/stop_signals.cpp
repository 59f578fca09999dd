// platform/stop_signals.cpp
#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

namespace platform {
namespace {

volatile sig_atomic_t g_is_stopped = 0;
int g_wake_fds[2] = {-1, -1};

// Only async-signal-safe steps here: the flag and one byte into the self-pipe, written with
// the plain call (the call table may count or fail calls, which a handler must not do).
extern "C" void on_stop_signal(int) {
  const int saved = errno;
  g_is_stopped = 1;
  if (g_wake_fds[1] >= 0) {
    const char byte = 1;
    (void)!::write(g_wake_fds[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  if (g_wake_fds[0] < 0 && sys::pipe2(g_wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw OsError("pipe2", errno);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    if (sys::sigaction(signal_number, &action, nullptr) != 0) throw OsError("sigaction", errno);
  }
}

bool is_stop_requested() noexcept { return g_is_stopped != 0; }

bool wait_for_stop(std::int64_t timeout_ms) {
  const std::int64_t deadline_ns = monotonic_ns() + timeout_ms * 1'000'000;
  while (!is_stop_requested()) {
    const std::int64_t left_ms = (deadline_ns - monotonic_ns()) / 1'000'000;
    if (left_ms <= 0) break;
    struct pollfd wake {
      g_wake_fds[0], POLLIN, 0
    };
    const int ready = sys::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left_ms, 60'000)));
    if (ready < 0 && errno != EINTR) throw OsError("poll", errno);
  }
  return is_stop_requested();
}

}  // namespace platform
