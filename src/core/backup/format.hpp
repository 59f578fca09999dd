// core/backup/format.hpp
//
// What every step of the backup and the restore shares: the constants of the
// memory copy, its error type, the choice of storage roots and their slots, the containment
// and remapping of paths, and the writer of its JSON files. A memory copy is a new folder
// holding `manifest.json` and `payload`, one folder per storage root (the data folder, the
// archive folders and the maps folders that no other root holds).
//
// On Linux an absolute path begins with "/" (drive letters and UNC names do
// not exist here), paths compare by their exact text, and there are no junctions.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"

namespace core::backup {

inline constexpr std::string_view KIND = "talvonix-memory";
inline constexpr int VERSION = 1;
inline constexpr std::size_t CHUNK = 1048576;
inline constexpr std::string_view UNLINKED = "cloud-unlinked-";
inline constexpr std::array<std::string_view, 3> CLOUD_SECRETS = {"store.json.keys", "store.json.lock", "sync.lock"};
inline constexpr std::string_view SNAPSHOT = "per-file; append-only JSONL prefix";
inline constexpr std::array<std::string_view, 4> EXCLUDED = {"search cache", "recall session state", "runtime locks",
                                                             "the sign-in of Zez"};

// Every refusal of a backup or a restore; the command prints "talvonix <word>: <text>" and
// ends with 2.
class BackupError : public base::AreaError {
 public:
  explicit BackupError(const std::string& message) : base::AreaError(message, {}, 2) {}
};

// One storage root: its slot ("r%03d" of its index) and its folder.
struct Root {
  std::string slot;
  std::string source;
};

// The "r%03d" slot of root `index`.
std::string slot_name(std::size_t index);
// The manifest's `config` object of a loaded configuration.
base::json::Value _effective(const config::Config& cfg);
// data_dir, the archive folders in order, each project's maps; duplicates kept. Throws
// BackupError "invalid configuration in the copy: <what>" for a value of the wrong shape.
std::vector<std::string> _components(const base::json::Value& raw);
// The root list: repeated paths dropped, sorted by length then text, inner ones dropped.
std::vector<Root> _roots(const base::json::Value& raw);
// Whether `path` is `root` or lies below it, by the text of the paths; false when one is
// absolute and the other not.
bool _inside(std::string_view path, std::string_view root);
// Always false: Linux has no junctions.
bool _junction(const std::string& path);
// The new place of `path` below `destination`/storage: the first root that holds it. Throws
// BackupError "no storage root for %s" (also when the path climbs out of its root by "..").
std::string _mapped(const std::string& path, const std::vector<Root>& roots, const std::string& destination);
// Creates `path` exclusively and writes `raw` as two-space indented JSON with non-ASCII kept,
// a line break, synced. Throws platform::OsError (EEXIST when something is at `path`).
void _write_json(const std::string& path, const base::json::Value& raw);
// The manifest's text form of `raw` (without the final line break).
std::string _json_text(const base::json::Value& raw);
// `root` as a JSON object {slot, source}.
base::json::Value root_value(const Root& root);

}  // namespace core::backup
