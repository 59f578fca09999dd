// platform/thread_heap.hpp
//
// Readies the allocator's heap of the calling thread for a burst of small allocations. glibc
// gives each thread an arena of its own and grows its heap by just what each allocation needs,
// a page or two at a time, each growth an mprotect that takes the process's memory-map lock
// for writing, so that every other thread's page fault waits meanwhile; a query's dozen
// threads would make over a thousand of them. Growing the heap once at the thread's start
// makes that one call. The pages are only made writable, not touched: they cost no resident
// memory until they are used.
#pragma once
#include <cstddef>

namespace platform {

// The most ready_thread_heap grows a heap by, in bytes: allocations of this size or more
// are mapped on their own, as the allocator does for large ones anyway.
inline constexpr std::size_t THREAD_HEAP_MOST_BYTES = std::size_t{4} << 20;

// Has the calling thread's heap grown by `size_bytes` (at most THREAD_HEAP_MOST_BYTES) at once,
// if it has not that room already, and kept so once freed. Returns whether the allocator
// could be so tuned (false, and nothing done, under an allocator that cannot: the sanitizers'
// own, say). Harmless on any thread, any number of times. Throws nothing.
bool ready_thread_heap(std::size_t size_bytes) noexcept;

}  // namespace platform
