// platform/child_tree.hpp
//
// A child that talks with us over its standard streams and may start processes of its own,
// all of which must be gone when we are done with it. It runs in a process group of its own
// from before its first instruction; its output is read line by line through one poll loop
// on the caller's thread, under a byte limit for the whole conversation; and ending it ends
// every process it started, also one that left the group with setsid. What is said over the
// streams is left to the callers; a plain run to completion lives in platform/process.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/fd.hpp"

namespace platform {

// One line of a child's output, or why there is none.
struct OutputLine {
  enum class Kind {
    line,      // `text` holds it, its line feed included (the last one may lack it)
    end,       // the output ended, failed, or passed the limit: no line will come any more
    time_out,  // nothing whole arrived before the time given
  };
  Kind kind = Kind::end;
  std::string text;
};

class ChildTree {
 public:
  // Starts the program at the path argv[0] with the arguments that follow, `env` as its whole
  // environment and `cwd` as its folder: stdin and stdout are pipes to us (raw bytes), stderr
  // goes to /dev/null, no other descriptor of ours is inherited, and the child leads a new
  // process group. `output_limit_bytes` bounds what read_line takes from stdout, all lines
  // together. Throws OsError("posix_spawn", argv[0]) when the program cannot be started
  // (a missing `cwd` included), OsError("pipe2"/"fcntl") for a failing pipe.
  ChildTree(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& cwd,
            std::size_t output_limit_bytes);
  // Ends the tree as end() does when that was not called; errors are swallowed here.
  ~ChildTree();
  ChildTree(const ChildTree&) = delete;
  ChildTree& operator=(const ChildTree&) = delete;

  // The child's pid, which is also its process group's id.
  int pid() const noexcept { return m_pid; }

  // Writes all of `bytes` to the child's stdin, waiting for room until `deadline_ns` (on
  // monotonic_ns()) at most; the write never blocks past it. Throws OsError("write",
  // "<child stdin>"): EPIPE when the child has closed its stdin or ended (also when SIGPIPE
  // is not ignored), ETIMEDOUT when the deadline passes first, or what write gave.
  void write_input(std::string_view bytes, std::int64_t deadline_ns);

  // The next line of the child's stdout, waiting until `until_ns` (on monotonic_ns()) for it.
  // A line that would take the total read past the limit is not given: the output ends
  // there, as it does at end of file or on a failed read, and every later call answers
  // `end`. Throws nothing of its own.
  OutputLine read_line(std::int64_t until_ns);

  // Ends the whole tree: the child, the processes of its group, and every descendant found
  // through the parent links under /proc (a grandchild that called setsid included) are
  // stopped, then killed with SIGKILL. Waits up to `tree_wait_ms` in all for them to be gone,
  // then up to `child_wait_ms` for the child, which is then killed again and awaited without
  // limit, and reaped. Closes both pipes. A second call does nothing.
  // Throws OsError("waitpid") when the child cannot be awaited.
  void end(std::int64_t tree_wait_ms, std::int64_t child_wait_ms);

 private:
  int m_pid = -1;
  UniqueFd m_to_child;
  UniqueFd m_from_child;
  std::size_t m_limit_bytes;
  std::size_t m_taken_bytes = 0;  // bytes of the lines given so far
  std::string m_pending;          // bytes read after the last line given
  std::size_t m_scanned = 0;      // bytes of m_pending known to hold no line feed
  bool m_is_output_over = false;
};

}  // namespace platform
