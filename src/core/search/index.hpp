// core/search/index.hpp
//
// The chat index talks.db: one SQLite file holding every record the journal readers give, kept
// current journal by journal by one writer at a time. Here are its schema and reader version,
// how a connection to it is opened, when it counts as stale, the writer lock, the tests on
// archive roots that decide which journals may be dropped, and the refresh that brings it up
// to date or rebuilds it. The hint and the report read the file with their own SQL, so table
// and column names, column order and the rollback-journal mode are fixed (no journal-mode
// PRAGMA is ever issued).
// Searching the index lives beside the search commands; resumable journal reading in
// core/talks/journal.hpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/fd.hpp"

namespace core::search {

// Creates what is missing, in this order: meta, files, records, records_path, resume,
// records_ts. Tables made by an earlier schema are kept as they are.
inline constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE TABLE IF NOT EXISTS files (\n"
    "    path TEXT PRIMARY KEY, mtime REAL, size INTEGER,\n"
    "    fmt TEXT, records INTEGER, lines INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS records (\n"
    "    path TEXT, idx INTEGER, ts TEXT, source TEXT, kind TEXT, role TEXT,\n"
    "    text TEXT, low TEXT, session TEXT, call_id TEXT, exit_code INTEGER, sub INTEGER);\n"
    "CREATE INDEX IF NOT EXISTS records_path ON records(path);\n"
    "CREATE TABLE IF NOT EXISTS resume (\n"
    "    path TEXT PRIMARY KEY, offset INTEGER, idx INTEGER, fmt TEXT, meta TEXT, mark TEXT, seen BLOB);\n"
    "CREATE INDEX IF NOT EXISTS records_ts ON records(ts);\n";

// The partial index that covers the hint's candidate lookup; "%s" becomes "sub, " when
// `records` has that column, else nothing.
inline constexpr std::string_view SPEECH_INDEX =
    "CREATE INDEX IF NOT EXISTS records_speech ON records(kind, low, path, idx, %sts, session) "
    "WHERE kind IN ('speech', 'edit')";

// A connection to the index at `cache_path` (empty: default_cache()), waiting `timeout`
// seconds for other connections' locks. Creates the folder (private), the file, the schema,
// records_speech when free within 200 ms, and the version row: READER_VERSION for an empty
// index, "" for one that already holds records (so it counts as stale), committed at once.
// Each creation is safe against other processes opening the same new file at the same time;
// the version row is added under the write lock, once. An index that already has all of it
// is only read, in one read transaction, and left with no transaction open. Throws
// store::sqlite::Error (a damaged file, a busy time-out), platform::OsError (the folder),
// config::ConfigError (no path given and the configuration cannot be loaded). `callers`: as
// store::sqlite::Connection::open takes it.
store::sqlite::Connection open_cache(const std::string& cache_path = {}, double timeout = 5.0,
                                     store::sqlite::Callers callers = store::sqlite::Callers::any_thread);

// Creates records_speech when it is missing, waiting at most 200 ms for the database; an
// operational failure (locked, read-only, ...) leaves it missing for a later open. The
// connection's busy time-out is `timeout` afterwards. Throws store::sqlite::Error of other kinds.
void _speech_index(store::sqlite::Connection& conn, double timeout = 5.0);

// The column names of `table`, one of the fixed names "files" or "records" (it is written
// into the PRAGMA as it stands). Throws store::sqlite::Error.
std::set<std::string> _columns(store::sqlite::Connection& conn, const std::string& table);

// The stored reader_version, "" when the row is missing (or not a text). Throws store::sqlite::Error.
std::string cache_version(store::sqlite::Connection& conn);

// Whether the index's stored reader version differs from READER_VERSION. Opens it through
// open_cache, so a missing index is created current. Throws as open_cache does.
bool cache_is_stale(const std::string& cache_path = {}, double timeout = 5.0);

// The writer lock: the index path + ".lock" opened (created, never truncated) and its byte 0
// locked in one attempt. The open file while the lock is ours (closing it releases the lock),
// none when another open of the file holds it. Throws platform::OsError.
std::optional<platform::UniqueFd> _cache_lock(const std::string& cache_path);

// True when `path` is `root` or lies below it, by whole components ("a//b/./c" is below
// "a/b"); an absolute path is never below a relative root, nor the other way round.
bool _under_root(const std::string& path, const std::string& root);

// The archive roots that cannot be reached now: the journals below them keep their rows and a
// stale index is not rebuilt. `roots` none means the configured ones, and then the default
// archived-Codex folder counts only while the index holds a journal below it. `known` are the
// indexed journal paths (null: read from the index at `cache_path`; an index that cannot be
// read keeps that folder listed). Throws config::ConfigError when the configuration is needed
// and cannot be loaded.
std::vector<std::string> _unavailable_roots(const std::optional<std::vector<std::string>>& roots,
                                            const std::vector<std::string>* known = nullptr,
                                            const std::string& cache_path = {});

// The first steps of a refresh, taken by a caller that has other work to do before the
// refresh itself (find opens the index first, to tell a failure of it): the writer lock,
// tried once, and while it is ours the walk of the archive on a thread of its own, as
// refresh_cache would take them. The walk runs under the lock, so what the index holds cannot
// change behind it, and it begins after the caller's command did, so the refresh still meets
// every journal changed, made or removed before. Nothing of it throws: a failure (the folder,
// the lock file, the configuration) leaves the steps untaken, and the refresh then takes them
// itself and meets that failure there.
class RefreshStart {
 public:
  struct Begun;
  RefreshStart(const std::optional<std::vector<std::string>>& roots, const std::string& cache_path);
  // Waits for the walk's end and releases the lock, when the refresh did not take them.
  ~RefreshStart();
  RefreshStart(const RefreshStart&) = delete;
  RefreshStart& operator=(const RefreshStart&) = delete;

  // Whether the lock is held here, not yet given to a refresh.
  bool has_lock() const { return m_begun != nullptr; }
  // The lock and the walk for a refresh of these roots, made absolute, and this index file
  // (the path refresh_cache resolves), once; none when they were not taken, were already
  // given, or were taken for other roots or another index (they are then let go, so that the
  // refresh may take its own).
  std::unique_ptr<Begun> take(const std::optional<std::vector<std::string>>& roots, const std::string& cache_path);

 private:
  std::unique_ptr<Begun> m_begun;
};

// Brings the index at `cache_path` (empty: default_cache()) up to date with the journals
// under `roots` (none: the configured archives), or rebuilds a stale index in the side file
// cache_path + ".rebuild" and renames it over the index. Gives the refresh result as the
// `index` command prints it, an object with exactly one of these key lists:
//   busy:    reparsed 0, removed 0, busy true
//   stale:   reparsed 0, removed 0, stale true, unavailable_roots
//   deferred: reparsed 0, removed 0, deferred true, pending_bytes, unavailable_roots
//   updated: reparsed, removed, unavailable_roots[, unreadable]
//   rebuilt: reparsed, removed, unavailable_roots[, unreadable], rebuilt true
// `unreadable` (only when not empty) lists the journals that could not be read this time;
// their old rows stay and the next refresh tries them again. All writes of one refresh are
// one transaction, made by this thread; the archive is walked on a thread of its own while
// this one opens and reads the index, and the changed journals are read ahead on worker
// threads (core/search/journal_feed.hpp). `start`, when given, may hold the lock and the walk
// already (RefreshStart::take). Throws store::sqlite::Error (busy time-out, a failed commit, a damaged
// index), platform::OsError (the lock, the folder, the rename of a rebuilt index), config::ConfigError.
base::json::Value refresh_cache(const std::optional<std::vector<std::string>>& roots = std::nullopt,
                                const std::string& cache_path = {}, bool allow_rebuild = true, double timeout = 5.0,
                                std::optional<std::int64_t> max_bytes = std::nullopt, RefreshStart* start = nullptr);

// The number of threads that read journals during later refreshes of this process; 0 (the
// start value) lets the refresh choose from the machine's cores. For tests and benchmarks
// that compare builds; the program itself never sets it.
void set_reading_threads(int count);

}  // namespace core::search
