#include "platform/spawn_setup.hpp"

#include <cerrno>

#include "platform/os_error.hpp"

namespace platform::spawn {

namespace {

// Python's os.defpath: the search list when the environment has no PATH at all.
constexpr std::string_view DEFAULT_PATH = "/bin:/usr/bin";

// Keeps a descriptor off 0, 1 and 2: when our own standard streams are closed, pipe2 hands
// those numbers out, and the child's dup2 onto 0..2 would then overwrite one pipe end with
// another.
UniqueFd above_stdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = sys::fcntl_int(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw OsError("fcntl", errno);
  return UniqueFd(moved);
}

}  // namespace

CStringArray environment_block(const std::optional<Environment>& env) {
  const Environment whole = env ? *env : env_snapshot();
  std::vector<std::string> items;
  items.reserve(whole.size());
  for (const auto& [name, value] : whole) items.push_back(name + "=" + value);
  return CStringArray(std::move(items));
}

// argv[0] as a path, or a bare name searched in the child's PATH, the way Python's
// subprocess does it but with our rule of absolute PATH entries only.
std::string program_path(const std::vector<std::string>& argv, const std::optional<Environment>& env) {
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

}  // namespace platform::spawn
