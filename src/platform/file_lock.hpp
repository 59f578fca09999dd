// platform/file_lock.hpp
//
// The system's one cross-process lock: an advisory lock on byte 0 of a dedicated lock file,
// owned by one open of that file. Two opens exclude each other whether they are in two
// processes or in one. What each lock file guards, and whether to wait, is the callers' choice.
#pragma once

#include <filesystem>

#include "platform/fd.hpp"
#include "platform/files.hpp"

namespace platform {

// Opens (creating when missing, never truncating) a lock file for reading and writing, with
// mode 0600 for Access::owner_only and 0644 otherwise. With Links::no_follow a symbolic link
// at `path` is refused (ELOOP) instead of followed. Throws OsError("open", path).
UniqueFd open_lock_file(const std::filesystem::path& path, Access access = Access::normal, Links links = Links::follow);

// One attempt to lock byte 0 of the open file `fd`: true when taken, false when another open
// of the file holds it. The file position and contents are untouched. Throws
// OsError("fcntl") for any failure other than "busy".
bool try_lock(int fd);

// Takes the lock on byte 0, trying again every 0.05 s while another open holds it; no time
// limit. Throws OsError("fcntl") as try_lock does.
void lock_blocking(int fd);
// Takes the exclusive lock on `fd`, waiting in the kernel, which hands it over the moment it
// is released: for locks held a few microseconds by many at once, where lock_blocking's
// 0.05 s steps would add up. Throws OsError("fcntl").
void lock_handed_over(int fd);

// Gives the lock up. Errors are ignored; unlocking a byte we do not hold is harmless. Closing
// the descriptor (the last one of this open) releases the lock too.
void unlock(int fd);

// Whether another open holds the lock of the lock file at `path`, looked at without taking
// it, so that a holder about to start is never kept out by the look. False when nothing is at
// `path` (the file is not made). Throws OsError("open", path) or OsError("fcntl") otherwise.
bool is_held(const std::filesystem::path& path);

enum class Wait { no, yes };

// For a lock file that a sweep may delete or replace: opens `path`, takes the lock (waiting
// when `wait` is Wait::yes), then checks that `path` still names the file we locked, by
// (st_dev, st_ino). When it no longer does, the lock guards nothing; drop it and start over.
// Gives the locked descriptor, or an empty UniqueFd when `wait` is Wait::no and the lock is
// busy. Throws OsError from the steps above.
UniqueFd open_and_lock(const std::filesystem::path& path, Wait wait, Access access = Access::normal);

}  // namespace platform
