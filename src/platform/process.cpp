#include "platform/process.hpp"

#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t PIPE_CHUNK = 64 * 1024;

// Python's os.defpath: the search list when the environment has no PATH at all.
constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

// The NUL-terminated pointer arrays exec wants, over strings kept alive alongside.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> items) : m_items(std::move(items)) {
    for (std::string& item : m_items) m_pointers.push_back(item.data());
    m_pointers.push_back(nullptr);
  }
  char* const* get() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_items;
  std::vector<char*> m_pointers;
};

CStringArray environment_block(const std::optional<Environment>& env) {
  const Environment whole = env ? *env : env_snapshot();
  std::vector<std::string> items;
  items.reserve(whole.size());
  for (const auto& [name, value] : whole) items.push_back(name + "=" + value);
  return CStringArray(std::move(items));
}

// argv[0] as a path, or a bare name searched in the child's PATH, the way Python's
// subprocess does it but with our rule of absolute PATH entries only.
std::string program_path(const std::vector<std::string>& argv,
                         const std::optional<Environment>& env) {
  if (argv.empty() || argv[0].empty()) throw OsError("posix_spawn", EINVAL);
  const std::string& name = argv[0];
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string> path_value;
  if (env) {
    if (const auto it = env->find("PATH"); it != env->end()) path_value = it->second;
  } else {
    path_value = get_env("PATH");
  }
  const auto found = find_on_path(name, path_value ? *path_value : DEFAULT_PATH);
  if (!found) throw OsError("posix_spawn", name, ENOENT);
  return found->native();
}

// A posix_spawn_* helper's error number as the spawn's failure.
void check_spawn_step(int err, const std::string& program) {
  if (err != 0) throw OsError("posix_spawn", program, err);
}

// One posix_spawnattr_t: made by the constructor (or an OsError), destroyed exactly once by
// the destructor. Each object has a holder of its own so that a throw anywhere in the
// setup, the constructor of the setup included, destroys what was made and nothing else.
// Neither copies nor moves: the object's address is what the helpers are given.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(const std::string& program) {
    check_spawn_step(sys::posix_spawnattr_init(&m_value), program);
  }
  ~SpawnAttributes() { (void)sys::posix_spawnattr_destroy(&m_value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &m_value; }

 private:
  posix_spawnattr_t m_value{};
};

// One posix_spawn_file_actions_t, held the same way (its added actions are heap memory).
class SpawnFileActions {
 public:
  explicit SpawnFileActions(const std::string& program) {
    check_spawn_step(sys::posix_spawn_file_actions_init(&m_value), program);
  }
  ~SpawnFileActions() { (void)sys::posix_spawn_file_actions_destroy(&m_value); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_value; }

 private:
  posix_spawn_file_actions_t m_value{};
};

// posix_spawn's attribute and file-action objects with the settings every child gets.
class SpawnSetup {
 public:
  explicit SpawnSetup(std::string program)
      : m_program(std::move(program)), m_attributes(m_program), m_actions(m_program) {
    // An ignored SIGPIPE (ours, see ignore_sigpipe) survives exec: a child such as
    // `yes | head` in a shell script would then see EPIPE instead of ending quietly.
    // Python's subprocess puts SIGPIPE and SIGXFSZ back to default, and so do we; the
    // signal mask of the calling thread is not inherited either.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    check(sys::posix_spawnattr_setsigdefault(attributes(), &defaults));
    sigset_t empty;
    sigemptyset(&empty);
    check(sys::posix_spawnattr_setsigmask(attributes(), &empty));
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void add_flags(short flags) { m_flags |= flags; }
  posix_spawnattr_t* attributes() { return m_attributes.get(); }
  posix_spawn_file_actions_t* actions() { return m_actions.get(); }

  // Gives every posix_spawn_* helper's error number to the caller as the spawn's failure.
  void check(int err) const { check_spawn_step(err, m_program); }

  void set_cwd(const std::optional<std::filesystem::path>& cwd) {
    if (cwd) check(sys::posix_spawn_file_actions_addchdir_np(actions(), cwd->c_str()));
  }

  // Every descriptor from 3 up closes in the child, also those a library opened without
  // O_CLOEXEC; ours carry O_CLOEXEC anyway.
  void close_others() { check(sys::posix_spawn_file_actions_addclosefrom_np(actions(), 3)); }

  int spawn(const std::vector<std::string>& argv, const std::optional<Environment>& env) {
    const int flags = m_flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    check(sys::posix_spawnattr_setflags(attributes(), static_cast<short>(flags)));
    CStringArray args(argv);
    CStringArray envp = environment_block(env);
    pid_t pid = -1;
    // glibc's posix_spawn waits until the exec has happened and gives its error number back
    // (ENOENT, EACCES, ENOEXEC): no child is left behind to exit silently with 127.
    check(sys::posix_spawn(&pid, m_program.c_str(), actions(), attributes(), args.get(),
                           envp.get()));
    return pid;
  }

 private:
  // m_program first: both holders name it in their errors.
  std::string m_program;
  SpawnAttributes m_attributes;
  SpawnFileActions m_actions;
  short m_flags = 0;
};

// Keeps a descriptor off 0, 1 and 2: when our own standard streams are closed, pipe2 hands
// those numbers out, and the child's dup2 onto 0..2 would then overwrite one pipe end with
// another.
UniqueFd above_stdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = sys::fcntl_int(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw OsError("fcntl", errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe() {
  int fds[2];
  if (sys::pipe2(fds, O_CLOEXEC) != 0) throw OsError("pipe2", errno);
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  pipe.read_end = above_stdio(std::move(pipe.read_end));
  pipe.write_end = above_stdio(std::move(pipe.write_end));
  return pipe;
}

void set_nonblocking(int fd) {
  const int flags = sys::fcntl_int(fd, F_GETFL, 0);
  if (flags < 0 || sys::fcntl_int(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throw OsError("fcntl", errno);
  }
}

// Waits for `pid`, retrying EINTR. ECHILD (someone ignoring SIGCHLD let the kernel reap it)
// counts as a clean exit, as in Python's subprocess.
int wait_status(pid_t pid, int options, bool& has_ended) {
  int status = 0;
  for (;;) {
    const pid_t got = sys::waitpid(pid, &status, options);
    if (got == pid) {
      has_ended = true;
      return status;
    }
    if (got == 0) {
      has_ended = false;
      return 0;
    }
    if (errno == ECHILD) {
      has_ended = true;
      return 0;
    }
    if (errno != EINTR) throw OsError("waitpid", errno);
  }
}

void kill_group(pid_t pid) {
  (void)sys::kill(-pid, SIGKILL);  // the group it leads: grandchildren included
  (void)sys::kill(pid, SIGKILL);   // and the child itself, should it have left that group
}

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

// Blocks SIGPIPE in this thread while we feed a child's stdin, so a child that stops
// reading gives EPIPE instead of killing us even when ignore_sigpipe was never called.
// A SIGPIPE we caused meanwhile is taken off the pending set before unblocking.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe_only);
    sigaddset(&m_pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    (void)::sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    (void)::pthread_sigmask(SIG_BLOCK, &m_pipe_only, &m_old_mask);
  }
  ~SigpipeBlock() {
    if (!m_was_pending) {
      const struct timespec zero {};
      while (::sigtimedwait(&m_pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    (void)::pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t m_pipe_only;
  sigset_t m_old_mask;
  bool m_was_pending = false;
};

// Reads what is there now into `sink`; closes `fd` at end of file.
void read_available(UniqueFd& fd, std::string& sink, const char* name) {
  char buffer[PIPE_CHUNK];
  for (;;) {
    const ssize_t got = sys::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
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

RunResult run(const std::vector<std::string>& argv, std::string_view stdin_bytes,
              std::int64_t deadline_ms, const std::optional<Environment>& env,
              const std::optional<std::filesystem::path>& cwd) {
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
        const ssize_t put =
            sys::write(fd.get(), unsent.data(), std::min(unsent.size(), PIPE_CHUNK));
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
                       &fd == &from_out ? "<child stdout>" : "<child stderr>");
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
    if (from_out.is_open()) read_available(from_out, result.out, "<child stdout>");
    if (from_err.is_open()) read_available(from_err, result.err, "<child stderr>");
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
