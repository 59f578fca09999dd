// support/stopped_run.hpp
//
// A child started in the background that stops itself at a fault point
// (TALVONIX_FAULT="name:N:STOP", platform/faults.hpp), for a test that acts while it is held
// there and then lets it go on. It is killed and reaped if the test ends before it does.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace support {

class StoppedRun {
 public:
  explicit StoppedRun(int pid) : m_pid(pid) {}
  ~StoppedRun() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;

  // Waits until it has stopped; false when it ended instead.
  bool wait_stopped() {
    int status = 0;
    if (::waitpid(m_pid, &status, WUNTRACED) != m_pid) return false;
    if (WIFSTOPPED(status)) return true;
    m_pid = 0;
    return false;
  }
  // Lets it go on and gives its exit status (-1 when it did not exit by itself).
  int finish() {
    ::kill(m_pid, SIGCONT);
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, 0);
    m_pid = 0;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int m_pid;
};

}  // namespace support
