// vuziru/linked/background.hpp
//
// The sync that every hook call on a linked profile asks for: at most once per THROTTLE_SECONDS
// per cache folder, and by one caller at a time, a copy of the program is started in the
// background with `watch --once` for the profile, and the hook goes on at once without waiting
// for it. The sync pass itself is vuziru/watch's; the hook's answer is vuziru/hook_runner's.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vuziru::linked::background {

inline constexpr double THROTTLE_SECONDS = 120;
// In the profile's cache folder: the lock file (never written to) and the stamp of the last
// start, whose modification time is what counts.
inline constexpr std::string_view LOCK_NAME = "background.lock";
inline constexpr std::string_view STAMP_NAME = "background.started";

// Starts the watcher for the profile at `profile` (the path as the launcher found it linked)
// unless another caller holds the cache folder's lock or the stamp is younger than
// THROTTLE_SECONDS; a stamp dated in the future does not count as young, so a clock set back
// cannot stop the sync. The cache folder (the profile's cache_dir, a relative one taken from the
// profile's own folder, else the profile path with ".cache") is made owner-only when missing;
// the stamp is written before the watcher starts, so a start that fails counts too. The watcher
// runs detached, its standard streams on /dev/null. Every failure ends the call silently:
// nothing is thrown or printed.
void start(const std::string& profile);

// The same with `program` (the argument list that starts the program) in place of the
// program itself; the watcher's words follow it.
void start(const std::string& profile, const std::vector<std::string>& program);

}  // namespace vuziru::linked::background
