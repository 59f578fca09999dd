// platform/spread.hpp
//
// One piece of work spread over a few threads: the items below a count are taken in turns by
// the calling thread and up to a given number of helpers, started for that piece alone or
// kept in a Crew for several pieces in a row.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// The threads worth starting for `count` items, one for each `per_thread` of them, the
// calling thread among them: at least 1, at most `most` and the machine's cores.
inline std::size_t threads_for(std::size_t count, std::size_t per_thread, std::size_t most) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({most, cores, count / std::max<std::size_t>(1, per_thread) + 1}));
}

// The body that spread and Crew::spread share: `run_helpers(helpers, take)` has `take` run on
// up to `helpers` threads beside the calling one, calls it on the calling one and returns once
// every run has ended.
template <class Work, class RunHelpers>
void spread_with(std::size_t count, std::size_t threads, std::size_t per_take, const Work& work,
                 const RunHelpers& run_helpers) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto take = [&] {
    try {
      for (;;) {
        const std::size_t first = next.fetch_add(per_take);
        if (first >= count) return;
        const std::size_t end = std::min(count, first + per_take);
        for (std::size_t i = first; i < end; ++i) work(i);
      }
    } catch (...) {
      next = count;
      const std::lock_guard<std::mutex> hold(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  run_helpers(threads > 0 ? threads - 1 : 0, std::function<void()>(take));
  if (failure) std::rethrow_exception(failure);
}

// Runs work(i) for each i below `count` on `threads` threads, the calling one among them; a
// thread takes the next `per_take` items until none is left. A helper that cannot be started
// leaves its share to the others. The first exception a work throws is rethrown here once
// every thread is done (the other threads stop taking items).
template <class Work>
void spread(std::size_t count, std::size_t threads, std::size_t per_take, const Work& work) {
  spread_with(count, threads, per_take, work, [](std::size_t count_of_helpers, const std::function<void()>& take) {
    std::vector<std::thread> helpers;
    helpers.reserve(count_of_helpers);
    for (std::size_t i = 0; i < count_of_helpers; ++i) {
      try {
        helpers.emplace_back(take);
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer do the same work
      }
    }
    take();
    for (std::thread& helper : helpers) helper.join();
  });
}

// Helper threads kept for several pieces of work in a row, so that each piece does not pay
// for starting and ending threads of its own: a walk lists a tree one depth after the other,
// and starting and joining seven threads cost about as much as listing a few folders. Helpers
// are started as a piece first needs them and end with the crew. One piece at a time: a crew
// is used by one thread.
class Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_is_ending = true;
    }
    m_has_piece.notify_all();
    for (std::thread& helper : m_helpers) helper.join();
  }

  // As platform::spread, with this crew's helpers.
  template <class Work>
  void spread(std::size_t count, std::size_t threads, std::size_t per_take, const Work& work) {
    spread_with(count, threads, per_take, work,
                [this](std::size_t helpers, const std::function<void()>& take) { run(helpers, take); });
  }

 private:
  void run(std::size_t helpers, const std::function<void()>& take) {
    while (m_helpers.size() < helpers) {
      try {
        // A helper started now waits for the next piece: it has seen every one before it.
        m_helpers.emplace_back([this, at = m_helpers.size(), seen = m_pieces] { help(at, seen); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer do the same work
      }
    }
    helpers = std::min(helpers, m_helpers.size());
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_take = &take;
      m_taking_part = helpers;
      m_at_work = helpers;
      ++m_pieces;
    }
    m_has_piece.notify_all();
    take();
    std::unique_lock<std::mutex> hold(m_mutex);
    m_piece_done.wait(hold, [this] { return m_at_work == 0; });
    m_take = nullptr;
  }

  // Helper `at`'s life: each piece it takes part in (the first m_taking_part helpers do), until
  // the crew ends. `seen` counts the pieces it has seen.
  void help(std::size_t at, std::size_t seen) {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_has_piece.wait(hold, [&] { return m_is_ending || m_pieces != seen; });
      if (m_is_ending) return;
      seen = m_pieces;
      if (at >= m_taking_part) continue;
      const std::function<void()>* take = m_take;
      hold.unlock();
      (*take)();
      hold.lock();
      if (--m_at_work == 0) m_piece_done.notify_one();
    }
  }

  std::vector<std::thread> m_helpers;
  std::mutex m_mutex;
  std::condition_variable m_has_piece;
  std::condition_variable m_piece_done;
  const std::function<void()>* m_take = nullptr;  // the piece's work, while one is under way
  std::size_t m_pieces = 0;                       // pieces begun so far
  std::size_t m_taking_part = 0;                  // helpers of the current piece
  std::size_t m_at_work = 0;                      // of them, the ones not done yet
  bool m_is_ending = false;
};

}  // namespace platform
