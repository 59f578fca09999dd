// core/index/reader.hpp
//
// The read-only reader of the chat index talks.db, made for the hint and shared by `recall list`,
// the start thread, the native bundle's warm-up and the report. It opens the file read-only and
// never writes it, bounds every wait by the time left before its caller's deadline, aborts a
// statement that runs past it, and turns the database's failures into four exceptions its callers tell
// apart: OutOfTime, Missing, Broken, Busy. Over one connection it answers the few queries the
// hint and `recall list` need: the reader version, the candidate rows for a set of terms (all
// at once, or one at a time with the lower-cased text of any of them read again on demand), the
// texts of chosen rows as written, whether the archive holds any earlier history, and which
// short journal ids clash.
// The schema and the writer of the index are core/search/index.hpp's; the one word query over
// `records.low` is core/search/words.hpp's; the deadline check is core/hook/deadline.hpp's.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/index_failures.hpp"
#include "core/index/row.hpp"
#include "core/search/journal_ids.hpp"
#include "core/search/words.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::index {

// The chat index the hint and the start thread read: `cache` when given and not empty, else
// <data_dir>/cache/talks.db.
std::string _index_path(const config::Config& cfg, const std::optional<std::string>& cache);

// The exception to throw in place of `error`, decided by its lower-cased message: "interrupt"
// gives OutOfTime; "locked" or "busy" Busy; "not a database" or "malformed" Broken; "no such
// table" or "unable to open" Missing (first rule that holds); otherwise `error` itself.
std::exception_ptr _told(const store::sqlite::Error& error);

// The "file://" URI of the POSIX path `path` for SQLite's URI file names: every byte but ASCII
// letters, digits and "_.-~/" written as "%" and two upper-case hex digits.
std::string _file_uri(const std::string& path);

// Which record a text belongs to: (path, idx, sub).
using RecordKey = std::tuple<std::string, std::int64_t, std::int64_t>;

// Where a record came from, as stored; three empty texts for a record not found.
struct Origin {
  std::string source;
  std::string kind;
  std::string role;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// One open, read-only connection to the chat index, for one thread. Call state() first: its
// BEGIN opens the read transaction under which every later query sees one state of the index,
// whatever the indexer writes meanwhile. After a failure the Index stays usable for close();
// the destructor closes it too.
class Index {
 public:
  // Opens the index file at `cache`. Past the deadline nothing is opened (OutOfTime); no
  // regular file at `cache` gives Missing before any connection. SQLite waits for another
  // connection's lock for the time left, clamped to 0.05..0.3 s, and every statement is
  // aborted as OutOfTime once clock() has passed `deadline`. A reader that can do without
  // the index waits at most `longest_wait` seconds instead. Throws OutOfTime, Missing,
  // Broken, Busy, or an unmapped store::sqlite::Error.
  Index(const std::string& cache, hook::Clock clock, double deadline,
        std::optional<double> longest_wait = std::nullopt);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  // "ok" when the index was built by this program's record readers, "stale" when its meta
  // row holds another version or none; a stale index is still read. Throws as the
  // constructor (Missing without a meta table).
  std::string state();

  // The speech and edit records whose lower-cased text holds at least one of `terms`
  // (lower-cased, matched literally) and that either have no chat id, belong to another chat
  // than `session`, or were said before `compact`, the time stamp of the current chat's last
  // compaction ("" when it has had none: then none of its own records). In the order the
  // database yields them; no terms give no rows. Throws as the constructor.
  std::vector<Row> fetch(const std::vector<std::string>& terms, const std::string& session,
                         const std::string& compact = {});

  // The rows of fetch(terms, session, compact), in the same order, handed to `visit` one at a
  // time together with the rowid of their record, so that a caller that keeps only part of
  // each never holds all their texts at once. A view lives until `visit` returns. Throws as
  // the constructor, and what `visit` throws.
  void each(const std::vector<std::string>& terms, const std::string& session, const std::string& compact,
            const std::function<void(std::int64_t rowid, const RowView& row)>& visit);

  // The lower-cased text of the speech or edit record `rowid`, as fetch() gives it in a Row's
  // `low`; "" when it is gone or holds none. Throws as the constructor.
  std::string low(std::int64_t rowid);

  // The texts of `rows` as written, by their keys; "" for a record that is gone or is no
  // speech or edit record. With `origins`, also fills it with each key's Origin. Throws as
  // the constructor.
  std::map<RecordKey, std::string> texts(const std::vector<Row>& rows, std::map<RecordKey, Origin>* origins = nullptr);

  // Whether any speech or edit record could ever be a candidate for this chat, whatever the
  // terms. Throws as the constructor.
  bool history(const std::string& session, const std::string& compact = {});

  // The short journal ids (core::search::path_id) that two or more indexed journals share,
  // each journal's id read from the index where it keeps it (core/search/journal_ids.hpp),
  // else worked out from its path. Throws as the constructor (OutOfTime also while the ids
  // are worked out), and config::ConfigError from path_id.
  std::set<std::string> clashes();

  // The journals of `files` with their ids as the index keeps them ("" where it knows none);
  // none when it keeps none. Throws as the constructor.
  std::optional<std::vector<search::KnownId>> journal_ids();

  // Closes the connection, ending the read transaction. Idempotent.
  void close() noexcept;

 private:
  // Runs one statement; a database error is thrown as _told maps it.
  std::vector<store::sqlite::Row> ask(const std::string& sql, const std::vector<store::sqlite::Value>& args = {});
  // The word query of fetch(), its columns preceded by `first` when not empty.
  search::WordQuery candidate_query(const std::vector<std::string>& terms, const std::string& session,
                                    const std::string& compact, const std::string& first = {});
  // "sub" when `records` has that column, else "0"; probed once.
  const std::string& sub_column();
  [[noreturn]] void fail(const store::sqlite::Error& error);

  store::sqlite::Connection m_conn;
  std::optional<store::sqlite::Statement> m_low;  // low(), prepared on first use; finalized by close()
  hook::Clock m_clock;
  double m_deadline;
  std::optional<std::string> m_sub;
  std::exception_ptr m_clock_error;  // what the clock threw inside a statement
};

// One lookup on its own connection: Index(cache, clock, deadline).fetch(terms, session,
// compact), closed also when it throws. Without state() each statement stands alone.
std::vector<Row> fetch(const std::string& cache, const std::vector<std::string>& terms, const std::string& session,
                       const std::string& compact, hook::Clock clock, double deadline);

}  // namespace core::index
