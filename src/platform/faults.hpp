// platform/faults.hpp
//
// Kill points and injected failures for the crash tests. They exist only in a build configured
// with -DTALVONIX_FAULTS=ON (the test build); in any other build every function here is an
// empty inline that the compiler drops, and nothing reads the variable below.
//
// TALVONIX_FAULT="name:N" makes the process kill itself with SIGKILL at the N-th hit of `name`
// (N from 1): a named point of the code (point() below, e.g. "index.commit") or a system call
// of the table in sys.hpp that changes files ("open", "write", "pwrite", "fsync", "fdatasync",
// "ftruncate", "rename", "unlink", "mkdir"). SIGKILL leaves what was written in the page cache,
// so this is a process dying, not a power cut.
// TALVONIX_FAULT="name:N:ENOSPC" (or EIO, EDQUOT, EROFS, EACCES) names a system call that fails
// with that errno from its N-th hit on, as on a full disk; the call is then not made at all.
// TALVONIX_FAULT="name:N:STOP" stops the process with SIGSTOP at the N-th hit instead of killing
// it: it keeps its files and locks as they are until a test sends SIGCONT, and then goes on.
// A value of any other form stops the process with a message on stderr (a mistyped fault
// must not pass for a clean run). Counting is per process and thread-safe.
#pragma once
#include <string_view>

namespace platform::faults {

#ifdef TALVONIX_FAULTS

inline constexpr bool IS_BUILT_IN = true;

// A named point. Kills (or stops) the process when TALVONIX_FAULT names it and this is its
// N-th hit.
void point(std::string_view name);

// Called by the table entries of sys.hpp before they make the system call `name`: kills the
// process at the N-th hit, or gives the errno the call is to fail with (0: make the call).
int call(std::string_view name);

#else

inline constexpr bool IS_BUILT_IN = false;
inline void point(std::string_view) {}
inline int call(std::string_view) { return 0; }

#endif

}  // namespace platform::faults
