#include "base/find_bytes.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

size_t find_bytes(std::string_view text, std::string_view needle, size_t from) noexcept {
  const size_t size = needle.size();
  if (from > text.size() || text.size() - from < size) return std::string_view::npos;
  if (size == 0) return from;
  const size_t end = text.size() - size + 1;  // the places the needle may begin at lie before it
  const char* const bytes = text.data();
  size_t at = from;
#if defined(__SSE2__)
  // 16 places at a time are tested for the needle's first and last bytes, and the bytes
  // between are compared only where both agree. memmem steps through pairs of bytes one place
  // at a time: over lines of terms this goes two to three times as fast.
  if (size >= 3) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; at + 16 <= end; at += 16) {
      const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + size - 1));
      auto both = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(firsts, first), _mm_cmpeq_epi8(lasts, last))));
      for (; both != 0; both &= both - 1) {
        const size_t place = at + static_cast<size_t>(std::countr_zero(both));
        if (std::memcmp(bytes + place + 1, needle.data() + 1, size - 2) == 0) return place;
      }
    }
  }
#endif
  // The places left (fewer than 16, or all of them for a short needle).
  const void* const found = memmem(bytes + at, text.size() - at, needle.data(), size);
  return found == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(found) - bytes);
}

}  // namespace base
