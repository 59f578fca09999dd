// core/release/repair.hpp
//
// Putting the official files of an installed program folder back from an official copy of the
// same release: the kept bundle of the install, or a folder the caller names. Every file that
// differs from the copy, and every file the copy does not hold, is first moved into a dated
// folder beside the installer's copies, so that nothing of the program is lost; then the
// official files are copied back, the folder is made read-only again and checked once more.
// The person's own data are never touched.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace core::release {

// The repair result, a JSON object in one of three shapes:
//   done:    {"repaired", "release", "put_back", "set_aside", "aside", "now"}
//   refused: {"repaired": false, "error"[, "copy"]}   (nothing was changed)
//   stopped: {"repaired": false, "error": "the repair stopped: ...", "now"}
// `official` is a folder holding an official copy (an archive is not unpacked); without it the
// kept bundle of `dest` is used. `home` (empty: the person's home) holds the copies folder;
// `now_s` (seconds of the Unix epoch, the present when none) names the set-aside folder.
// Throws only for what is no file-system error, and platform::OsError when its own work
// folder cannot be made or removed.
base::json::Value repair(const std::string& dest, const std::optional<std::string>& official = std::nullopt,
                         const std::optional<std::string>& home = std::nullopt,
                         const std::optional<std::int64_t>& now_s = std::nullopt);

// The same, one setup run at a time (the lock of core/connect/connections_record.hpp), so that an install
// or the update's install beside it never finds the program folder half put back, nor has a
// release put back over the one it just placed. A record or lock file that cannot be taken
// stops every other setup run at the same step: the repair then goes on without the hold, so
// that a broken record never keeps it from mending the program.
base::json::Value repair_held(const std::string& dest, const std::optional<std::string>& official = std::nullopt);

}  // namespace core::release
