// platform/storage_calls.hpp
//
// The system calls a database engine makes on its own files, as plain C functions of the
// shapes that a replaceable system-call table such as SQLite's unix VFS expects, each going
// through the call table of sys.hpp when it runs. A test's override of `write` or `fdatasync`,
// and the faults of the test build, then reach the engine's files as they reach ours. They are
// as raw as the table's entries: no retry, no check, errno as the call leaves it. Hooking them
// into SQLite is core/store/sqlite_io.cpp's job.
#pragma once
#include <span>

namespace platform {

struct StorageCall {
  const char* name;    // the engine's name for the call: "open", "pwrite64", ...
  void (*function)();  // cast back to the engine's shape for that name before it is called
};

// open (path, flags, mode as int), close, read, pread and pread64, write, pwrite and pwrite64,
// ftruncate and unlink, in the shapes of their C declarations.
std::span<const StorageCall> storage_calls();

// fdatasync(fd) through the call table: 0 when done, else the errno of the failure.
int sync_file_data(int fd);

}  // namespace platform
