// core/backup/create.hpp
//
// Making a memory copy into a new folder through a staging folder beside it,
// proved consistent by a second walk and a second hash, a growing journal captured as its
// first-walk prefix; and the copy, hash, destination, staging and publication steps that the
// restore shares.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/backup/inventory.hpp"
#include "core/config/config.hpp"
#include "platform/owned_folder.hpp"

namespace core::backup {

// Makes the memory copy of `cfg`'s storage in the new folder `destination` and gives
// {backup: its absolute path, files: how many, bytes: their sizes added}. Throws BackupError
// with its messages ("destination must be new: %s", "storage changed during backup;
// please retry", "file changed during backup: %s", ...), platform::OsError for the file system
// and config::ConfigError for a journal id registry that cannot be read; a staging folder is
// removed whatever happens.
base::json::Value create(const std::string& destination, const config::Config& cfg);
// Adds {0700, 0} records for each configured folder in `paths` and every missing folder between
// it and its root; a path in no root, and a name `dirs` holds already, are left alone.
void _configured_dirs(Ordered<DirRecord>& dirs, const std::vector<std::string>& paths, const std::vector<Root>& roots);
// Copies the first `size` bytes of `source` (never through a link) into the new file `target`
// (created exclusively, 0600, synced) in pieces of CHUNK and gives their lower-case hex
// SHA-256. Throws BackupError "file was truncated: %s" when the source ends early, "cannot copy
// a link or special file: %s" when it is no regular file; platform::OsError otherwise.
std::string _copy(const std::string& source, const std::string& target, std::uint64_t size);
// The lower-case hex SHA-256 of the first `size` bytes of `path`, or of all of it without a
// size. Throws as _copy does.
std::string _hash(const std::string& path, std::optional<std::uint64_t> size = std::nullopt);
// `path` made absolute (not resolved). Throws BackupError "destination overlaps source: %s"
// when its real path and that of one of `others` lie one inside the other, and "destination
// must be %s: %s" ("new", or "an empty folder" with `empty`) when something is in its place.
std::string _destination(const std::string& path, const std::vector<std::string>& others, bool empty = false);
// Makes the parent folders of `destination` and, in its parent, a new folder
// ".talvonix-pending-<random>" (0700), held by this run for as long as the result lives; the
// staging folders there that a killed backup or restore left (held by no live run) are
// removed first. Throws platform::OsError.
platform::OwnedFolder _stage(const std::string& destination);
// Renames `stage` to `destination` in one step that never replaces anything; with `empty` an
// empty folder there is removed first. Throws BackupError "destination appeared or is no
// longer empty: %s", platform::OsError for the rename.
void _publish(const std::string& stage, const std::string& destination, bool empty = false);

}  // namespace core::backup
