// support/sandbox.hpp
//
// A fresh world for an end-to-end test: a temporary HOME, a working folder inside it, and an
// environment stripped of the program's own variables, the assistants' folder variables and
// XDG_*, with LANG=C.UTF-8 and TZ=UTC0. It runs the real executables and keeps its folder when
// a test fails.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct RunOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// A fixture file made (write_file) or grown (append_file) with exactly `contents`. Throws
// std::runtime_error naming the path when it cannot be opened or written whole, so a test
// never goes on over a fixture that is not there.
void write_file(const std::filesystem::path& path, std::string_view contents);
void append_file(const std::filesystem::path& path, std::string_view contents);

class Sandbox {
 public:
  Sandbox();
  // The sandbox's folder made inside `parent` instead of the temporary folder.
  explicit Sandbox(const std::filesystem::path& parent);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  const std::filesystem::path& home() const { return m_home; }
  const std::filesystem::path& cwd() const { return m_cwd; }
  // The working folder of the runs from now on (a folder inside the sandbox, made by the test).
  void set_cwd(const std::filesystem::path& folder) { m_cwd = folder; }

  // Sets (or, with unset_env, removes) a variable for the runs that follow.
  void set_env(const std::string& name, const std::string& value) { m_env[name] = value; }
  void unset_env(const std::string& name) { m_env.erase(name); }

  // Writes (or appends to) a file below the sandbox (a relative path is taken from the
  // sandbox root), creating its folders; gives its absolute path. Throws when the file cannot
  // be written whole (see write_file).
  std::filesystem::path write(const std::filesystem::path& path, std::string_view contents) const;
  std::filesystem::path append(const std::filesystem::path& path, std::string_view contents) const;
  std::string read(const std::filesystem::path& path) const;

  // How long a run may take before it is killed and reported as a test failure that names
  // the command and this limit (its exit code is then -9).
  void set_time_limit_ms(std::int64_t limit_ms) { m_time_limit_ms = limit_ms; }

  // Runs the hybrid launcher (run) or the free entry (run_core) with these words.
  RunOutput run(const std::vector<std::string>& words, std::string_view stdin_bytes = {}) const;
  RunOutput run_core(const std::vector<std::string>& words, std::string_view stdin_bytes = {}) const;
  RunOutput run_program(const std::string& program, const std::vector<std::string>& words,
                        std::string_view stdin_bytes = {}) const;
  // run_core with `extra` set over the sandbox's variables for this run alone: runs that differ
  // only in a variable may go at once from several threads.
  RunOutput run_core_with(const std::vector<std::string>& words, const std::map<std::string, std::string>& extra) const;
  // Runs the free entry with the descriptor `stdin_fd` as its standard input (a terminal, a
  // file) and `stdout_fd` as its standard output (a pipe whose reader is gone, ...); with -1
  // its output is captured into `out`. Its standard error is always captured.
  RunOutput run_core_on(const std::vector<std::string>& words, int stdin_fd, int stdout_fd = -1) const;
  // Runs `program` (TALVONIX_CORE_EXE or TALVONIX_VUZIRU_EXE) with `stdin_bytes` as its input
  // and the standard descriptor `closed_fd` (0, 1 or 2) closed, as a careless parent leaves it;
  // what stays open of standard output and error is captured.
  RunOutput run_with_closed(const std::string& program, const std::vector<std::string>& words, int closed_fd,
                            std::string_view stdin_bytes = {}) const;
  // Starts the free entry with these words in the background, its input and output on
  // /dev/null, for a test that acts while it runs; gives its pid, which the test waits for.
  int start_core(const std::vector<std::string>& words) const;
  // The same for another program, such as an installed launcher.
  int start_program(const std::string& program, const std::vector<std::string>& words) const;
  // Starts `program` as a child of this process with its input on /dev/null and `stdout_fd`
  // (a pipe the test holds, ...) as its standard output; gives its pid, which the test ends
  // and waits for itself.
  int start_program_on(const std::string& program, const std::vector<std::string>& words, int stdout_fd) const;

 private:
  RunOutput run_program_in(const std::string& program, const std::vector<std::string>& words,
                           std::string_view stdin_bytes, const std::map<std::string, std::string>& vars) const;
  RunOutput run_spawned(const std::string& program, const std::vector<std::string>& words, int stdin_fd, int stdout_fd,
                        int closed_fd) const;
  int spawn(const std::string& program, const std::vector<std::string>& words, int stdin_fd, int stdout_fd,
            int closed_fd) const;

  std::filesystem::path m_root;
  std::filesystem::path m_home;
  std::filesystem::path m_cwd;
  std::map<std::string, std::string> m_env;
  std::int64_t m_time_limit_ms = 60'000;
};

}  // namespace support
