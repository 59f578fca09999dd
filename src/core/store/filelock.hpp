// core/store/filelock.hpp
//
// The whole system's one cross-process lock: an advisory lock on the first byte of a lock
// file of its own, taken waiting (a poll every 0.05 s) or in one attempt. Beside it, forcing a
// file to the disk before it is moved over its old copy, and reading a file through once.
// The lock itself is platform/file_lock's; this is the form the rest of the program calls.
#pragma once
#include <string>
#include <string_view>

namespace core::store::filelock {

// The form of locking in use: open-file-description locks on byte 0.
inline constexpr std::string_view KIND = "ofd";

enum class Blocking { no, yes };

// Takes the lock on the open lock file `fd`. Blocking::yes waits as long as another holder
// keeps it and answers true; Blocking::no answers false at once when it is held elsewhere.
// Another failure throws platform::OsError.
bool acquire(int fd, Blocking blocking = Blocking::yes);

// Gives the lock up; failures are ignored, so a clean-up step can always call it.
void release(int fd);

// Forces an open file's data to the disk. Throws platform::OsError.
void flush(int fd);

// Syncs a folder (platform::sync_folder: links followed, "" is the current folder), so a rename
// inside it survives a power cut. Answers false when it is no folder or cannot be opened or
// synced.
bool flush_folder(const std::string& path);

// Reads the file through once in pieces of 1 MiB and discards it; a file that cannot be
// opened or read is passed over.
void read_once(const std::string& path);

}  // namespace core::store::filelock
