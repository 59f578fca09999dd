// core/backup/restore.hpp
//
// The memory of a copy re-created in a new or empty folder: each storage root in
// `storage/<slot>`, files with their digests checked again and their rights and times, a new
// `config.json` with the paths remapped (workspace folders kept), archive address registries
// that keep every journal id, and the map review state rewritten with remapped paths. Mends:
// the review state is written in the review store's own canonical encoding, within its 1 MiB
// limit and owner-only (0600); a configured path of the copy must be absolute and normalised,
// so no manifest can lead the restore to write outside its destination; a review-state path
// is remapped through the real and the configured roots alike, and one in no root is kept, so
// a copy the backup made is never refused for its review state.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::backup {

// The review state's limit and files.
inline constexpr std::size_t STATE_BYTES = 1048576;
inline constexpr std::array<std::string_view, 2> REVIEW_FILES = {"state2.json", "state.json"};

// Re-creates the memory of the copy `backup` in `destination` (new, or an empty folder) and
// gives {restored, config, files, workspace_paths: "unchanged"}. Throws BackupError with the
// messages of the format, the check and the restore (a configured path of the copy that is not absolute and
// normalised: "invalid configuration in the copy: %s"; a review state it cannot rewrite:
// "invalid review state: %s: %s"), config::ConfigError when the new config.json is refused,
// platform::OsError for the file system. Everything is written into a staging folder that
// becomes the destination in one rename, or is removed.
base::json::Value restore(const std::string& backup, const std::string& destination);
// The review store's canonical encoding: keys sorted, no blanks, everything
// outside printable ASCII escaped, no line break at the end.
std::string review_encoded(const base::json::Value& state);

}  // namespace core::backup
