#include "core/search/index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/search/journal_feed.hpp"
#include "core/search/journal_ids.hpp"
#include "core/search/words_builder.hpp"
#include "core/search/words_writer.hpp"
#include "core/store/filelock.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/record.hpp"
#include "core/talks/settings.hpp"
#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_heap.hpp"

namespace core::search {
namespace {

using base::json::Value;
using store::sqlite::Connection;
using store::sqlite::Row;

// The writer's page cache, in KiB. A refresh is one transaction, and SQLite keeps its changed
// pages here until the commit. Readers (find, the hint) go on reading while the writer only
// holds its RESERVED lock; once the changed pages no longer fit, SQLite spills them into the
// file, which takes the EXCLUSIVE lock and locks every reader out until the commit. A refresh
// of 54 MB of new journals whose times fall all over those of a 1 GB index (so that nearly
// every new record changes a page of records_ts, and every speech one a page of
// records_speech) changed less than 128 MiB of pages, word index included, so this holds a
// refresh of 50 MB of new journal text without a spill. A first build of a larger archive
// spills and locks readers out, and they read the journals meanwhile. The size is also the
// bound on the writer's memory: pages are allocated only as they are used.
constexpr std::int64_t WRITER_CACHE_KIB = 160 << 10;
// The writer's page cache in a first build (or a rebuild), whose `records` held no row: its
// pages go into the file long before the commit anyway, and readers meanwhile read the
// journals, so a smaller cache costs it little and leaves room for the word index's builders
// (see core/search/words.hpp).
constexpr std::int64_t FIRST_BUILD_CACHE_KIB = 96 << 10;

// Threads that read journals beside the writer, unless a test or benchmark chose a number.
constexpr unsigned MAX_READING_THREADS = 2;
// The heap the archive's walk has grown at its start (see platform/thread_heap.hpp): the
// journals it gives come to a few hundred KB for 3,000 of them.
constexpr size_t WALK_HEAP_BYTES = size_t{1} << 20;
std::atomic<int> g_reading_threads{0};

struct Status {
  double mtime = 0;  // seconds, as Python's os.stat gives st_mtime
  std::int64_t size = 0;
};

struct Changed {
  std::string path;
  Status status;
};

std::string index_path(const std::string& cache_path) {
  return cache_path.empty() ? talks::default_cache() : cache_path;
}

void make_index_folder(const std::string& path) {
  const std::string folder = base::path_text::dirname(path);
  if (!folder.empty()) config::private_folder(folder);  // else the current folder
}

void remove_if_present(const std::string& path) {
  try {
    platform::remove_file(path);
  } catch (const platform::OsError& e) {
    if (e.errnum() != ENOENT) throw;
  }
}

Status status_of(const platform::FileInfo& info) {
  // st_mtime as CPython computes it from the timespec: seconds + nanoseconds * 1e-9.
  std::int64_t seconds = info.mtime_ns / 1'000'000'000;
  std::int64_t nanoseconds = info.mtime_ns % 1'000'000'000;
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    --seconds;
  }
  return {static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9,
          static_cast<std::int64_t>(info.size_bytes)};
}

// A stored number equals `want` as Python's == compares an int or float with a float.
bool is_number(const store::sqlite::Number& stored, double want) {
  if (const auto* d = std::get_if<double>(&stored)) return *d == want;
  if (const auto* i = std::get_if<std::int64_t>(&stored)) return static_cast<double>(*i) == want;
  return false;
}

bool is_number(const store::sqlite::Number& stored, std::int64_t want) {
  if (const auto* i = std::get_if<std::int64_t>(&stored)) return *i == want;
  if (const auto* d = std::get_if<double>(&stored)) return *d == static_cast<double>(want);
  return false;
}

const std::string* text_of(const store::sqlite::Value& value) { return std::get_if<std::string>(&value); }

Value text_list(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const auto& item : items) list.push_back(Value(item));
  return list;
}

Value zero_shape() {
  Value shape = Value::object();
  shape.set("reparsed", Value(0));
  shape.set("removed", Value(0));
  return shape;
}

// The next name of `rest` the way posixpath.commonpath sees names (empty ones and "."
// skipped), taken off its front; empty once none is left.
std::string_view common_name(std::string_view& rest) {
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!name.empty() && name != ".") return name;
  }
  return {};
}

std::vector<std::string> absolute_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& root : roots) out.push_back(platform::absolute_path(root).string());
  return out;
}

// ---- The shape an open gives ----

// What sqlite_master shows of each object an open makes when it is missing (SCHEMA, then
// records_speech): its type, name and table. With all of them there, every statement of
// SCHEMA finds its object and does nothing, and so does the creation of records_speech: an
// index on `records` exists only on a real table of that name.
struct SchemaObject {
  std::string_view type;
  std::string_view name;
  std::string_view table;
};
constexpr std::array<SchemaObject, 7> OPENED_OBJECTS = {{
    {"table", "meta", "meta"},
    {"table", "files", "files"},
    {"table", "records", "records"},
    {"index", "records_path", "records"},
    {"table", "resume", "resume"},
    {"index", "records_ts", "records"},
    {"index", "records_speech", "records"},
}};

constexpr std::string_view VERSION_ROW = "SELECT value FROM meta WHERE key = 'reader_version'";

// Whether the index behind `conn` holds every object of OPENED_OBJECTS and a version row, so
// that an open has nothing to make. Both are looked at in one read transaction: each of the
// eight statements of a full open, run on its own, takes and drops SQLite's shared lock and
// reads the change counter again. Leaves no transaction open. Throws store::sqlite::Error as
// the first statement of a full open would (a damaged file, a busy time-out).
bool has_opened_shape(Connection& conn) {
  conn.begin();
  std::uint32_t met = 0;
  {
    store::sqlite::Statement objects = conn.prepare(
        "SELECT type, name, tbl_name FROM sqlite_master WHERE name IN "
        "('meta', 'files', 'records', 'records_path', 'resume', 'records_ts', 'records_speech')");
    while (objects.step()) {
      const std::optional<std::string_view> type = objects.text_at(0);
      const std::optional<std::string_view> name = objects.text_at(1);
      const std::optional<std::string_view> table = objects.text_at(2);
      if (!type || !name || !table) continue;
      for (size_t i = 0; i < OPENED_OBJECTS.size(); ++i) {
        const SchemaObject& object = OPENED_OBJECTS[i];
        if (object.type == *type && object.name == *name && object.table == *table) met |= 1u << i;
      }
    }
  }
  const bool is_whole = met == (1u << OPENED_OBJECTS.size()) - 1 && !conn.query(VERSION_ROW).empty();
  conn.commit();
  return is_whole;
}

// ---- One journal ----
//
// The test build's kill points (platform/faults.hpp) in the writer: "index.record" after each
// record row, "index.journal" after each journal, "index.removed" after each vanished
// journal's rows, "index.commit" and "index.committed" around the one commit, and
// "rebuild.rename" and "rebuild.renamed" around the swap of a rebuilt index.

// Writes one record's row of `records`, and gives it to the word index.
void insert_record(store::sqlite::Connection& conn, store::sqlite::Statement& insert, WordsWriter& words,
                   const RecordRow& row) {
  const talks::Record& r = row.record;
  insert.bind_text_ref(1, r.path);
  insert.bind(2, r.idx);
  insert.bind_text_ref(3, r.ts);
  insert.bind_text_ref(4, r.source);
  insert.bind_text_ref(5, r.kind);
  insert.bind_text_ref(6, r.role);
  insert.bind_text_ref(7, r.text);
  insert.bind_text_ref(8, row.low);
  insert.bind_text_ref(9, r.session);
  insert.bind_text_ref(10, r.call_id);
  insert.bind(11, r.exit_code ? store::sqlite::Value(*r.exit_code) : store::sqlite::Value(nullptr));
  insert.bind(12, static_cast<std::int64_t>(r.sub));
  while (insert.step()) {
  }
  insert.reset();
  words.add(conn.last_insert_rowid(), row.tokens);
}

// Writes what `feed` read of its next journal, the one at `path` whose status was taken as
// `st` before reading: its rows from the first line read on are replaced, keeping `words` in
// step, and its `files` and `resume` rows written. Commits nothing. Throws platform::OsError
// when the journal could not be read (the caller takes back what was written of it); by then
// the feed is past it.
void write_journal(Connection& conn, store::sqlite::Statement& insert, WordsWriter& words, JournalFeed& feed,
                   const std::string& path, const Status& st) {
  std::string fmt;
  JournalEnding ending;
  for (;;) {
    const JournalPiece& piece = feed.next();
    if (piece.failure) std::rethrow_exception(piece.failure);
    if (piece.opening) {
      fmt = piece.opening->fmt;
      words.forget(path, piece.opening->first);
      conn.execute("DELETE FROM records WHERE path = ? AND idx >= ?", {path, piece.opening->first});
      conn.execute("DELETE FROM resume WHERE path = ?", {path});
    }
    for (const RecordRow& row : piece.rows) {
      insert_record(conn, insert, words, row);
      platform::faults::point("index.record");
    }
    if (piece.ending) {
      ending = *piece.ending;
      break;
    }
  }

  const auto counted = conn.query("SELECT count(*) FROM records WHERE path = ?", {path});
  const store::sqlite::Value count = counted.empty() ? store::sqlite::Value(std::int64_t{0}) : counted.front().front();
  const bool has_records = !(std::holds_alternative<std::int64_t>(count) && std::get<std::int64_t>(count) == 0);
  store::sqlite::Value lines = nullptr;
  if (fmt == "unknown" || !has_records) {
    // Counted by the reader where it could tell; else a resumed journal that holds no row.
    lines = ending.lines ? *ending.lines : talks::count_text_lines(path, st.size);
  }
  conn.execute("INSERT OR REPLACE INTO files VALUES (?,?,?,?,?,?)", {path, st.mtime, st.size, fmt, count, lines});

  if (ending.resume) {
    const ResumeRow& stop = *ending.resume;
    conn.execute("INSERT INTO resume VALUES (?,?,?,?,?,?,?)",
                 {path, stop.offset, stop.line, fmt, stop.meta, stop.mark, store::sqlite::Blob{stop.seen}});
  }
}

// The journals about to be read, each with its stored resume row; an SQLite operational error
// counts as no row.
std::vector<JournalJob> jobs_of(Connection& conn, const std::vector<Changed>& changed) {
  std::vector<JournalJob> jobs;
  jobs.reserve(changed.size());
  for (const auto& [path, st] : changed) {
    JournalJob& job = jobs.emplace_back(JournalJob{path, st.size, std::nullopt});
    try {
      auto rows = conn.query("SELECT offset, idx, fmt, meta, mark, seen FROM resume WHERE path = ?", {path});
      if (!rows.empty()) job.resume = std::move(rows.front());
    } catch (const store::sqlite::Error& e) {
      if (!e.is_operational()) throw;
    }
  }
  return jobs;
}

int reading_threads() {
  const int chosen = g_reading_threads.load();
  if (chosen > 0) return chosen;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, MAX_READING_THREADS));
}

// Starts the disk writing of the pages a long refresh has put into the index file each time
// another WRITEBACK_BYTES went in, so that the commit's sync need not wait for all of them at
// its end: the kernel may keep them in memory until then (in a first build of 1 GB, nearly the
// whole file: the sync took 2.1 s, and 0.7 s with this). The writing is started on a thread
// of its own, since starting it waits for the disk's queue (0.15 s for 64 MiB).
class Writeback {
 public:
  explicit Writeback(const std::string& file) : m_file(file) {
    try {
      if (!m_file.empty()) m_started_bytes = platform::file_info(m_file).size_bytes;
    } catch (const platform::OsError&) {
      m_file.clear();
    }
  }

  ~Writeback() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_is_stopping = true;
    }
    m_has_work.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // A journal is written: starts the writing when the file grew enough since the last start.
  void journal_written() {
    if (m_file.empty()) return;
    try {
      const platform::FileInfo info = platform::file_info(m_file);
      if (info.size_bytes < m_started_bytes + WRITEBACK_BYTES) return;
      m_started_bytes = info.size_bytes;
      const int fd = kept_fd(m_file, info);
      if (!m_thread.joinable()) m_thread = std::thread([this] { work(); });
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
      }
      m_has_work.notify_one();
    } catch (const platform::OsError&) {
      m_file.clear();  // then the commit's sync writes it all, as without this
    } catch (const std::system_error&) {
      m_file.clear();  // no thread to be had: the same
    }
  }

 private:
  static constexpr std::uint64_t WRITEBACK_BYTES = std::uint64_t{64} << 20;

  void work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_has_work.wait(lock, [this] { return m_is_stopping || m_fd >= 0; });
      if (m_is_stopping) return;
      const int fd = m_fd;
      m_fd = -1;
      lock.unlock();
      platform::start_writeback(fd);
      lock.lock();
    }
  }

  // A descriptor of the file `info` tells of, at `file`, kept open until the process ends:
  // SQLite holds classic fcntl locks on the index file, and the process loses all of them
  // when any descriptor of the file closes, also one of ours. So one is opened only for a file
  // none is kept for, and none is ever closed (one per index file that grew this much).
  static int kept_fd(const std::string& file, const platform::FileInfo& info) {
    static std::mutex mutex;
    static auto* const kept = new std::map<std::pair<std::uint64_t, std::uint64_t>, int>();  // never freed
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = kept->find({info.device, info.inode}); it != kept->end()) return it->second;
    const int fd = platform::open_regular(file).release();
    const platform::FileInfo opened = platform::file_info(fd, file);
    // Another file may lie at `file` now: it is kept under its own identity all the same.
    return kept->try_emplace({opened.device, opened.inode}, fd).first->second;
  }

  std::string m_file;
  std::uint64_t m_started_bytes = 0;
  std::mutex m_mutex;
  std::condition_variable m_has_work;
  int m_fd = -1;  // the descriptor to start the writing of, -1 for none
  bool m_is_stopping = false;
  std::thread m_thread;
};

// The walk of the archive (talks::archive_journals) on a thread of its own, begun as soon as
// a refresh holds the writer lock, so that opening the index and reading what it holds, a
// third of a refresh that finds nothing changed, are done while the folders are listed. What
// the walk gives does not depend on when it runs inside the refresh: the journals may change
// at any moment anyway, and what the index holds of them cannot, since every writer of
// `files` holds the writer lock. A failure of the walk (the configuration, no memory)
// reaches the one who asks for the journals, as from a walk made there; a refresh that never
// asks for them (a stale index it may not rebuild) waits for the walk's end and no more.
class ArchiveWalk {
 public:
  explicit ArchiveWalk(const std::optional<std::vector<std::string>>& roots) : m_roots(roots) {
    try {
      m_thread = std::thread([this] { walk(); });
    } catch (const std::system_error&) {
      // no thread to be had: journals() walks on the caller's
    }
  }
  // Waits for the walk's thread, which frees what the walk made once the journals are given.
  ~ArchiveWalk() {
    if (m_thread.joinable()) m_thread.join();
  }
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // The journals the walk met, once it is done. Throws what the walk threw.
  const std::vector<talks::JournalFile>& journals() {
    finish();
    return m_journals;
  }
  // The folders it could not list (archive_journals's `failed`), the same way.
  const std::vector<std::string>& failed_dirs() {
    finish();
    return m_failed_dirs;
  }

 private:
  // The journals are told ready as soon as they are known: the walk's thread then frees the
  // listings, which lie in its helpers' heaps, while the refresh goes on with the journals.
  void walk() {
    (void)platform::ready_thread_heap(WALK_HEAP_BYTES);
    try {
      talks::archive_journals(m_roots, &m_failed_dirs, [this](std::vector<talks::JournalFile>&& journals) {
        m_journals = std::move(journals);
        tell_ready();
      });
    } catch (...) {
      m_failure = std::current_exception();
      tell_ready();
    }
  }

  void tell_ready() {
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_is_ready = true;
    m_became_ready.notify_one();
  }

  void finish() {
    if (!m_is_done) {
      if (m_thread.joinable()) {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_became_ready.wait(hold, [this] { return m_is_ready; });
      } else {
        walk();
      }
      m_is_done = true;
    }
    if (m_failure) std::rethrow_exception(m_failure);
  }

  const std::optional<std::vector<std::string>>& m_roots;  // the refresh's, which outlives the walk
  std::vector<talks::JournalFile> m_journals;
  std::vector<std::string> m_failed_dirs;
  std::exception_ptr m_failure;
  std::mutex m_mutex;
  std::condition_variable m_became_ready;
  bool m_is_ready = false;  // the walk's results are in, under m_mutex
  bool m_is_done = false;
  std::thread m_thread;
};

// The rows of `files` as a refresh compares them with the walk, in their order: each one's
// path, stored time and stored size. A row whose path is no text is left out: no journal of
// ours is keyed by anything else. The paths lie one after the other in one text, so that
// thousands of rows cost two growing buffers, not a string each.
class StoredFiles {
 public:
  // Reads them inside the read transaction of `conn`. Throws store::sqlite::Error.
  explicit StoredFiles(Connection& conn) {
    const store::sqlite::HeldMutex held(conn);
    store::sqlite::Statement select = conn.prepare("SELECT path, mtime, size FROM files");
    // Room for the rows of a large archive at once, so that they are not copied over as the
    // buffers grow: the memory the rows do not reach is never touched, and costs no page.
    m_paths.reserve(RESERVED_PATH_BYTES);
    m_rows.reserve(RESERVED_ROWS);
    while (select.step()) {
      const std::optional<std::string_view> path = select.text_at(0);
      if (!path) continue;
      m_paths.append(*path);
      m_rows.push_back({m_paths.size(), select.number_at(1), select.number_at(2)});
    }
  }

  size_t size() const { return m_rows.size(); }
  std::string_view path(size_t row) const {
    const size_t begin = row == 0 ? 0 : m_rows[row - 1].path_end;
    return std::string_view(m_paths).substr(begin, m_rows[row].path_end - begin);
  }
  const store::sqlite::Number& mtime(size_t row) const { return m_rows[row].mtime; }
  const store::sqlite::Number& size_bytes(size_t row) const { return m_rows[row].size_bytes; }

 private:
  static constexpr size_t RESERVED_ROWS = 16384;
  static constexpr size_t RESERVED_PATH_BYTES = RESERVED_ROWS * 128;

  // The time and size as numbers only: a stored value of another type equals no journal's
  // (is_number), and a Value would copy a text or blob there for nothing.
  struct Row {
    size_t path_end = 0;  // where the row's path ends in m_paths
    store::sqlite::Number mtime;
    store::sqlite::Number size_bytes;
  };
  std::string m_paths;
  std::vector<Row> m_rows;
};

// Brings the index behind `conn` up to date with the journals under `roots`, which `walk`
// lists, and commits. Gives the deferred or the updated shape. `file` is the index file, for
// Writeback.
Value fill_cache(Connection& conn, const std::optional<std::vector<std::string>>& roots, ArchiveWalk& walk,
                 std::optional<std::int64_t> max_bytes, const std::string& file) {
  // What the index holds is read before any lock of SQLite's is taken for writing, so that a
  // refresh that finds nothing to do writes nothing, waits for nobody and costs no sync. It
  // stays what the index holds until the write lock is ours: every writer of `files` holds
  // the writer lock (talks.db.lock) that this refresh holds. A rebuild's fresh file comes here
  // inside the transaction that wrote its version row.
  // Everything read below until the write lock is one read transaction (a rebuild's fresh file
  // is in its own already): statement by statement, SQLite would take and drop its shared lock
  // and read the change counter again for each of the half dozen.
  const bool is_rebuild = conn.in_transaction();
  if (!is_rebuild) conn.begin();
  // Read while the walk goes on: the rows of `files`, and whether the word index and the
  // journal ids have taken in every row, which only a refresh that finds no journal to write
  // or drop asks (their failure is told only then, as when they were asked there).
  const StoredFiles stored(conn);
  std::optional<bool> is_rest_current;
  std::exception_ptr rest_failure;
  if (!is_rebuild) {
    try {
      is_rest_current = words_are_current(conn) && journal_ids_are_current(conn);
    } catch (const store::sqlite::Error&) {
      rest_failure = std::current_exception();
    }
  }
  // Each journal's size and time come with the listing, looked at during the walk. A path
  // keys one journal of the walk (one met twice is listed once) and one row of `files`.
  const std::vector<talks::JournalFile>& files = walk.journals();
  const std::vector<std::string>& failed_dirs = walk.failed_dirs();
  // The rows of `files` are gone through once, each one's path looked up among the journals
  // the walk met, without a copy of the paths that are met: those are the walk's own. Only
  // the rest is kept, in the order of `files`: journals the walk did not meet.
  // Rows come in the order they were written, which is the walk's order for all the journals
  // that were indexed together and have not changed since: each row is first compared with
  // the journal after the one the row before it was, and only a row that is not that journal
  // is looked up, in a table of the walk's paths made when the first such row comes.
  enum class Seen : std::uint8_t { not_indexed, changed, unchanged };
  std::vector<Seen> seen(files.size(), Seen::not_indexed);
  std::vector<std::string> unmet;
  {
    std::unordered_map<std::string_view, size_t> walked;
    const auto find_walked = [&](std::string_view path) -> std::optional<size_t> {
      if (walked.empty()) {
        walked.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) walked.try_emplace(files[i].path, i);
      }
      const auto it = walked.find(path);
      if (it == walked.end()) return std::nullopt;
      return it->second;
    };
    size_t next = 0;  // the journal after the one the last row met
    for (size_t row = 0; row < stored.size(); ++row) {
      const std::string_view path = stored.path(row);
      const std::optional<size_t> at =
          next < files.size() && files[next].path == path ? std::optional<size_t>(next) : find_walked(path);
      if (!at) {
        unmet.emplace_back(path);
        continue;
      }
      next = *at + 1;
      const Status st = status_of(files[*at].info);
      const bool is_same = is_number(stored.mtime(row), st.mtime) && is_number(stored.size_bytes(row), st.size);
      seen[*at] = is_same ? Seen::unchanged : Seen::changed;
    }
  }
  // The journals the walk met are not below a root that is no folder, so the indexed
  // journals that could be there are all among the unmet ones.
  std::vector<std::string> unavailable = _unavailable_roots(roots, &unmet);
  unavailable.insert(unavailable.end(), failed_dirs.begin(), failed_dirs.end());

  std::vector<Changed> changed;
  std::int64_t pending = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (seen[i] == Seen::unchanged) continue;
    const Status st = status_of(files[i].info);
    pending += st.size;
    changed.push_back({files[i].path, st});
  }

  if (max_bytes && pending > *max_bytes) {
    if (conn.in_transaction()) conn.rollback();
    Value shape = zero_shape();
    shape.set("deferred", Value(true));
    shape.set("pending_bytes", Value(pending));
    shape.set("unavailable_roots", text_list(unavailable));
    return shape;
  }

  // A journal not met now has vanished, unless it lies under a root that cannot be reached or
  // a folder that could not be listed. Roots given by the caller (TALKS_ROOTS) may be a part
  // of the archive, so then only journals under them count; with the configured roots every
  // other journal is gone, also one of a folder the configuration no longer names (an archive
  // that moved), which would otherwise be found twice for ever.
  std::vector<const std::string*> gone;
  for (const std::string& path : unmet) {
    const auto under = [&path](const std::string& root) { return _under_root(path, root); };
    if (std::any_of(unavailable.begin(), unavailable.end(), under)) continue;
    if (roots && std::none_of(roots->begin(), roots->end(), under)) continue;
    gone.push_back(&path);
  }

  if (changed.empty() && gone.empty() && rest_failure) std::rethrow_exception(rest_failure);
  if (changed.empty() && gone.empty() && is_rest_current == true) {
    conn.commit();
    Value shape = zero_shape();
    shape.set("unavailable_roots", text_list(unavailable));
    return shape;
  }

  // The write lock now, waiting out the busy time-out for it. A transaction that read first
  // would have to upgrade its read lock, and SQLite refuses that at once, without waiting,
  // while another connection holds the write lock; so the read transaction ends first, and
  // what this waits for is anyone else's write (a reader's first open).
  if (!is_rebuild) {
    conn.commit();
    conn.execute("BEGIN IMMEDIATE");
  }
  _journal_ids_table(conn);

  // Each journal is written inside a savepoint of the refresh's one transaction, so one that
  // cannot be read is taken back whole: its old rows stay and the next refresh tries again.
  // The transaction is begun first: a savepoint outside one would commit at its release.
  // The journals are read on worker threads, ahead of this one and in its order; all SQL is
  // done here.
  if (!changed.empty() && conn.query("SELECT 1 FROM records LIMIT 1").empty()) {
    conn.execute("PRAGMA cache_size = -" + std::to_string(FIRST_BUILD_CACHE_KIB));
  }
  WordsWriter words(conn);
  Writeback writeback(file);
  std::int64_t reparsed = 0;
  std::vector<std::string> unreadable;
  if (!changed.empty()) {
    JournalFeed feed(jobs_of(conn, changed), reading_threads());
    store::sqlite::Statement insert = conn.prepare("INSERT INTO records VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& [path, st] : changed) {
      conn.begin();
      words.journal_begins();
      conn.execute("SAVEPOINT journal");
      try {
        write_journal(conn, insert, words, feed, path, st);
      } catch (const platform::OsError&) {
        conn.execute("ROLLBACK TO journal");
        conn.execute("RELEASE journal");
        words.rolled_back();
        unreadable.push_back(path);
        continue;
      }
      conn.execute("RELEASE journal");
      platform::faults::point("index.journal");
      writeback.journal_written();
      ++reparsed;
    }
  }

  std::int64_t removed = 0;
  for (const std::string* gone_path : gone) {
    const std::string& path = *gone_path;
    words.forget(path);
    conn.execute("DELETE FROM records WHERE path = ?", {path});
    conn.execute("DELETE FROM files WHERE path = ?", {path});
    conn.execute("DELETE FROM resume WHERE path = ?", {path});
    platform::faults::point("index.removed");
    ++removed;
  }

  _fill_journal_ids(conn);
  words.finish();
  platform::faults::point("index.commit");
  conn.commit();
  platform::faults::point("index.committed");
  Value shape = Value::object();
  shape.set("reparsed", Value(reparsed));
  shape.set("removed", Value(removed));
  shape.set("unavailable_roots", text_list(unavailable));
  if (!unreadable.empty()) shape.set("unreadable", text_list(unreadable));
  return shape;
}

// Moves the rebuilt index over the live one. On Linux a rename replaces a file that readers
// keep open (they go on reading the old one), so a failure is a real error, never a reader.
void replace_index(const std::string& tmp, const std::string& path) {
  platform::faults::point("rebuild.rename");
  platform::rename_file(tmp, path);
  platform::faults::point("rebuild.renamed");
  // The rename lives in the folder's entries: sync them so it survives a power cut.
  (void)store::filelock::flush_folder(base::path_text::dirname(path));
}

}  // namespace

// ---- The store ----

store::sqlite::Connection open_cache(const std::string& cache_path, double timeout, store::sqlite::Callers callers) {
  const std::string path = index_path(cache_path);
  make_index_folder(path);
  Connection conn = Connection::open(path, timeout, callers);
  // Nearly every open meets an index that has it all: then nothing below would change it.
  if (has_opened_shape(conn)) return conn;
  conn.execute_script(SCHEMA);
  _speech_index(conn, timeout);
  if (!conn.query(VERSION_ROW).empty()) return conn;
  // Runs that meet a new file all miss the row; only one may add it. Take the write lock
  // (waiting the busy time-out for it) and look again under it: a run that got there first
  // has committed its row by the time the lock is ours, and its row is ours too.
  conn.execute("BEGIN IMMEDIATE");
  if (!conn.query(VERSION_ROW).empty()) {
    conn.commit();
    return conn;
  }
  const bool has_records = !conn.query("SELECT 1 FROM records LIMIT 1").empty();
  conn.execute("INSERT INTO meta VALUES ('reader_version', ?)",
               {has_records ? std::string() : std::string(talks::READER_VERSION)});
  conn.commit();
  return conn;
}

void _speech_index(store::sqlite::Connection& conn, double timeout) {
  if (!conn.query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'records_speech'").empty()) return;
  std::optional<store::sqlite::Error> failure;
  try {
    // Creating the index needs the write lock; wait only briefly for it, so that opening the
    // index never waits long behind another writer. A later open tries again.
    conn.execute("PRAGMA busy_timeout = 200");
    std::string sql(SPEECH_INDEX);
    sql.replace(sql.find("%s"), 2, _columns(conn, "records").contains("sub") ? "sub, " : "");
    conn.execute(sql);
  } catch (const store::sqlite::Error& e) {
    if (!e.is_operational()) failure = e;
  }
  conn.execute("PRAGMA busy_timeout = " + std::to_string(static_cast<std::int64_t>(timeout * 1000)));
  if (failure) throw *failure;
}

std::set<std::string> _columns(store::sqlite::Connection& conn, const std::string& table) {
  std::set<std::string> names;
  for (const Row& row : conn.query("PRAGMA table_info(" + table + ")")) {
    if (const auto* name = text_of(row.at(1))) names.insert(*name);
  }
  return names;
}

std::string cache_version(store::sqlite::Connection& conn) {
  const auto rows = conn.query("SELECT value FROM meta WHERE key = 'reader_version'");
  if (rows.empty()) return "";
  const auto* text = text_of(rows.front().front());
  return text ? *text : "";
}

bool cache_is_stale(const std::string& cache_path, double timeout) {
  Connection conn = open_cache(cache_path, timeout);
  return cache_version(conn) != talks::READER_VERSION;
}

std::optional<platform::UniqueFd> _cache_lock(const std::string& cache_path) {
  platform::UniqueFd fd = platform::open_lock_file(index_path(cache_path) + ".lock");
  if (!store::filelock::acquire(fd.get(), store::filelock::Blocking::no)) return std::nullopt;
  return fd;
}

bool _under_root(const std::string& path, const std::string& root) {
  // posixpath.commonpath, compared with the root's text: paths differ in case on Linux, and
  // an absolute path and a relative one cannot be compared at all. The common path equals the
  // root's text when that text is its own names joined (after one "/" when absolute) and they
  // are the path's first names; the test is made name by name, without copies, as a refresh
  // asks it for each journal.
  const bool is_absolute = !path.empty() && path.front() == '/';
  if (is_absolute != (!root.empty() && root.front() == '/')) return false;
  std::string_view root_rest = root;
  std::string_view path_rest = path;
  size_t at = is_absolute ? 1 : 0;  // where the root's next name must stand in its text
  for (std::string_view name = common_name(root_rest); !name.empty(); name = common_name(root_rest)) {
    if (at != (is_absolute ? 1 : 0)) {
      if (at >= root.size() || root[at] != '/') return false;
      ++at;
    }
    if (name.data() != root.data() + at || common_name(path_rest) != name) return false;
    at += name.size();
  }
  return at == root.size();
}

std::vector<std::string> _unavailable_roots(const std::optional<std::vector<std::string>>& roots,
                                            const std::vector<std::string>* known, const std::string& cache_path) {
  const std::vector<std::string> want = roots ? *roots : talks::default_roots();
  std::vector<std::string> missing;
  for (const auto& root : want) {
    if (!platform::is_folder(root)) missing.push_back(root);
  }
  // The default folder of archived Codex chats often does not exist at all; it counts as
  // unreachable only while the index holds journals from it.
  std::optional<std::string> optional_root;
  if (!roots) {
    const std::shared_ptr<const config::Config> config = talks::settings();
    const auto& named = config->named_archives;
    if (std::find(named.begin(), named.end(), "codex_archived") == named.end()) {
      optional_root = config->archive("codex_archived");
    }
  }
  if (!optional_root) return missing;
  const auto at = std::find(missing.begin(), missing.end(), *optional_root);
  if (at == missing.end()) return missing;

  std::vector<std::string> read;
  if (known == nullptr) {
    try {
      Connection conn = Connection::open(index_path(cache_path), 5.0);
      for (const Row& row : conn.query("SELECT path FROM files")) {
        if (const auto* text = text_of(row.front())) read.push_back(*text);
      }
    } catch (const store::sqlite::Error&) {
      return missing;  // cannot tell: keep its rows and block a rebuild
    }
  }
  const std::vector<std::string>& indexed = known != nullptr ? *known : read;
  const bool holds_any = std::any_of(indexed.begin(), indexed.end(),
                                     [&](const std::string& path) { return _under_root(path, *optional_root); });
  if (!holds_any) missing.erase(at);
  return missing;
}

// ---- The refresh ----

void set_reading_threads(int count) { g_reading_threads = std::max(count, 0); }

// The lock and the walk a RefreshStart took, for the roots (made absolute, as refresh_cache
// makes them) and the index path it took them for. The walk refers to `roots`, and is joined
// before the lock goes (members end in reverse order).
struct RefreshStart::Begun {
  Begun(std::optional<std::vector<std::string>> walked_roots, std::string index, platform::UniqueFd held)
      : roots(std::move(walked_roots)), path(std::move(index)), lock(std::move(held)), walk(roots) {}

  const std::optional<std::vector<std::string>> roots;
  const std::string path;
  platform::UniqueFd lock;
  ArchiveWalk walk;
};

namespace {

// A refresh's first steps for `roots` (made absolute) and the index file at `path`: the
// index's folder made, the writer lock taken and, under it, the walk begun; none when another
// run holds the lock. Throws platform::OsError (the folder, the lock file), config::ConfigError.
std::unique_ptr<RefreshStart::Begun> begin_refresh(const std::optional<std::vector<std::string>>& roots,
                                                   const std::string& path) {
  make_index_folder(path);
  std::optional<platform::UniqueFd> lock = _cache_lock(path);
  if (!lock) return nullptr;
  return std::make_unique<RefreshStart::Begun>(roots, path, std::move(*lock));
}

}  // namespace

RefreshStart::RefreshStart(const std::optional<std::vector<std::string>>& roots, const std::string& cache_path) {
  try {
    // None when another run holds the lock: the refresh tries again.
    m_begun = begin_refresh(roots ? std::optional(absolute_roots(*roots)) : std::nullopt, index_path(cache_path));
  } catch (const std::exception&) {
    // left untaken: the refresh takes these steps itself and meets the failure there
  }
}

RefreshStart::~RefreshStart() = default;

std::unique_ptr<RefreshStart::Begun> RefreshStart::take(const std::optional<std::vector<std::string>>& roots,
                                                        const std::string& cache_path) {
  std::unique_ptr<Begun> begun = std::move(m_begun);
  if (begun && (begun->roots != roots || begun->path != cache_path)) begun.reset();
  return begun;
}

base::json::Value refresh_cache(const std::optional<std::vector<std::string>>& roots_in, const std::string& cache_path,
                                bool allow_rebuild, double timeout, std::optional<std::int64_t> max_bytes,
                                RefreshStart* start) {
  // Roots given by the caller (TALKS_ROOTS) are made absolute, so journal paths do not depend
  // on the current folder and compare with the roots by text.
  const std::optional<std::vector<std::string>> roots =
      roots_in ? std::optional(absolute_roots(*roots_in)) : std::nullopt;
  const std::string path = index_path(cache_path);
  // The lock, and the walk first: the journals' folders are listed meanwhile.
  std::unique_ptr<RefreshStart::Begun> begun = start != nullptr ? start->take(roots, path) : nullptr;
  if (!begun) begun = begin_refresh(roots, path);
  if (!begun) {
    Value shape = zero_shape();
    shape.set("busy", Value(true));
    return shape;
  }
  ArchiveWalk& walk = begun->walk;
  // What a run killed while writing a new word index beside the index left (the next one
  // that writes it would remove it too, but a refresh may never write one again).
  remove_words_build(path);
  remove_words_build(path + ".rebuild");

  // One connection for the look at the version and for the refresh: each open runs the schema
  // script and reads the schema, about half a millisecond that a refresh finding nothing
  // changed would pay twice.
  // It is opened without the mutex SQLite takes in every call (each step and column read of
  // thousands of `files` rows), since only this thread ever calls it: it lives inside this
  // call, goes to fill_cache and the WordsWriter there by reference, and none of the threads
  // the refresh starts touches it. The walk (ArchiveWalk) only lists folders; Writeback
  // starts the writing of a descriptor of its own; the readers of JournalFeed read journals,
  // with the resume rows read here before they start, and hand their rows over by value; a
  // WordsBuilder writes its side file on a connection of its own and copies its tables into
  // this one on this thread, once its own thread has been joined (copy_into).
  Connection conn = open_cache(path, timeout, store::sqlite::Callers::one_thread);
  if (cache_version(conn) != talks::READER_VERSION) {
    conn.close();
    const std::vector<std::string> unavailable = _unavailable_roots(roots, nullptr, path);
    if (!allow_rebuild || !unavailable.empty()) {
      Value shape = zero_shape();
      shape.set("stale", Value(true));
      shape.set("unavailable_roots", text_list(unavailable));
      return shape;
    }
    const std::string tmp = path + ".rebuild";
    remove_if_present(tmp);
    remove_if_present(tmp + "-journal");
    Value stats;
    {
      Connection conn = Connection::open(tmp, 5.0);
      conn.execute_script(SCHEMA);
      _speech_index(conn);
      conn.execute("PRAGMA cache_size = -" + std::to_string(WRITER_CACHE_KIB));
      conn.execute("INSERT INTO meta VALUES ('reader_version', ?)", {std::string(talks::READER_VERSION)});
      stats = fill_cache(conn, roots, walk, std::nullopt, tmp);
    }
    replace_index(tmp, path);
    stats.set("rebuilt", Value(true));
    return stats;
  }

  conn.execute("PRAGMA cache_size = -" + std::to_string(WRITER_CACHE_KIB));
  return fill_cache(conn, roots, walk, max_bytes, path);
}

}  // namespace core::search
