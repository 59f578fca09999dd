// core/index/start_index.hpp
//
// The start of background indexing: once the hint or the start thread has answered, a run of
// the program's own `index` command is started in the background, at most once per
// INDEX_EVERY seconds, without ever waiting. The time of the last start is the modification
// time of the index stamp, "recall/index.stamp" of the data folder; its lock file
// "index.stamp.lock" keeps two hooks from starting a run at the same moment. What the run
// does is the `index` command's; two overlapping runs are kept apart by the index's own lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace core::index {

inline constexpr double INDEX_EVERY = 60;  // seconds between two starts at least

// This program with the single command word "index" (config::itself).
std::vector<std::string> index_command();

// True when the stamp at `stamp` was modified less than INDEX_EVERY seconds ago by the wall
// clock. A stamp dated in the future is not fresh: a clock set back must not stop indexing.
// False when the stamp cannot be looked at (missing or any other failure).
bool fresh(const std::string& stamp);

// Whether a run of the indexing is writing the chat index at `cache` now: another process
// holds the index's writer lock (`cache` + ".lock"), which a run takes before it makes the
// file. The stamp is no sign of it: it stays fresh for INDEX_EVERY seconds after a run that
// ended at once. The look neither makes nor locks the file; a lock file that cannot be looked
// at counts as no run. Never throws.
bool building(const std::string& cache);

// Starts `program index` (none: this program, index_command()) detached in its own session,
// its standard streams on /dev/null, with `env` (none: this process's environment) as its
// whole environment and the folder above the program's own folder as its working folder.
// Gives "started"; "recent" when a run was started less than INDEX_EVERY seconds ago or
// another process holds the stamp lock; "failed" when the folder meant for the chat index
// (that of TALKS_CACHE in `env` when set and not empty, else <data_dir>/cache) exists and is
// no folder, or the recall folder, the lock file, the stamp or the child cannot be made (a
// child that cannot start takes its stamp with it, so the next call tries again).
// Throws platform::OsError for a failure of the lock attempt other than contention; the lock
// file is closed first.
std::string start_index(const config::Config& cfg, const std::optional<platform::Environment>& env = std::nullopt,
                        const std::optional<std::string>& program = std::nullopt);

}  // namespace core::index
