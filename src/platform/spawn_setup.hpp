// platform/spawn_setup.hpp
//
// The pieces every child process of the platform layer is started with: posix_spawn's
// attribute and file-action objects with our defaults, pipes kept off the standard stream
// numbers, waiting for a child, killing its group, and SIGPIPE held off while we feed a
// child. Shared by platform/process.cpp and platform/child_tree.cpp; nothing outside
// src/platform includes this.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/sys.hpp"

namespace platform::spawn {

constexpr std::size_t PIPE_CHUNK = 64 * 1024;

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

// `env` as the "NAME=value" block exec takes; ours when nullopt.
CStringArray environment_block(const std::optional<Environment>& env);

// argv[0] as a path, or a bare name searched in the child's PATH, the way Python's
// subprocess does it but with our rule of absolute PATH entries only.
std::string program_path(const std::vector<std::string>& argv, const std::optional<Environment>& env);

// A posix_spawn_* helper's error number as the spawn's failure.
void check_spawn_step(int err, const std::string& program);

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
    check(sys::posix_spawn(&pid, m_program.c_str(), actions(), attributes(), args.get(), envp.get()));
    return pid;
  }

 private:
  // m_program first: both holders name it in their errors.
  std::string m_program;
  SpawnAttributes m_attributes;
  SpawnFileActions m_actions;
  short m_flags = 0;
};

// The two ends of a pipe, both close-on-exec.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A new pipe whose ends lie above 0, 1 and 2. Throws OsError("pipe2"/"fcntl").
Pipe make_pipe();

// Sets O_NONBLOCK on `fd`. Throws OsError("fcntl").
void set_nonblocking(int fd);

// Waits for `pid`, retrying EINTR. ECHILD (someone ignoring SIGCHLD let the kernel reap it)
// counts as a clean exit, as in Python's subprocess.
int wait_status(pid_t pid, int options, bool& has_ended);

// SIGKILL to the group `pid` leads and to `pid` itself.
void kill_group(pid_t pid);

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

}  // namespace platform::spawn
