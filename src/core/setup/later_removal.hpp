// core/setup/later_removal.hpp
//
// Removing a program folder that this process may still be using. The folder is first renamed
// aside under a unique name beside it, so that a removal killed halfway never leaves a
// half-removed program at its place, and goes there at once as far as it can; whatever
// resists is handed to a detached /bin/sh child that waits until this process (and, for a
// launcher, its parent) has ended and then tries again. The paths reach the child as separate
// arguments, never inside its script text, and the child removes only what this call left,
// never a copy a later install puts at the same path.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace core::setup {

// Prefix of the name under which a resisting entry waits for the later removal, beside its
// old place.
inline constexpr std::string_view GONE_PREFIX = ".talvonix-gone-";
// The later removal waits this long for this process's parent when a launcher goes too, and
// makes this many tries one second apart.
inline constexpr int PARENT_WAIT_S = 15;
inline constexpr int LATER_TRIES = 30;

// Moves the folder tree at `dest` aside (GONE_PREFIX) and removes it there (links removed as
// links, never followed; an entry whose removal fails is made owner-writable and tried once
// more). Gives false when nothing
// resisted: `dest` is gone, or nothing stood there; nothing was started and `launcher` is
// untouched. Gives true when something resisted and its removal was handed to the detached
// child; `launcher` (none or empty: no launcher) then goes in that later step too. Throws
// platform::OsError when the child cannot be started.
bool _remove_program(const std::string& dest, const std::optional<std::string>& launcher = std::nullopt);

// The fixed script text of the later removal, run as: sh -c LATER_SCRIPT talvonix-later PID
// PARENT_PID TARGET... where PARENT_PID is 0 when there is no parent to wait for. Each target
// is removed with `rm -rf --` and tried again until the last target is gone.
extern const std::string_view LATER_SCRIPT;

}  // namespace core::setup
