#include "platform/thread_heap.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bytes the allocator holds in its heaps over all threads, the blocks it maps on their
// own left out.
std::size_t heap_bytes() { return mallinfo2().arena; }

constexpr std::size_t READIED_BYTES = std::size_t{1} << 20;
// Small allocations of about 800 KB in all, headers included: within the room readied.
constexpr std::size_t SMALL_BLOCKS = 3000;
constexpr std::size_t SMALL_BLOCK_BYTES = 256;

// What a thread saw of its heap around readying it: whether the allocator could be tuned, and
// the heap bytes once readied, once readied a second time, after the small allocations and
// after they were freed.
struct Seen {
  bool is_ready = false;
  bool is_ready_again = false;
  std::size_t readied = 0;
  std::size_t readied_again = 0;
  std::size_t after_small = 0;
  std::size_t after_free = 0;
};

Seen ready_and_fill() {
  Seen seen;
  seen.is_ready = platform::ready_thread_heap(READIED_BYTES);
  seen.readied = heap_bytes();
  seen.is_ready_again = platform::ready_thread_heap(READIED_BYTES);
  seen.readied_again = heap_bytes();
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(SMALL_BLOCKS);
  for (std::size_t i = 0; i < SMALL_BLOCKS; ++i) {
    blocks.push_back(std::make_unique<char[]>(SMALL_BLOCK_BYTES));
    blocks.back()[SMALL_BLOCK_BYTES - 1] = 'x';  // the room is there to be written
  }
  seen.after_small = heap_bytes();
  blocks.clear();
  seen.after_free = heap_bytes();
  return seen;
}

// On a thread that had no heap of its own yet and on one whose heap is in use, readying the
// heap a second time neither grows nor shrinks it, the small allocations after the readying
// find their room without growing it, and freeing them gives nothing back.
TEST(ThreadHeap, SmallAllocationsAfterReadyingDoNotGrowTheHeap) {
  struct Case {
    std::string name;
    bool is_fresh_thread;
  };
  const Case cases[] = {{"a fresh thread", true}, {"the test's own thread", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    if (c.is_fresh_thread) {
      std::thread([&seen] { seen = ready_and_fill(); }).join();
    } else {
      seen = ready_and_fill();
    }
    EXPECT_EQ(seen.is_ready_again, seen.is_ready);
    if (!seen.is_ready) continue;  // an allocator that cannot be tuned (a sanitizer's): nothing done
    EXPECT_EQ(seen.readied_again, seen.readied);
    EXPECT_EQ(seen.after_small, seen.readied);
    EXPECT_EQ(seen.after_free, seen.readied);
  }
}

// Sizes of nothing, of less than a page and of more than the most a heap is grown by are
// taken as well, on any thread, and tell the same as every other call.
TEST(ThreadHeap, AnySizeIsHarmless) {
  const bool is_ready = platform::ready_thread_heap(READIED_BYTES);
  const std::size_t sizes[] = {0, 1, 4095, platform::THREAD_HEAP_MOST_BYTES, 16 * platform::THREAD_HEAP_MOST_BYTES};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(platform::ready_thread_heap(size), is_ready);
    bool is_ready_there = !is_ready;
    std::thread([&] { is_ready_there = platform::ready_thread_heap(size); }).join();
    EXPECT_EQ(is_ready_there, is_ready);
  }
}

}  // namespace
