#include "platform/spread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Piece {
  std::size_t count;
  std::size_t threads;
  std::size_t per_take;
};

// Pieces of every shape, one after the other: none, one item, more threads than items, one
// thread alone, takes that do not divide the count, and fewer threads after more.
const Piece PIECES[] = {
    {0, 4, 1}, {1, 4, 1}, {5, 8, 1}, {100, 1, 7}, {100, 8, 1}, {1000, 3, 32}, {50, 2, 1}, {777, 8, 5}, {3, 0, 1},
};

// What one piece did: how often each item was worked on, and on which threads.
struct Done {
  std::vector<std::atomic<int>> times;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  explicit Done(std::size_t count) : times(count) {}
  void work(std::size_t i) {
    ++times.at(i);
    const std::lock_guard<std::mutex> hold(mutex);
    threads.insert(std::this_thread::get_id());
  }
};

void expect_each_item_once(const Done& done) {
  for (std::size_t i = 0; i < done.times.size(); ++i) EXPECT_EQ(done.times[i].load(), 1) << "item " << i;
}

std::string shown(const Piece& piece) {
  return std::to_string(piece.count) + " items, " + std::to_string(piece.threads) + " threads, " +
         std::to_string(piece.per_take) + " per take";
}

TEST(Spread, WorksOnEachItemOnceOnAtMostTheThreadsAskedFor) {
  for (const Piece& piece : PIECES) {
    SCOPED_TRACE(shown(piece));
    Done done(piece.count);
    platform::spread(piece.count, piece.threads, piece.per_take, [&](std::size_t i) { done.work(i); });
    expect_each_item_once(done);
    EXPECT_LE(done.threads.size(), std::max<std::size_t>(piece.threads, 1));
  }
}

TEST(Spread, AFailedItemIsToldAndTheNextPieceRunsWhole) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> worked{0};
    EXPECT_THROW(platform::spread(200, threads, 1,
                                  [&](std::size_t i) {
                                    ++worked;
                                    if (i == 17) throw std::runtime_error("item 17");
                                  }),
                 std::runtime_error);
    EXPECT_LE(worked.load(), 200);
    Done done(200);
    platform::spread(200, threads, 1, [&](std::size_t i) { done.work(i); });
    expect_each_item_once(done);
  }
}

}  // namespace
