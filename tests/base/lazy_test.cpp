#include "base/lazy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

std::atomic<int> made{0};
std::atomic<int> failures_left{0};

std::string make_table() {
  if (failures_left.fetch_sub(1) > 0) throw std::runtime_error("not yet");
  ++made;
  return "table";
}

TEST(Lazy, MadeOnceOnFirstUseByAnyNumberOfThreads) {
  made = 0;
  failures_left = 0;
  static constinit const Lazy<std::string> table(make_table);
  EXPECT_EQ(made, 0);  // nothing is made before a use
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(*table, "table"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(table->size(), 5u);
}

TEST(Lazy, AFailedMakingIsTriedAgainAtTheNextUse) {
  made = 0;
  failures_left = 1;
  static constinit const Lazy<std::string> table(make_table);
  EXPECT_THROW((void)table.get(), std::runtime_error);
  EXPECT_EQ(table.get(), "table");
  EXPECT_EQ(made, 1);
}

std::atomic<int> destroyed{0};

struct Counted {
  Counted() = default;
  Counted(const Counted&) = default;
  ~Counted() { ++destroyed; }
};

Counted make_counted() { return {}; }

// The process ends without tearing the value down, and a Lazy that goes away leaves its value
// alone as well: nothing is destroyed, not even at exit.
TEST(Lazy, TheValueIsNeverDestroyed) {
  {
    const Lazy<Counted> counted(make_counted);
    (void)counted.get();
    destroyed = 0;
  }
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
}  // namespace base
