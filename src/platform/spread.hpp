// platform/spread.hpp
//
// One piece of work spread over a few threads: the items below a count are taken in turns by
// the calling thread and up to a given number of helpers.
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

// Runs work(i) for each i below `count` on `threads` threads, the calling one among them; a
// thread takes the next `per_take` items until none is left. A helper that cannot be started
// leaves its share to the others. The first exception a work throws is rethrown here once
// every thread is done (the other threads stop taking items).
template <class Work>
void spread(std::size_t count, std::size_t threads, std::size_t per_take, const Work& work) {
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
  if (failure) std::rethrow_exception(failure);
}

}  // namespace platform
