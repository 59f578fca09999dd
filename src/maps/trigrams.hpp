// maps/trigrams.hpp
//
// The word-match index file (`cache/map-words.sqlite3` of the data folder): its place, the
// connection that creates the folder, the file and its tables, and the small operations its
// readers and writers share: the digest of a JSON value, the walk over a map tree and the
// excerpt shown around a matched phrase. Phrases come from maps/trigram_words.hpp; the seen-card
// tables from maps/trigram_views.hpp.
#pragma once
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"

namespace maps::trigrams {

inline constexpr double TTL = 604800;  // seconds a ticket, a seen row and the view rows live
inline constexpr int CACHE_VERSION = 6;  // first element of every source's stamp

// The data folder, then `cache`, then `map-words.sqlite3`. Creates nothing.
std::string db_path(const core::config::Config& cfg);

// Opens the index at `path` with a busy time-out of `timeout_seconds`, creating the folder
// (0700, missing parents too), the file (then set to 0600) and every missing table. Throws
// platform::OsError for the folder and the mode, core::sqlite::Error for the database.
core::sqlite::Connection connect(const std::string& path, double timeout_seconds = 0.02);

// SHA-256 hex of the JSON text of `value`: keys sorted, ", " and ": ", non-ASCII kept.
std::string digest(const base::json::Value& value);

// Depth-first, each node before its children: calls `visit` with the node and its path (the
// names from the root, a node without `name` giving ""), and stops the whole walk as soon as
// `visit` returns false. Throws base::json::TypeError when it reaches a node that is no object.
void traverse(const base::json::Value& node,
              const std::function<bool(const base::json::Value&, const std::vector<std::string>&)>& visit);

// The text shown for the span [a, b) (code points) of `body`: up to 65 characters before it and
// 100 after it, cut at spaces, the span between "⟦" and "⟧", white space runs made single
// spaces, and "…" where the body was cut.
std::string excerpt(std::string_view body, std::size_t a, std::size_t b);

// ---- The refresh from the map files ----

// A read error other than a missing file is tried again after this long, even while the
// file's stamp stays the same; content failures wait for a new stamp.
inline constexpr double RETRY_SECONDS = 60;

// The source items of `cfg`: each project's "fact" then "plan" item, then each registered
// native map, in configuration order. Objects with id, path, marker, project, kind, command
// and (project maps only) project_id. A native map whose id equals a project map's source id
// gets the id "native:<id>", so neither ever discards the other's rows. Reads nothing.
std::vector<base::json::Value> sources(const core::config::Config& cfg);

// The current stamp of a source item: digest of [CACHE_VERSION, item, mtime_ns, size, inode].
// Throws platform::OsError when the file's status cannot be taken.
std::string stamp(const base::json::Value& item);
// The stamp used instead when the status cannot be taken: digest of [item, "unreadable"].
std::string unreadable_stamp(const base::json::Value& item);

// A source that could not be indexed, with the fixed word recorded as its reason.
class SourceFailure : public std::runtime_error {
 public:
  explicit SourceFailure(const std::string& reason) : std::runtime_error(reason) {}
};

struct SourceRows {
  std::vector<std::vector<core::sqlite::Value>> hits;   // phrase, id, field, a, b
  std::vector<std::vector<core::sqlite::Value>> cards;  // id, source, data
};

// Reads one map file and makes its card and hit rows; `current` is the stamp taken before the
// read. A record of a project map without `id` is no record: it gives no card, and its
// children are still walked. Throws SourceFailure naming the reason.
SourceRows source_rows(const base::json::Value& item, const std::string& current);

// Removes a source's hits, cards and stamp row (not its error row).
void discard_source(core::sqlite::Connection& con, const std::string& sid);

// Brings the index in step with `items`: drops sources no longer listed, and replaces each
// changed source in its own savepoint, or records why it failed. Gives the number of sources
// read and replaced. Throws core::sqlite::Error for a database failure (rolled back).
std::size_t refresh(core::sqlite::Connection& con, const std::vector<base::json::Value>& items);

}  // namespace maps::trigrams
