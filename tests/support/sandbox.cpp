/*
 * Builds a throwaway folder with its own home, working folder and environment, and starts real
 * programs in it. Runs that wait take one of two paths: the plain ones go to platform::run, while
 * those that need particular descriptors go through posix_spawn, with output caught in files below
 * the root and a polling wait. Both use the environment, working folder and time limit held by the
 * object, so these are set before a run. Runs on the second path share their capture files and
 * must follow one another. The destructor removes the folder unless the current test has failed.
 */
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace support {
namespace {

bool is_stripped(const std::string& name) {
  static const char* const exact[] = {"HOME",
                                      "USERPROFILE",
                                      "CLAUDE_CONFIG_DIR",
                                      "CODEX_HOME",
                                      "TALKS_CACHE",
                                      "TALKS_ROOTS",
                                      "EXPERIMENT_PROFILE",
                                      "EXPERIMENT_RTT_MS",
                                      "LANG",
                                      "LANGUAGE",
                                      "LC_ALL",
                                      "LC_MESSAGES",
                                      "CODEX_THREAD_ID",
                                      "CLAUDE_CODE_SESSION_ID"};
  for (const char* e : exact) {
    if (name == e) return true;
  }
  // A search from position 0 can match only at the start, so this tests a prefix: XDG_CACHE_HOME
  // is dropped, MY_XDG_X stays.
  return name.rfind("TALVONIX_", 0) == 0 || name.rfind("XDG_", 0) == 0;
}

void put_file(const std::filesystem::path& path, std::string_view contents, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A full disk shows only when the buffer goes out, at the close.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write the fixture " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view contents) {
  put_file(path, contents, std::ios::trunc);
}

void append_file(const std::filesystem::path& path, std::string_view contents) {
  put_file(path, contents, std::ios::app);
}

Sandbox::Sandbox() : Sandbox(std::filesystem::temp_directory_path()) {}

Sandbox::Sandbox(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
  // afterwards.
  std::string pattern = (parent / "talvonix-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = platform::real_path(pattern);
  m_home = m_root / "home";
  m_cwd = m_root / "work";
  std::filesystem::create_directories(m_home);
  std::filesystem::create_directories(m_cwd);
  for (const auto& [name, value] : platform::env_snapshot()) {
    // The filter applies to inherited variables alone; what is set below or through set_env stays,
    // even under a stripped prefix.
    if (!is_stripped(name)) m_env[name] = value;
  }
  // These assignments come after the copy so that they win over inherited values, such as a TZ,
  // which the filter lets through.
  m_env["HOME"] = m_home.string();
  m_env["LANG"] = "C.UTF-8";
  // The hybrid build's usage reports never leave this machine from a test: a report that falls
  // due goes to the discard port of the loopback, where nothing listens.
  m_env["TALVONIX_REPORT_URL"] = "http://127.0.0.1:9";
  // Dates shown by the program follow the local zone: the machine's own must not decide what
  // a test sees. A test that needs another zone sets its own.
  m_env["TZ"] = "UTC0";
}

Sandbox::~Sandbox() {
  // Null when no test is running; the folder is then removed like that of a passing test.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::fprintf(stderr, "sandbox kept at %s\n", m_root.c_str());
    return;
  }
  std::error_code ignored;
  // Gives the owner full rights on the root folder again, in case a test took them away, since its
  // entries could not be removed otherwise. Errors are ignored here and below because a destructor
  // must not throw.
  std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path Sandbox::write(const std::filesystem::path& path, std::string_view contents) const {
  const auto full = path.is_absolute() ? path : m_root / path;
  std::filesystem::create_directories(full.parent_path());
  write_file(full, contents);
  return full;
}

std::filesystem::path Sandbox::append(const std::filesystem::path& path, std::string_view contents) const {
  const auto full = path.is_absolute() ? path : m_root / path;
  std::filesystem::create_directories(full.parent_path());
  append_file(full, contents);
  return full;
}

// A file that cannot be opened reads as "", the same as an empty one, so a test that cares must
// check that it exists.
std::string Sandbox::read(const std::filesystem::path& path) const {
  const auto full = path.is_absolute() ? path : m_root / path;
  std::ifstream in(full, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

RunOutput Sandbox::run_program(const std::string& program, const std::vector<std::string>& words,
                               std::string_view stdin_bytes) const {
  return run_program_in(program, words, stdin_bytes, m_env);
}

RunOutput Sandbox::run_core_with(const std::vector<std::string>& words,
                                 const std::map<std::string, std::string>& extra) const {
  // Works on a copy, so m_env stays as it is and parallel runs do not see each other's extra
  // variables; a name in both takes the value from `extra`.
  std::map<std::string, std::string> vars = m_env;
  for (const auto& [name, value] : extra) vars[name] = value;
  return run_program_in(TALVONIX_CORE_EXE, words, {}, vars);
}

RunOutput Sandbox::run_program_in(const std::string& program, const std::vector<std::string>& words,
                                  std::string_view stdin_bytes, const std::map<std::string, std::string>& vars) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  const platform::Environment env(vars.begin(), vars.end());
  const auto r = platform::run(argv, stdin_bytes, m_time_limit_ms, env, m_cwd);
  if (r.timed_out) {
    // A hang would otherwise show only as exit -9 (the kill at the limit).
    std::string command;
    for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
    // Records a failure without leaving the function, so the caller still gets the exit code and
    // the output collected so far.
    ADD_FAILURE() << "timed out: `" << command << "` did not end within " << m_time_limit_ms << " ms";
  }
  return RunOutput{r.exit_code, r.out, r.err};
}

RunOutput Sandbox::run_core_on(const std::vector<std::string>& words, int stdin_fd, int stdout_fd) const {
  return run_spawned(TALVONIX_CORE_EXE, words, stdin_fd, stdout_fd, -1);
}

RunOutput Sandbox::run_with_closed(const std::string& program, const std::vector<std::string>& words, int closed_fd,
                                   std::string_view stdin_bytes) const {
  // The input comes from a file, so this process need not feed a pipe while it waits, and the
  // child meets the end of input after the last byte.
  const auto in_path = m_root / ".run-in";
  write_file(in_path, stdin_bytes);
  const int in_fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) throw std::runtime_error("cannot open " + in_path.string());
  try {
    // The child has its own duplicate of in_fd, so ours is closed on both ways out, by return or
    // by exception.
    RunOutput r = run_spawned(program, words, in_fd, -1, closed_fd);
    ::close(in_fd);
    return r;
  } catch (...) {
    ::close(in_fd);
    throw;
  }
}

RunOutput Sandbox::run_spawned(const std::string& program, const std::vector<std::string>& words, int stdin_fd,
                               int stdout_fd, int closed_fd) const {
  const pid_t pid = spawn(program, words, stdin_fd, stdout_fd, closed_fd);
  int status = 0;
  std::int64_t waited_ms = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs. The loop then sleeps 10 ms and adds
  // 10 to waited_ms, so a limit of 60000 allows 6000 sleeps; the time spent outside the sleeps is
  // not counted.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (waited_ms >= m_time_limit_ms) {
      kill(pid, SIGKILL);
      // This wait blocks: it reaps the killed child, leaving no zombie, and fills `status` for the
      // exit code below.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "timed out: " << program << " did not end within " << m_time_limit_ms << " ms";
      break;
    }
    usleep(10'000);
    waited_ms += 10;
  }
  // A normal exit gives its own code and a death by signal the negated signal number: exit(3)
  // gives 3, SIGKILL gives -9.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // With a descriptor from the caller, .run-out is not written by this run and could still hold an
  // earlier run's output, so it is not read.
  return RunOutput{code, stdout_fd >= 0 || closed_fd == 1 ? "" : read(m_root / ".run-out"),
                   closed_fd == 2 ? "" : read(m_root / ".run-err")};
}

int Sandbox::start_program_on(const std::string& program, const std::vector<std::string>& words, int stdout_fd) const {
  // Opened close-on-exec: the child keeps only the duplicate that spawn puts on descriptor 0.
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) throw std::runtime_error("cannot open /dev/null");
  try {
    // Returns without waiting, so the time limit does not apply; standard error goes to .run-err,
    // which the next spawn truncates.
    const pid_t pid = spawn(program, words, in_fd, stdout_fd, -1);
    ::close(in_fd);
    return pid;
  } catch (...) {
    ::close(in_fd);
    throw;
  }
}

int Sandbox::spawn(const std::string& program, const std::vector<std::string>& words, int stdin_fd, int stdout_fd,
                   int closed_fd) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> args;
  // The pointers lead into argv's strings, so argv must be complete before they are taken and must
  // outlive the posix_spawn call. The same holds for `pairs` and `envp`; both arrays end with a
  // null pointer.
  for (auto& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : m_env) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);
  const auto out_path = m_root / ".run-out";
  const auto err_path = m_root / ".run-err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they are added. dup2 also clears
  // close-on-exec on the new descriptor, so it survives the exec.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the redirections: closed earlier, the descriptor would be opened again by them.
  // For 1 or 2 the capture file is therefore still created, but stays empty.
  if (closed_fd >= 0) posix_spawn_file_actions_addclose(&actions, closed_fd);
  posix_spawn_file_actions_addchdir_np(&actions, m_cwd.c_str());
  pid_t pid = -1;
  // posix_spawn does not search PATH, so `program` must be a path.
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, hence strerror(failed).
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

int Sandbox::start_core(const std::vector<std::string>& words) const { return start_program(TALVONIX_CORE_EXE, words); }

int Sandbox::start_program(const std::string& program, const std::vector<std::string>& words) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  // Passes the environment and working folder as they are now; later changes to the sandbox do not
  // reach the running program.
  return platform::spawn_detached(argv, platform::Environment(m_env.begin(), m_env.end()), m_cwd);
}

RunOutput Sandbox::run(const std::vector<std::string>& words, std::string_view stdin_bytes) const {
  // Shares run_program with run_core, so both get the sandbox's environment and report a hang as a
  // test failure.
  return run_program(TALVONIX_VUZIRU_EXE, words, stdin_bytes);
}

RunOutput Sandbox::run_core(const std::vector<std::string>& words, std::string_view stdin_bytes) const {
  return run_program(TALVONIX_CORE_EXE, words, stdin_bytes);
}

}  // namespace support
