// maps/trigrams/trigram_refresh.hpp
//
// Filling the word-match index from the map files: the sources the configuration lists, the
// stamp that tells a changed file, the cards and phrase hits of one map file, the pass that
// brings the index in step with the sources, where each source stands, and the background child
// that runs that pass away from the question (`recall words refresh`) with its spacing and
// locks. The index file itself is maps/trigrams/trigram_index.hpp's; searching it is
// maps/trigrams/trigram_groups.hpp's.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/environment.hpp"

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

// Asked of every card before its rows are made, with its id and its data (the JSON text of its
// card row): true when the index already holds this very card, so that no rows are made for it.
using KeptCard = std::function<bool(const std::string& card_id, const std::string& data)>;

// Reads one map file and makes its card and hit rows; `current` is the stamp taken before the
// read. A record of a project map without `id` is no record: it gives no card, and its
// children are still walked. Hands the rows to `sink` in batches, a card's row before its
// hits, leaving out the cards `is_kept` answers true for. Throws SourceFailure naming the
// reason, and whatever `sink` or `is_kept` throws.
void source_rows(const base::json::Value& item, const std::string& current, const RowSink& sink,
                 const KeptCard& is_kept = {});
// The same, all rows at once.
SourceRows source_rows(const base::json::Value& item, const std::string& current);

// Removes a source's hits, cards and stamp row (not its error row).
void discard_source(core::store::sqlite::Connection& con, const std::string& sid);

// Asked between the pieces of a refresh's work; true stops it there.
using ShouldStop = std::function<bool()>;

// A refresh that its ShouldStop stopped (or whose statement that ShouldStop interrupted)
// before every source was in step.
class RefreshStopped : public std::runtime_error {
 public:
  RefreshStopped() : std::runtime_error("refresh stopped") {}
};

// Brings the index in step with `items`: drops sources no longer listed, and brings each
// changed source in step, or records why it failed. Only what changed is written: the cards of
// a changed source that the index holds as they are keep their rows, and the rows of the new,
// changed and removed cards are first written aside, into a temporary database of this
// connection, and then put in place in short transactions with pauses between them, the
// source counting as pending until the last one; so other connections read the committed rows
// and write their own small rows meanwhile. A card's row is removed before its hits and put in
// after them, so a card the index holds always has all its hits: a refresh that is stopped or
// killed in the middle leaves the source pending, and the next one writes only what is still
// missing and takes away the hits it left without a card. Such hits of any older run go too: a
// refresh that gets to its end while the index is not known to be free of them sweeps the
// table for them, in short steps. `should_stop` (empty: never) is asked before each card and
// each step; when it says so, throws RefreshStopped with what was committed kept. Gives the
// number of sources read and brought in step. Throws core::store::sqlite::Error for a database failure (what it had
// not committed rolled back).
std::size_t refresh(core::store::sqlite::Connection& con, const std::vector<base::json::Value>& items,
                    const ShouldStop& should_stop = {});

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

// How the background refresh is started for a configuration made in memory, which a child
// cannot be handed by its file (a linked profile's workspace): a program, its environment and
// its working folder, that refreshes the index of the same data folder.
struct RefreshChild {
  std::vector<std::string> argv;
  platform::Environment env;
  std::filesystem::path cwd;
};

// Sets (none: clears) the child that schedule() starts for configurations without a file of
// their own, for the rest of this process.
void set_refresh_child(std::optional<RefreshChild> child);

// Starts the background refresh (this program with "recall words refresh", TALVONIX_CONFIG
// naming cfg's file; or the child set by set_refresh_child) unless cfg has no existing
// configuration file and no such child is set, another process is starting one (the lock
// cache/map-words.spawn.lock is taken without waiting), or one was started less than 2 s ago
// and has not ended (the time of cache/map-words.spawn, which a child that has done its work
// sets back; a time in the future does not count). Never waits for
// the child. A child that cannot be started removes the stamp again and is not reported.
// Throws platform::OsError for the folder, the lock file and the stamp.
void schedule(const core::config::Config& cfg);

// Whether a refresh brought every source in step (`in_step`) or left some for later (`left`).
enum class Refreshed { in_step, left };

// The share of a refresh that a hook may spend: under the index lock, taken without waiting
// (while another refresh holds it, or a background one was started less than 2 s ago, that
// one brings the index in step: `left` at once), refresh()
// of every source until the monotonic time `deadline` (core/hook/deadline.hpp's clock), with
// the index's busy time-out `index_wait_seconds`. What it could not finish stays pending, and
// what it committed stays for the next refresh to build on. Expires nothing. Throws
// platform::OsError for the folder and the lock file, core::store::sqlite::Error for the
// database (the connection and the lock closed first).
Refreshed refresh_until(const core::config::Config& cfg, double deadline, double index_wait_seconds);

// Whether the rows that outlived TTL are due to be deleted: no refresh_worker() has deleted
// them in the last EXPIRY_SPACING_SECONDS (the time of cache/map-words.expiry; a time in the
// future, a missing stamp or one that cannot be looked at count as due). One file status; never
// throws.
bool expiry_due(const core::config::Config& cfg);

// The work of the background child: under the index lock (the database path with ".lock",
// taken without waiting), refresh() of every source, again while a source is pending after it
// (a map that changed meanwhile; three more rounds at most), then the rows of tickets, seen,
// viewed and observed_tools older than TTL deleted and cache/map-words.expiry touched (best
// effort), and the time of cache/map-words.spawn set back to 1970 (best effort: the next
// change starts the next child at once) before a last look at what is pending. Gives the
// number of sources read anew; 0 when another refresh holds the lock, or when there is no
// index and no map file to make one from (nothing is created then). Throws platform::OsError
// and core::store::sqlite::Error after closing the connection and the lock.
std::size_t refresh_worker(const core::config::Config& cfg);

}  // namespace maps::trigrams
