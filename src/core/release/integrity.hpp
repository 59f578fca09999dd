// core/release/integrity.hpp
//
// Whether a program folder holds exactly the files its signed list RELEASE.json names, with
// the contents the list fixes; that answer as one sentence; the folder of the running program;
// and a form of the check that keeps its last answer per process and refuses to trust a check
// during which the folder changed. The list itself (format, map of files, signature verdict)
// lives in core/release/signed_list.hpp.
//
// An integrity result is a JSON object, keys in this order:
//   "state"    "intact", "changed", "unsigned" or "unofficial"; always
//   "why"      the reason word, only when "unofficial": "shape", "key", "signature" (from the
//              list), "changed-during-check" or "unreadable" (only from cached_check)
//   "release"  the list's "release" (null when it has none), only when "intact" or "changed"
//   "folder"   the folder checked, as given; in every answer of check()
//   "changed", "missing", "extra"
//              relative paths sorted by code point, only when "changed" and not empty
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace core::release {

// The folder of the running executable, every link resolved. Throws platform::OsError when
// /proc/self/exe cannot be read.
std::string here();

// Checks `folder` (here() when none; a given one is used as it is, neither made absolute nor
// resolved) against its RELEASE.json. No list there, or no such folder: "unsigned". A list
// that cannot be opened or read, is not a regular file, is not strict UTF-8 or not JSON:
// "unofficial"/"shape"; one that signed_list's _signed() refuses: "unofficial" with its word.
// Otherwise the list's "files" against files(folder), values compared exactly: "intact" or
// "changed". Throws what files() throws (platform::OsError) while the folder is hashed.
base::json::Value check(const std::optional<std::string>& folder = std::nullopt);

// One English sentence about the result `found`; a missing key counts as absent. Never throws.
std::string line(const base::json::Value& found);

// One entry of a folder listing: the path relative to the listed folder ("." for the folder
// itself, "/" between components) and the entry's own status, links not followed.
struct SnapshotEntry {
  std::string path;
  std::uint32_t mode;  // st_mode, type bits included
  std::uint64_t device, inode, size;
  std::int64_t mtime_ns, ctime_ns;
  bool operator==(const SnapshotEntry&) const = default;
};

// The folder itself, then every folder, file and link below it in the walk order of files():
// nothing in or of a "__pycache__" folder, nothing behind a link. Throws platform::OsError at
// the first folder that cannot be listed or entry that cannot be examined, and an OsError
// "unsupported file in program" for an entry that is neither a regular file, a folder nor a
// link (a FIFO, a socket, a device).
std::vector<SnapshotEntry> _snapshot(const std::string& folder);

// check() of `folder` (here() when none; a given one with every link resolved), remembered
// per process: while the folder's listing stays as it was when the remembered check started,
// its result is answered again without reading any file. A listing that differs after the
// check from before it gives "unofficial"/"changed-during-check" and keeps what was
// remembered; any error under the lock gives "unofficial"/"unreadable" (no "folder" in either)
// and forgets it. One process-wide lock makes callers take turns; one folder is remembered at
// a time. Throws only platform::OsError while resolving `folder` (the current folder gone).
base::json::Value cached_check(const std::optional<std::string>& folder = std::nullopt);

}  // namespace core::release
