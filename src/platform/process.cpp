#include "platform/process.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn_setup.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

using spawn::kill_group;
using spawn::make_pipe;
using spawn::Pipe;
using spawn::PIPE_CHUNK;
using spawn::program_path;
using spawn::set_nonblocking;
using spawn::SigpipeBlock;
using spawn::SpawnSetup;
using spawn::wait_status;

// Kills and reaps the child when run() leaves by an exception, so no process outlives it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : m_pid(pid) {}
  ~ChildGuard() {
    if (m_pid > 0) {
      kill_group(m_pid);
      bool has_ended = false;
      try {
        (void)wait_status(m_pid, 0, has_ended);
      } catch (const OsError&) {
        // best effort: we are already leaving with an error
      }
    }
  }
  void release() { m_pid = -1; }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  pid_t m_pid;
};

// Reads what is there now into `sink`, keeping at most `keep_bytes` in it (the rest is read
// and dropped, so a chatty child never blocks on a full pipe); closes `fd` at end of file.
void read_available(UniqueFd& fd, std::string& sink, const char* name, std::size_t keep_bytes) {
  char buffer[PIPE_CHUNK];
  for (;;) {
    const ssize_t got = sys::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = keep_bytes > sink.size() ? keep_bytes - sink.size() : 0;
      sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) < sizeof buffer) return;
      continue;
    }
    if (got == 0) {
      fd.reset();
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    throw OsError("read", name, errno);
  }
}

void fill_result(RunResult& result, int status) {
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.exit_code = -result.signal;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, std::string_view stdin_bytes, std::int64_t deadline_ms,
              const std::optional<Environment>& env, const std::optional<std::filesystem::path>& cwd,
              std::size_t keep_bytes) {
  const std::int64_t start_ns = monotonic_ns();
  const bool has_deadline = deadline_ms >= 0;
  const std::int64_t deadline_ns = start_ns + (has_deadline ? deadline_ms * 1'000'000 : 0);
  // Milliseconds left for poll, rounded up so we never wake just before the deadline; 0 when
  // it has passed, -1 without a deadline.
  const auto poll_timeout_ms = [&]() -> int {
    if (!has_deadline) return -1;
    const std::int64_t left_ns = deadline_ns - monotonic_ns();
    if (left_ns <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>((left_ns + 999'999) / 1'000'000, INT_MAX));
  };

  SpawnSetup setup(program_path(argv, env));
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), in.read_end.get(), 0));
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), out.write_end.get(), 1));
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), err.write_end.get(), 2));
  setup.close_others();
  setup.set_cwd(cwd);
  // Its own process group (pgid = its pid), so the deadline can kill everything it started.
  setup.add_flags(POSIX_SPAWN_SETPGROUP);
  setup.check(sys::posix_spawnattr_setpgroup(setup.attributes(), 0));

  SigpipeBlock sigpipe_block;
  const pid_t pid = setup.spawn(argv, env);
  ChildGuard guard(pid);
  // Only the child keeps its ends; with ours closed, its exit gives us end of file.
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();

  UniqueFd to_child = std::move(in.write_end);
  UniqueFd from_out = std::move(out.read_end);
  UniqueFd from_err = std::move(err.read_end);
  set_nonblocking(to_child.get());
  set_nonblocking(from_out.get());
  set_nonblocking(from_err.get());
  if (stdin_bytes.empty()) to_child.reset();

  // One poll loop for all three pipes: a child blocked writing a full stdout pipe while we
  // block writing its stdin (or the other way round) cannot happen.
  RunResult result;
  std::string_view unsent = stdin_bytes;
  while (to_child.is_open() || from_out.is_open() || from_err.is_open()) {
    const int timeout_ms = poll_timeout_ms();
    if (timeout_ms == 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd entries[3];
    nfds_t count = 0;
    UniqueFd* owners[3];
    const auto watch = [&](UniqueFd& fd, short events) {
      if (!fd.is_open()) return;
      entries[count] = pollfd{fd.get(), events, 0};
      owners[count] = &fd;
      ++count;
    };
    watch(to_child, POLLOUT);
    watch(from_out, POLLIN);
    watch(from_err, POLLIN);
    if (sys::poll(entries, count, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      throw OsError("poll", errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &to_child) {
        const ssize_t put = sys::write(fd.get(), unsent.data(), std::min(unsent.size(), PIPE_CHUNK));
        if (put >= 0) {
          unsent.remove_prefix(static_cast<std::size_t>(put));
          if (unsent.empty()) fd.reset();  // end of input for the child
        } else if (errno == EPIPE) {
          fd.reset();  // it stopped reading; what it did not take is not our failure
        } else if (errno != EINTR && errno != EAGAIN) {
          throw OsError("write", "<child stdin>", errno);
        }
      } else {
        read_available(fd, &fd == &from_out ? result.out : result.err,
                       &fd == &from_out ? "<child stdout>" : "<child stderr>", keep_bytes);
      }
    }
  }

  int status = 0;
  bool has_ended = false;
  if (!result.timed_out) {
    // Both pipes are closed, but the child may still run (it can close them early): wait
    // for it within the deadline, in short naps, with no blocking wait that outlives it.
    std::int64_t nap_ms = 1;
    for (;;) {
      status = wait_status(pid, has_deadline ? WNOHANG : 0, has_ended);
      if (has_ended) break;
      const int timeout_ms = poll_timeout_ms();
      if (timeout_ms == 0) {
        result.timed_out = true;
        break;
      }
      sleep_ms(std::min<std::int64_t>(nap_ms, timeout_ms));
      nap_ms = std::min<std::int64_t>(nap_ms * 2, 20);
    }
  }
  if (result.timed_out) {
    kill_group(pid);
    // What the group wrote before it died is still in the pipes; take it without waiting.
    if (from_out.is_open()) read_available(from_out, result.out, "<child stdout>", keep_bytes);
    if (from_err.is_open()) read_available(from_err, result.err, "<child stderr>", keep_bytes);
    status = wait_status(pid, 0, has_ended);
  }
  guard.release();
  fill_result(result, status);
  return result;
}

int spawn_detached(const std::vector<std::string>& argv, const std::optional<Environment>& env,
                   const std::optional<std::filesystem::path>& cwd) {
  SpawnSetup setup(program_path(argv, env));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0));
  setup.close_others();
  setup.set_cwd(cwd);
  // A new session: no controlling terminal, and no group of ours a Ctrl-C or a deadline
  // kill would reach.
  setup.add_flags(POSIX_SPAWN_SETSID);
  return setup.spawn(argv, env);
}

int spawn_detached_holding(const std::vector<std::string>& argv, int kept_fd, const std::optional<Environment>& env) {
  constexpr int CHILD_FD = 3;
  // dup2 onto its own number would leave the close-on-exec mark: the open goes to the child
  // from a number above it.
  UniqueFd moved;
  if (kept_fd == CHILD_FD) {
    moved = UniqueFd(sys::fcntl_int(kept_fd, F_DUPFD_CLOEXEC, CHILD_FD + 1));
    if (!moved.is_open()) throw OsError("fcntl", errno);
    kept_fd = moved.get();
  }
  SpawnSetup setup(program_path(argv, env));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0));
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), kept_fd, CHILD_FD));
  setup.check(sys::posix_spawn_file_actions_addclosefrom_np(setup.actions(), CHILD_FD + 1));
  setup.add_flags(POSIX_SPAWN_SETSID);
  return setup.spawn(argv, env);
}

ProcessWait wait_for_exit(int pid, std::int64_t timeout_ms) {
  const UniqueFd process(sys::pidfd_open(static_cast<pid_t>(pid), 0));
  if (!process.is_open()) return ProcessWait::not_opened;
  const std::int64_t deadline_ns = monotonic_ns() + timeout_ms * 1'000'000;
  for (;;) {
    const std::int64_t left_ns = deadline_ns - monotonic_ns();
    struct pollfd entry = {process.get(), POLLIN, 0};
    // Rounded up, so the wait never ends just before its time.
    const int got = sys::poll(&entry, 1, left_ns <= 0 ? 0 : static_cast<int>((left_ns + 999'999) / 1'000'000));
    if (got > 0) return (entry.revents & (POLLIN | POLLHUP)) != 0 ? ProcessWait::ended : ProcessWait::not_ended;
    if (got == 0 || errno != EINTR) return ProcessWait::not_ended;
  }
}

int run_attached(const std::vector<std::string>& argv) {
  SpawnSetup setup(program_path(argv, std::nullopt));
  setup.close_others();
  const pid_t pid = setup.spawn(argv, std::nullopt);
  int status = 0;
  while (sys::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw OsError("waitpid", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

void name_this_thread(const std::string& name) {
  // The kernel keeps 16 bytes with the terminating zero; a longer name is refused whole.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());  // best effort
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sys::sigaction(SIGPIPE, &action, nullptr) != 0) throw OsError("sigaction", errno);
}

void end_process_now(int exit_code) {
  sys::_exit(exit_code);
  ::_exit(exit_code);  // an entry a test swapped that came back must still not return
}

void write_stdout(std::string_view bytes) { write_all(1, bytes, "<stdout>"); }

void write_stderr(std::string_view bytes) { write_all(2, bytes, "<stderr>"); }

}  // namespace platform
