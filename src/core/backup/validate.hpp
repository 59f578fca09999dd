// core/backup/validate.hpp
//
// The check of a memory copy before it is used: the manifest's structure, names
// and numbers, then the payload name by name and byte by byte. Every manifest of a wrong shape
// is a BackupError with its message, never a failed lookup.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/files.hpp"

namespace core::backup {

// The largest manifest.json a restore reads: the bound of every file read from outside, far
// above the manifest of any memory.
inline constexpr std::uint64_t MANIFEST_BYTES = platform::OUTSIDE_FILE_MAX_BYTES;

// Returns when `name` is a relative name of the copy (non-empty, no "\\", NUL or ":", no
// leading "/", no empty, "." or ".." part, a slot of `slots` first); else throws BackupError
// "invalid payload path: %r" with the name as a Python literal.
void _safe_name(const std::string& name, const std::vector<std::string>& slots);
// The manifest of the copy folder `backup` as read, once it and the payload have passed every
// check. Throws BackupError with the check's messages ("manifest is a link or special file",
// "manifest is too large" above MANIFEST_BYTES, "invalid payload path: %r" also for a listed
// archive address registry), config::ConfigError when manifest.json is no strict JSON,
// platform::OsError when the payload cannot be read. Writes nothing.
base::json::Value _validate(const std::string& backup);

}  // namespace core::backup
