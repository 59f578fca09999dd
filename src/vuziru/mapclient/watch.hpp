// vuziru/mapclient/watch.hpp
//
// Keeps the cached snapshots of a profile's projects fresh without a person asking: `watch`
// makes a sync pass over every project (the server's revision asked, the snapshot fetched only
// when nothing newer is cached), once with --once, else every --interval seconds until a
// termination or interrupt signal. It never changes a map. The sync runner, an entry without
// a command word, runs the program's own `sync` for the profile as a child.
#pragma once
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vuziru::mapclient::watch {

inline constexpr int MIN_INTERVAL_SECONDS = 15;
inline constexpr int DEFAULT_INTERVAL_SECONDS = 120;

// One pass over the profile at `profile`. Throws whatever ends it: the profile's errors,
// ApiError (404 of a project other than the current one is skipped), the cache's and the
// refresh's errors.
void pass(const std::string& profile);

// The name a failure line gives the error that ended a pass. A list of its own rather than
// core::hook::failure_name, because watch's lines name some kinds their own way: a bad JSON
// answer "JSONDecodeError" and a failed exchange "HTTPException" or "OSError", where the hint's
// table says "ValueError" and "RuntimeError". File and database errors give the name they carry.
std::string reason_of(const std::exception_ptr& error);

// Runs watch with the words after the command word: 0 after a good --once pass or a signal,
// 1 after a failed --once pass, 2 for a usage error.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::mapclient::watch

namespace vuziru::mapclient::watch::sync_snapshot {

// Runs the program itself with --profile, the profile (EXPERIMENT_PROFILE, else the default)
// and sync, sharing our standard streams, and gives its exit code. Throws base::FinishedError
// holding the error's text with 1 when it cannot be started (told on standard error by the
// entry).
int main();

}  // namespace vuziru::mapclient::watch::sync_snapshot
