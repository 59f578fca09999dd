// core/search/search.hpp
//
// Finding chat records for a query: from the chat index with one SQL statement, or by reading
// every journal when the index cannot be used, both newest first under the same filters; how
// much of the archive the index could not read; and the moment of a chat's last compaction,
// which decides what of the current chat stays hidden.
// The index file and its refresh are core/search/index.hpp's; the query syntax is
// core/search/query.hpp's, local days core/stamps/time_stamps.hpp's; choosing and printing findings is
// core/search/findings.hpp's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/search/words.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"
#include "platform/os_error.hpp"

namespace core::search {

class RefreshStart;  // core/search/index.hpp

// One read of the index: a connection opened at first use whose read transaction, begun then,
// lasts as long as the object. Everything read through one IndexRead sees one state of the
// index, whatever a refresh commits meanwhile (a refresh that wants to commit waits for it,
// up to its busy time-out, since the index keeps a rollback journal). Keep it no longer than
// one answer needs.
class IndexRead {
 public:
  explicit IndexRead(std::string cache_path = {}) : m_path(std::move(cache_path)) {}
  // The connection (open_cache of the path), its read transaction begun. Throws as open_cache.
  store::sqlite::Connection& connection();
  const std::string& path() const { return m_path; }
  // The identity (st_dev, st_ino) of the file the connection reads, when it is sure (the path
  // named the same file before and after the open); none before connection() and otherwise.
  const std::optional<std::pair<std::uint64_t, std::uint64_t>>& file_id() const { return m_file_id; }

 private:
  std::string m_path;
  std::optional<store::sqlite::Connection> m_conn;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> m_file_id;
};

// What the refresh before a search of the index found, kept so that the searches of one answer
// (the diagnosis of an empty one searches again word by word) refresh the index once.
struct Refreshed {
  bool is_done = false;
  bool is_current = false;            // the index was brought up to date
  std::optional<std::string> notice;  // what its failure told on standard error
};

// The named arguments of search(). A filter that is none or empty does not restrict.
struct SearchOptions {
  std::optional<std::vector<std::string>> roots;  // archive folders; none: the configured ones
  std::optional<std::string> kind;                // one stored kind ("command" for cmd)
  std::optional<std::int64_t> limit;              // none or 0: every finding
  bool with_results = true;                       // false: command output takes no part
  std::optional<std::string> cache;               // the index path; none: read the journals
  std::optional<std::string> since;               // local days YYYY-MM-DD, both inclusive
  std::optional<std::string> until;
  std::optional<std::string> source;           // "claude" or "codex"
  std::optional<std::string> exclude_session;  // the chat whose records are hidden ...
  std::optional<std::string> keep_before;      // ... except those stamped before this
  // false: findings from the index come with an empty text, so that a word found in 100,000
  // records costs no more memory than their heads; fill_texts fetches the shown ones.
  bool with_texts = true;
  // When given, search_cached puts here each finding's row in the index, in their order; and
  // with with_texts false its findings also come without session and call_id, exit code and
  // sub (0), so that only the columns before the text are read, not those after it on its
  // overflow pages: fill_texts with these rows fetches all of it for the shown ones.
  std::vector<std::int64_t>* rows = nullptr;
  // The read the index is searched in (none: one of its own): give the same one to
  // fill_texts, so the texts are those of the state the findings came from.
  IndexRead* read = nullptr;
  // When given, search() puts here every journal of the archive the answer was found among:
  // the journals it walked, or those of the index it refreshed and searched. It stays none
  // when the index could not be brought up to date (another run was writing it, ...), since
  // the index may then miss journals the archive holds.
  std::optional<std::vector<std::string>>* journals = nullptr;
  // When given with `journals`, search() puts here the journal id the index keeps for each of
  // them, in their order ("" where it keeps none); empty whenever `journals` stays none or
  // holds the journals of a walk.
  std::vector<std::string>* journal_ids = nullptr;
  // Given: only the first search that gets it refreshes the index, and notes here what that
  // found; a later one searches the index as that refresh left it and tells its failure again.
  Refreshed* refreshed = nullptr;
  // Given: the refresh takes the lock and the walk it holds (RefreshStart::take) when they are
  // for this cache and these roots, instead of taking its own.
  RefreshStart* refresh_start = nullptr;
};

// How many indexed journals the readers could not tell the format of, and their lines; both
// none for an index whose `files` table predates the `fmt` column.
struct Coverage {
  std::optional<std::int64_t> unknown_files;
  std::optional<std::int64_t> unknown_lines;
  bool operator==(const Coverage&) const = default;
};

// The records of the index at `cache_path` (empty: the default) whose lower-cased text holds
// every wanted word of `query` and none of the unwanted, under the filters of `options`
// (`roots` and `cache` are not read), newest first. A query without wanted words gives
// nothing without opening the index. Throws store::sqlite::Error and platform::OsError from opening
// and reading the index, and what stamps::utc_bound throws for a date it cannot read.
std::vector<talks::Record> search_cached(std::string_view query, const std::string& cache_path = {},
                                         const SearchOptions& options = {});
// The same inside `read`.
std::vector<talks::Record> search_cached(std::string_view query, IndexRead& read, const SearchOptions& options = {});

// Fills in the text of each record that search_cached gave without one, from the index as
// `read` sees it; a record not in it keeps its empty text. Throws store::sqlite::Error.
void fill_texts(std::vector<talks::Record>& records, IndexRead& read);
// The same for records that search_cached gave without their text and the columns after it,
// `rows[i]` being the row of `records[i]` (SearchOptions::rows): their text, session, call_id,
// exit code and sub, in the order of the records; `filled`, when given, is called with i + 1
// once records[i] is done. Throws store::sqlite::Error.
void fill_texts(std::vector<talks::Record>& records, const std::vector<std::int64_t>& rows, IndexRead& read,
                const std::function<void(std::size_t)>& filled = {});

// The coverage of the index at `cache_path` (empty: the default). Throws store::sqlite::Error and
// platform::OsError; the connection is closed first.
Coverage coverage(const std::string& cache_path = {});

// The greatest "timestamp" of the compaction summaries in the Claude Code journal `path` (its
// last `tail` bytes when given), or none; none too when the journal cannot be read.
std::optional<std::string> last_compaction_ts(const std::string& path, std::optional<std::int64_t> tail = std::nullopt);

// The last compaction of the chat `session`, read from the first journal of the archives
// named `session`.jsonl; none when there is no such journal. Throws config::ConfigError when
// `roots` is none and the configuration cannot be loaded.
std::optional<std::string> compaction_of(const std::string& session,
                                         const std::optional<std::vector<std::string>>& roots = std::nullopt);

// The records that `word` finds, newest first. With `options.cache` the index is refreshed
// first (a failure is reported by one line on standard error, and the index is searched as it
// stands) and then searched; its store::sqlite::Error reaches the caller. Without it every journal
// is read; a journal that cannot be read is reported once per process on standard error and
// left out, and the scan goes on. Throws config::ConfigError from the configuration.
std::vector<talks::Record> search(std::string_view word, const SearchOptions& options = {});

// Tells on standard error, once per process and path, that the journal `path` could not be
// read and was left out.
void tell_unread(const std::string& path, const platform::OsError& error);

}  // namespace core::search
