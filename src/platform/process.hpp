// platform/process.hpp
//
// Child processes: one run to completion under a deadline with its output captured, and one
// started detached in the background; plus the start-up signal setting and the writers for our
// own standard output and error. Decoding captured bytes is left to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace platform {

struct RunResult {
  int exit_code = 0;       // Python's returncode: the exit status, or -N after signal N
  int signal = 0;          // the signal that ended the child, 0 when it exited
  std::string out;         // everything it wrote to stdout (up to the deadline)
  std::string err;         // everything it wrote to stderr (up to the deadline)
  bool timed_out = false;  // the deadline passed and the child's group was killed
};

constexpr std::int64_t NO_DEADLINE = -1;

// Runs `argv` (argv[0] a path, or a bare name looked up with find_on_path in the PATH of the
// child's environment), feeds it `stdin_bytes` then end of input, and collects stdout and
// stderr until both are closed and the child has ended. `env` is the child's whole
// environment (ours when nullopt), `cwd` its folder (ours when nullopt).
// The child leads its own process group; `deadline_ms` after the start (NO_DEADLINE: never)
// the whole group is killed with SIGKILL and the child reaped, so a grandchild holding the
// pipes cannot keep us waiting. Of each of stdout and stderr at most `keep_bytes` are kept; the
// rest is read and dropped. Throws OsError("posix_spawn", argv[0]) when the program cannot be
// started (ENOENT, EACCES, ...), OsError for a failing pipe or poll.
RunResult run(const std::vector<std::string>& argv, std::string_view stdin_bytes, std::int64_t deadline_ms,
              const std::optional<Environment>& env = std::nullopt,
              const std::optional<std::filesystem::path>& cwd = std::nullopt, std::size_t keep_bytes = SIZE_MAX);

// Starts `argv` in the background, detached: a new session (no terminal, no process group of
// ours), stdin, stdout and stderr on /dev/null, and no other descriptor of ours inherited. It
// never holds our stdout open, so whoever reads our output does not wait for it.
// Gives its pid; the child is not waited for (when we exit, init reaps it). Throws
// OsError("posix_spawn", argv[0]) when the exec fails: the failure is reported here, not lost
// as a silent exit of the child.
int spawn_detached(const std::vector<std::string>& argv, const std::optional<Environment>& env = std::nullopt,
                   const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The same, with our open descriptor `kept_fd` handed to the child as its descriptor 3, the
// one it gets beyond the standard three. A lock on that open (an OwnedFolder's) then lasts for
// as long as the child, or a program it runs that keeps descriptor 3, lives, and the kernel
// lets it go when the last of them dies, however it dies.
int spawn_detached_holding(const std::vector<std::string>& argv, int kept_fd,
                           const std::optional<Environment>& env = std::nullopt);

// How a wait for another process to end came out.
enum class ProcessWait {
  ended,       // it ended (it may still wait for its parent to reap it)
  not_opened,  // there is no such process any more, or it cannot be looked at: nothing waited
  not_ended,   // it still ran when the time was up, or the wait itself failed
};

// Waits at most `timeout_ms` for the process `pid`, which need not be our child, to end. A
// pidfd names the process itself rather than its number, so a number taken over by a new
// process after the wait has begun is never mistaken for it. Never throws.
ProcessWait wait_for_exit(int pid, std::int64_t timeout_ms);

// For start-up: a write to a pipe whose reader has gone then fails with EPIPE (an OsError)
// instead of killing the process. Children started here get SIGPIPE back at its default.
// Runs `argv` with our own standard streams and environment and waits for it without a time
// limit; gives its exit status (128 + N after signal N). Throws OsError("posix_spawn", argv[0])
// when it cannot be started, OsError("waitpid") when it cannot be waited for.
int run_attached(const std::vector<std::string>& argv);

void ignore_sigpipe();

// Names the calling thread (at most 15 bytes are kept), as tools that list a process's threads
// show it. Best effort: a name the system refuses leaves the old one.
void name_this_thread(const std::string& name);

// Ends this process at once with `exit_code`: no other thread is waited for, no exit handler
// or destructor runs and nothing buffered is flushed (_exit). For a watchdog that must cut a
// call off whatever the other threads are doing.
[[noreturn]] void end_process_now(int exit_code);

// Writes all of `bytes` to our stdout / stderr, waiting for room on a non-blocking pipe.
// Throws OsError("write", "<stdout>"/"<stderr>"), e.g. EPIPE when the reader has gone.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

}  // namespace platform
