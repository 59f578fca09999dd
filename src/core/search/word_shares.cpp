#include "core/search/word_shares.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/spread.hpp"
#include "platform/thread_heap.hpp"

namespace core::search {

namespace {

constexpr int SHARE_CACHE_KIB = 256;  // the page cache of a share's own connection
// The heap each helper of a query has grown at its start (see platform/thread_heap.hpp): a
// helper's page cache, rows and terms come to a few hundred KB up to about a MiB.
constexpr size_t HELPER_HEAP_BYTES = size_t{2} << 20;

}  // namespace

bool is_same_file(const std::string& file, const std::pair<std::uint64_t, std::uint64_t>& id) {
  try {
    const platform::FileInfo info = platform::file_info(file);
    return info.device == id.first && info.inode == id.second;
  } catch (const platform::OsError&) {
    return false;
  }
}

bool is_file_held(store::sqlite::Connection& conn, const WordQuery& query) {
  (void)conn.query("SELECT 1 FROM sqlite_master LIMIT 1");
  return is_same_file(query.file, *query.file_id);
}

std::optional<store::sqlite::Connection> open_share(const WordQuery& query) {
  // No wait: a writer waiting to commit holds off new readers until the caller's read
  // ends, so waiting here would only delay the work the caller then does itself.
  store::sqlite::Connection own = store::sqlite::Connection::open(query.file, 0.0);
  // A share reads its rows once, in rowid order: a small page cache does, and eight of the
  // default size would be felt in the memory of a search.
  own.execute("PRAGMA cache_size = -" + std::to_string(SHARE_CACHE_KIB));
  own.begin();
  // The file still at the path now is the one read, in the state the caller reads.
  if (!is_file_held(own, query)) return std::nullopt;
  return own;
}

bool may_share(store::sqlite::Connection& conn, const WordQuery& query) {
  if (query.threads <= 1 || query.question.order != Order::newest_first || query.file.empty() || !query.file_id)
    return false;
  return conn.in_transaction() && store::sqlite::is_threadsafe();
}

void Shares::start(size_t opening) {
  if (m_is_started || m_slots.empty()) return;
  m_is_started = true;
  m_opening = opening;
  start_helper(0);
}

store::sqlite::Connection* Shares::share(size_t k) {
  Slot& slot = m_slots.at(k);
  if (!slot.conn && !slot.is_lost) {
    try {
      slot.conn = open_share(*m_query);
    } catch (const std::exception&) {
      // store::sqlite::Error, platform::OsError, ...: the caller does what is left
    }
    slot.is_lost = !slot.conn;
  }
  return slot.conn ? &*slot.conn : nullptr;
}

void Shares::lose(size_t k) {
  m_slots.at(k).conn.reset();
  m_slots.at(k).is_lost = true;
}

void Shares::begin_round(const std::function<void(size_t)>& work, size_t helpers, Then then) {
  if (helpers > 0) start(0);
  if (!m_is_started) return;
  const std::lock_guard lock(m_mutex);
  if (m_is_closing) return;  // no helper takes part any more
  ++m_round;
  m_work = &work;
  m_round_helpers = helpers;
  m_is_round_open = true;
  m_is_closing = then == Then::close;
  // Only the helpers with a part in it are woken; the others see it when they next wake.
  const size_t woken = m_is_closing ? m_slots.size() : std::min(helpers, m_slots.size());
  for (size_t k = 0; k < woken; ++k) m_slots[k].posted.notify_one();
}

void Shares::end_round() {
  std::unique_lock lock(m_mutex);
  m_is_round_open = false;
  m_work = nullptr;
  m_finished.wait(lock, [this] { return m_working == 0; });
}

Shares::~Shares() {
  {
    const std::lock_guard lock(m_mutex);
    m_is_stopping = true;
    for (Slot& slot : m_slots) slot.posted.notify_one();
  }
  // A helper's thread is set by the helper that started it, which has a lower number and so
  // is joined before it.
  for (Slot& slot : m_slots) {
    if (slot.helper.joinable()) slot.helper.join();
  }
}

void Shares::start_helper(size_t k) {
  try {
    m_slots[k].helper = std::thread([this, k] { serve(k); });
  } catch (const std::system_error&) {
    // No thread to be had: the others do its work, and the helpers it would have started are not.
  }
}

void Shares::serve(size_t k) {
  (void)platform::ready_thread_heap(HELPER_HEAP_BYTES);
  for (const size_t next : {2 * k + 1, 2 * k + 2}) {
    if (next < m_slots.size()) start_helper(next);
  }
  if (k < m_opening) (void)share(k);  // opened now, beside the caller's work; none: left to the caller
  std::uint64_t seen = 0;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_slots[k].posted.wait(lock, [&] { return m_is_stopping || m_round != seen; });
    if (m_is_stopping) break;
    seen = m_round;
    if (m_is_round_open && k < m_round_helpers) {
      const std::function<void(size_t)>& work = *m_work;
      ++m_working;
      lock.unlock();
      work(k);
      lock.lock();
      if (--m_working == 0) m_finished.notify_all();  // under the lock: end_round may return at once
    }
    if (m_is_closing) break;
  }
  lock.unlock();
  lose(k);
}

void start_helpers(Shares& shares) { shares.start(std::numeric_limits<size_t>::max()); }

Beside::Beside(store::sqlite::Connection& conn, const WordQuery& query) : m_query(&query) {
  if (!query.beside || !may_share(conn, query) || !is_file_held(conn, query)) return;
  try {
    m_thread = std::thread([this] {
      (void)platform::ready_thread_heap(HELPER_HEAP_BYTES);
      try {
        std::optional<store::sqlite::Connection> own = open_share(*m_query);
        if (!own) return;
        m_query->beside(*own);
        m_is_done = true;
      } catch (const std::exception&) {
        // store::sqlite::Error, ...: finish() makes the read on the caller's connection
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: finish() makes the read.
  }
}

Beside::~Beside() {
  if (m_thread.joinable()) m_thread.join();
}

void Beside::finish(store::sqlite::Connection& conn) {
  if (m_thread.joinable()) m_thread.join();
  if (m_is_done || !m_query->beside) return;
  m_query->beside(conn);
  m_is_done = true;
}

void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t threads, size_t count,
              const std::function<Worker(store::sqlite::Connection&)>& start, Then then) {
  std::vector<char> is_done(count, 0);
  std::atomic<size_t> next{0};
  const auto take = [&](const Worker& work) {
    for (size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
      work(k);
      is_done[k] = 1;
    }
  };
  const std::function<void(size_t)> help = [&shares, &take, &start, &next, count](size_t k) {
    if (next.load() >= count) return;  // all taken: no worker to make
    store::sqlite::Connection* const own = shares.share(k);
    if (own == nullptr) return;
    try {
      take(start(*own));  // the worker, and the statements it holds, go before the connection
    } catch (const std::exception&) {
      // store::sqlite::Error, ...: the caller does what is left
      shares.lose(k);
    }
  };
  // One job is the caller's: no helper is woken for it.
  const size_t helper_count = std::min(std::max<size_t>(threads, 1) - 1, count - std::min<size_t>(count, 1));
  const bool has_round = helper_count > 0 || then == Then::close;
  if (has_round) shares.begin_round(help, helper_count, then);
  std::optional<Worker> own;
  try {
    own = start(conn);
    take(*own);
  } catch (...) {
    next = count;
    if (has_round) shares.end_round();
    throw;
  }
  if (has_round) shares.end_round();
  for (size_t k = 0; k < count; ++k) {
    if (!is_done[k]) (*own)(k);
  }
}

void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t count,
              const std::function<void(store::sqlite::Connection&, size_t)>& job) {
  run_jobs(conn, shares, static_cast<size_t>(std::max(1, shares.query().threads)), count,
           [&job](store::sqlite::Connection& on) -> Worker { return [&job, &on](size_t k) { job(on, k); }; });
}

void spread_on(Shares& shares, size_t count, size_t threads, const std::function<void(size_t)>& work) {
  platform::Turns turns(count, 1);
  const std::function<void(size_t)> take = [&turns, &work](size_t) { turns.take(work); };
  const size_t helpers = std::min(std::max<size_t>(threads, 1) - 1, count - std::min<size_t>(count, 1));
  shares.begin_round(take, helpers, Then::keep);
  take(0);
  shares.end_round();
  turns.rethrow_failure();
}

}  // namespace core::search
