// maps/trigram_refresh.hpp
//
// Filling the word-match index from the map files: the sources the configuration lists, the
// stamp that tells a changed file, the cards and phrase hits of one map file, the pass that
// brings the index in step with the sources, where each source stands, and the background child
// that runs that pass away from the question (`recall words refresh`) with its spacing and
// locks. The index file itself is maps/trigram_index.hpp's; searching it is
// maps/trigram_groups.hpp's.
#pragma once
#include <cstddef>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"

namespace maps::trigrams {

// A read error other than a missing file is tried again after this long, even while the
// file's stamp stays the same; content failures wait for a new stamp.
inline constexpr double RETRY_SECONDS = 60;

// How often the rows that outlived TTL are deleted while the hint runs, whether or not a map
// changed (tickets, seen groups and view rows of a chat go on piling up when none does).
inline constexpr double EXPIRY_SPACING_SECONDS = 3600;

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
// stamp(), or unreadable_stamp() when the file's status cannot be taken: what the refresh and
// the freshness check compare with the stored stamp.
std::string stamp_or_unreadable(const base::json::Value& item);

// A source that could not be indexed, with the fixed word recorded as its reason.
class SourceFailure : public std::runtime_error {
 public:
  explicit SourceFailure(const std::string& reason) : std::runtime_error(reason) {}
};

struct SourceRows {
  std::vector<std::vector<core::store::sqlite::Value>> hits;   // phrase, id, field, a, b
  std::vector<std::vector<core::store::sqlite::Value>> cards;  // id, source, data
};

// Rows handed on at a time by the streaming source_rows, so that a refresh holds one batch of
// rows, not a whole map's.
inline constexpr std::size_t ROW_BATCH = 4096;

// Takes the rows made so far (at least ROW_BATCH of them, or the last ones) and may move them
// away; source_rows clears them after the call.
using RowSink = std::function<void(SourceRows& rows)>;

// Reads one map file and makes its card and hit rows; `current` is the stamp taken before the
// read. A record of a project map without `id` is no record: it gives no card, and its
// children are still walked. Hands the rows to `sink` in batches, a card's row before its
// hits. Throws SourceFailure naming the reason, and whatever `sink` throws.
void source_rows(const base::json::Value& item, const std::string& current, const RowSink& sink);
// The same, all rows at once.
SourceRows source_rows(const base::json::Value& item, const std::string& current);

// Removes a source's hits, cards and stamp row (not its error row).
void discard_source(core::store::sqlite::Connection& con, const std::string& sid);

// Brings the index in step with `items`: drops sources no longer listed, and replaces each
// changed source, or records why it failed. A changed source's rows are first written aside,
// into a temporary database of this connection, and then put in place in short transactions
// with pauses between them, the source counting as pending until the last one; so other
// connections read the committed rows and write their own small rows meanwhile. Gives the
// number of sources read and replaced. Throws core::store::sqlite::Error for a database
// failure (what it had not committed rolled back; a source it left half put in place is
// pending, and the next refresh puts it in place anew).
std::size_t refresh(core::store::sqlite::Connection& con, const std::vector<base::json::Value>& items);

// Where each listed source of the index stands.
struct Freshness {
  std::set<std::string> valid;       // the stamp row holds the current stamp
  std::vector<std::string> pending;  // a refresh would read it; in source order
  std::vector<std::string> bad;      // the last refresh failed on its present state; in source order
};

// The freshness of every item of sources(cfg), from the two stamp tables and one file status
// per source (an unreadable status counts by its unreadable stamp); reads no map file and
// writes nothing. Throws core::store::sqlite::Error.
Freshness freshness(core::store::sqlite::Connection& con, const core::config::Config& cfg);

// Starts the background refresh (this program with "recall words refresh", TALVONIX_CONFIG
// naming cfg's file) unless cfg has no existing configuration file, another process is
// starting one (the lock cache/map-words.spawn.lock is taken without waiting), or one was
// started less than 2 s ago (the time of cache/map-words.spawn; a time in the future does not
// count). Never waits for the child. A child that cannot be started removes the stamp again
// and is not reported. Throws platform::OsError for the folder, the lock file and the stamp.
void schedule(const core::config::Config& cfg);

// Whether the rows that outlived TTL are due to be deleted: no refresh_worker() has deleted
// them in the last EXPIRY_SPACING_SECONDS (the time of cache/map-words.expiry; a time in the
// future, a missing stamp or one that cannot be looked at count as due). One file status; never
// throws.
bool expiry_due(const core::config::Config& cfg);

// The work of the background child: under the index lock (the database path with ".lock",
// taken without waiting), refresh() of every source, then the rows of tickets, seen, viewed
// and observed_tools older than TTL deleted and cache/map-words.expiry touched (best effort). Gives the number of
// sources read anew; 0 when another refresh holds the lock, or when there is no index and no map file to make one from
// (nothing is created then). Throws platform::OsError and core::store::sqlite::Error after closing
// the connection and the lock.
std::size_t refresh_worker(const core::config::Config& cfg);

}  // namespace maps::trigrams
