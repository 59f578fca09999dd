// platform/spread.hpp
//
// One piece of work spread over a few threads: the items below a count are taken in turns by
// the calling thread and up to a given number of helpers. The turns alone serve a caller that
// keeps helper threads of its own.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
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

// The items below `count`, taken in turns by any number of threads: each take() has its thread
// do work(i) for the next `per_take` items until none is left. The first exception a work
// throws is kept (the other threads then stop taking items) for rethrow_failure().
class Turns {
 public:
  Turns(std::size_t count, std::size_t per_take) : m_count(count), m_per_take(per_take) {}
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  template <class Work>
  void take(const Work& work) {
    try {
      for (;;) {
        const std::size_t first = m_next.fetch_add(m_per_take);
        if (first >= m_count) return;
        const std::size_t end = std::min(m_count, first + m_per_take);
        for (std::size_t i = first; i < end; ++i) work(i);
      }
    } catch (...) {
      m_next = m_count;
      const std::lock_guard<std::mutex> hold(m_failure_mutex);
      if (!m_failure) m_failure = std::current_exception();
    }
  }

  // Rethrows the first exception a work threw, if any; called once every thread is done.
  void rethrow_failure() const {
    if (m_failure) std::rethrow_exception(m_failure);
  }

 private:
  const std::size_t m_count;
  const std::size_t m_per_take;
  std::atomic<std::size_t> m_next{0};
  std::mutex m_failure_mutex;
  std::exception_ptr m_failure;
};

// Runs work(i) for each i below `count` on `threads` threads, the calling one among them; a
// thread takes the next `per_take` items until none is left. A helper that cannot be started
// leaves its share to the others. The first exception a work throws is rethrown here once
// every thread is done (the other threads stop taking items).
template <class Work>
void spread(std::size_t count, std::size_t threads, std::size_t per_take, const Work& work) {
  Turns turns(count, per_take);
  const auto take = [&turns, &work] { turns.take(work); };
  std::vector<std::thread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(take);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer do the same work
    }
  }
  take();
  for (std::thread& helper : helpers) helper.join();
  turns.rethrow_failure();
}

}  // namespace platform
