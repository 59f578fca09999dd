#include "platform/thread_heap.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sys.hpp"

namespace platform {
namespace {

// glibc maps each allocation above its mmap threshold on its own, and starts the threshold
// at 128 KB, raising it as large mapped blocks are freed; a block meant to grow the heap must
// stay below it. Fixing the threshold at THREAD_HEAP_MOST_BYTES makes that sure; the trim
// threshold is set to twice that, as glibc's own raising would, so that a heap is not given
// back a few pages at a time between a query's phases only to grow again. Both hold for the
// whole process from the first call on, and within the range glibc would move them to itself.
bool is_tuned() {
  static const bool tuned = sys::mallopt(M_MMAP_THRESHOLD, static_cast<int>(THREAD_HEAP_MOST_BYTES)) == 1 &&
                            sys::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * THREAD_HEAP_MOST_BYTES)) == 1;
  return tuned;
}

}  // namespace

bool ready_thread_heap(std::size_t size_bytes) noexcept {
  if (!is_tuned()) return false;
  // The block comes from the top of the thread's heap, which grows by its size in one call;
  // freed, it joins the top again, under the trim threshold, and the room stays for the small
  // allocations to come. Only the block's header and the top's are written.
  const std::size_t block_bytes = std::min(size_bytes, THREAD_HEAP_MOST_BYTES - 4096);
  void* volatile block = std::malloc(block_bytes);
  std::free(block);
  return true;
}

}  // namespace platform
