// core/search/word_shares.hpp
//
// The threads a word query shares its work among (see WordQuery::threads): the helpers of one
// query and their own connections to the file the caller reads, the rounds of jobs they take
// part in, and the caller's read beside the rows (WordQuery::beside). What the work is lies in
// core/search/broad_words.hpp, core/search/shared_rows.hpp and core/search/words.cpp.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/search/words.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

// Whether the file at `file` is the one with the identity (st_dev, st_ino) `id`; false when
// it cannot be read. Throws nothing.
bool is_same_file(const std::string& file, const std::pair<std::uint64_t, std::uint64_t>& id);

// Takes the shared lock of `conn`'s read now, if it holds none yet (from then on no commit can
// come in between: the caller's before any share begins, a share's before it reads), and
// tells whether the file still at query.file, which the shares open by path, is the one read.
bool is_file_held(store::sqlite::Connection& conn, const WordQuery& query);

// A connection of its own to query.file, in a read transaction of the same file in the same
// state as the caller's read; none when another file now lies at the path. Throws
// store::sqlite::Error, platform::OsError.
std::optional<store::sqlite::Connection> open_share(const WordQuery& query);

// Whether `query` allows its work to be shared among threads (see WordQuery::threads).
bool may_share(store::sqlite::Connection& conn, const WordQuery& query);

// What the helpers of run_jobs do with their connections once their jobs are done: keep them
// for the query's next jobs, or close them there, side by side, when these were its last (a
// connection takes a while to close, and the query's end would close them one by one).
enum class Then { keep, close };

// The helper threads of one query and the connections of open_share its jobs run on. The
// helpers are started once, when the query first shares its work, each opening its connection
// on its own thread while the caller goes on, and each then takes part in every later sharing
// of the query (a round) until the query ends: a query shares its work several times over (the
// terms, the lookups, the rows), and starting threads and opening connections each time would
// cost about a millisecond. The caller starts only the first helper, which starts two more, and
// so on, so that the caller can get to its own jobs at once.
class Shares {
 public:
  explicit Shares(const WordQuery& query)
      : m_query(&query), m_slots(static_cast<size_t>(std::max(1, query.threads)) - 1) {}
  const WordQuery& query() const { return *m_query; }

  // Starts the helpers, if they are not started yet, those below `opening` opening their
  // connections at once, the others when a round first needs them (a query that shares its
  // rows among a few threads would pay for connections it never uses). The caller's read must
  // hold its shared lock already (see is_file_held). A helper that cannot be started leaves its
  // work to the others. Throws nothing.
  void start(size_t opening);

  // The connection of helper `k` (below query.threads - 1), opened now on the calling thread
  // if it is not yet; none when it cannot be had (see open_share), now or at an earlier call.
  // Only helper `k` calls it. Throws nothing.
  store::sqlite::Connection* share(size_t k);
  // A job failed on the connection of helper `k`, or the query needs it no more: it is closed
  // now, on the calling thread, and not used again. Only helper `k` calls it.
  void lose(size_t k);

  // Has the helpers below `helpers` each run `work(k)`, k its number, once (or not at all, if
  // it comes too late: see end_round), starting them if they are not yet and `helpers` is not
  // 0. `work` must catch what it throws. With Then::close every helper closes its connection
  // after this round and ends: later rounds have no helper. Only the caller's thread calls it,
  // never from inside a round. Throws nothing.
  void begin_round(const std::function<void(size_t)>& work, size_t helpers, Then then);
  // Ends the round begun last: no helper takes part in it from now on, and those that did are
  // done with their work when this returns. Throws nothing.
  void end_round();

  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;
  ~Shares();

 private:
  struct Slot {
    std::optional<store::sqlite::Connection> conn;
    bool is_lost = false;
    std::thread helper;              // started by the helper (k - 1) / 2, or for k = 0 by start()
    std::condition_variable posted;  // a round for this helper begun, or the query's end
  };

  void start_helper(size_t k);

  // The life of helper `k`: starts its two helpers, opens its connection, then does its part of
  // each round until the query ends or closes its connections.
  void serve(size_t k);

  const WordQuery* m_query;
  std::vector<Slot> m_slots;  // by helper
  bool m_is_started = false;  // the caller's alone
  size_t m_opening = 0;       // set before the first helper starts
  // Of the rounds, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_finished;  // no helper at work any more
  std::uint64_t m_round = 0;           // the number of the round begun last
  const std::function<void(size_t)>* m_work = nullptr;
  size_t m_round_helpers = 0;
  bool m_is_round_open = false;
  bool m_is_closing = false;
  bool m_is_stopping = false;
  size_t m_working = 0;  // helpers doing their part of the round
};

// Starts the helpers of `shares`, each opening its connection at once (see Shares::start).
// Throws nothing.
void start_helpers(Shares& shares);

// The caller's read beside the rows of a query (WordQuery::beside), made from the query's
// start on a thread and a connection of its own, so that it goes on beside the lookups as
// well as beside the reading of the rows; made on the caller's connection at the end where
// that could not be had (the query may not share its work, no thread, another file at the
// path, a failure on the other connection).
class Beside {
 public:
  Beside(store::sqlite::Connection& conn, const WordQuery& query);
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside();

  // Waits for the read, and makes it on `conn` if it was not made. Throws what it throws on `conn`.
  void finish(store::sqlite::Connection& conn);

 private:
  const WordQuery* m_query;
  bool m_is_done = false;  // written by the thread, read once it is joined
  std::thread m_thread;
};

// The work of one connection of run_jobs: does job k, whole or not at all.
using Worker = std::function<void(size_t k)>;

// Runs the jobs k below `count` on up to `threads` connections: `conn` and those of the helpers
// of `shares`, each making its worker once (`start`), which then does the next job not taken
// yet; a job a helper could not do (no connection to be had, a job that failed) is done on
// `conn` at the end; each helper then does `then` with its connection. Throws what `start` or a
// job throws on `conn`, once the helpers are done with this call's jobs.
void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t threads, size_t count,
              const std::function<Worker(store::sqlite::Connection&)>& start, Then then = Then::keep);

// Runs `job(connection, k)` for each k below `count` as above, on up to query.threads
// connections.
void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t count,
              const std::function<void(store::sqlite::Connection&, size_t)>& job);

// Runs work(i) for each i below `count` as platform::spread does, on up to `threads` threads:
// the caller and the helpers of `shares`, with or without their connections. The first
// exception a work throws is rethrown here once the helpers are done with this call's items
// (the others stop taking items).
void spread_on(Shares& shares, size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace core::search
