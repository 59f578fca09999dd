// What a parsed document costs in memory: a maps file of tiny values may be 32 MiB, and its
// reader must stay within a small multiple of that. Heap use is counted by this test binary's
// own operator new, at its peak during the parse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "base/json_reader.hpp"

namespace {

// Live and peak bytes of the blocks allocated while counting is on. Each block carries its size
// in a header of 16 bytes, so that every delete can take it off.
std::atomic<bool> g_is_counting = false;
std::atomic<std::size_t> g_live_bytes = 0;
std::atomic<std::size_t> g_peak_bytes = 0;
constexpr std::size_t HEADER = 16;

void* counted_new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (block == nullptr) throw std::bad_alloc();
  const bool is_counted = g_is_counting.load(std::memory_order_relaxed);
  *reinterpret_cast<std::size_t*>(block) = is_counted ? size : 0;
  if (is_counted) {
    const std::size_t live = g_live_bytes.fetch_add(size) + size;
    std::size_t peak = g_peak_bytes.load();
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
    }
  }
  return block + HEADER;
}

void counted_delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - HEADER;
  g_live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

// The peak of heap bytes that parsing `text` held, the result included.
std::size_t peak_of_parse(const std::string& text) {
  g_live_bytes = 0;
  g_peak_bytes = 0;
  g_is_counting = true;
  {
    const base::json::Value parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.is_array() || parsed.is_object());
  }
  g_is_counting = false;
  return g_peak_bytes.load();
}

std::string repeated(const std::string& element, std::size_t size) {
  std::string text = "[";
  while (text.size() + element.size() + 2 < size) text += element + ",";
  return text + element + "]";
}

// Documents of 1 MiB made of the smallest values of each kind: the parse's heap stays within
// 28 bytes per byte of text (a 40-byte value with a second copy on the reader's stacks took
// about 60 for the integers).
TEST(JsonMemory, TinyValuesCostASmallMultipleOfTheirText) {
  const std::size_t size = 1u << 20;
  for (const std::string element : {"0", "null", "{}", "[]", "\"\"", "\"a\"", "{\"a\":0}", "[0]"}) {
    SCOPED_TRACE(element);
    const std::string text = repeated(element, size);
    const std::size_t peak = peak_of_parse(text);
    EXPECT_LE(peak, 28 * text.size()) << static_cast<double>(peak) / static_cast<double>(text.size());
  }
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* pointer) noexcept { counted_delete(pointer); }
void operator delete[](void* pointer) noexcept { counted_delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_delete(pointer); }
// The standard library's temporary buffers come through these; they must use the same header.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { counted_delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { counted_delete(pointer); }
