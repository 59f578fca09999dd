/*
 * Turns bytes into code points and back, and does code point arithmetic on UTF-8 and WTF-8 text
 * held as bytes. A single validating step, `scan`, underlies both sides: the strict decoders run
 * it without surrogates and report or replace faults, while the position functions run it with
 * surrogates allowed and read a byte that fits no sequence as one code point. `valid_prefix` finds
 * the clean stretches, so decoding copies them whole and looks closely only at the faults between.
 * `StreamDecoder` alone keeps state between calls: the bytes of a cut sequence and the stream
 * position they start at.
 */
#include "base/text_utf8.hpp"

#include <cstdio>
#include <cstring>

namespace base::text {

namespace {

using Byte = unsigned char;

// True when the 8 bytes at p are all ASCII.
bool is_ascii_word(const Byte* p) {
  // Needs 8 readable bytes at p. memcpy makes the load valid at any alignment, and since the mask
  // tests the top bit of every byte, the machine's byte order does not matter.
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// One step of a decoder at p < end. `ok` false means bytes [p, p + size) are one fault.
struct Scan {
  // On a fault `value` is 0. On success `fault` is merely value-initialised and means nothing, so
  // test `ok` first unless a fault is already certain.
  char32_t value;
  std::uint32_t size;
  bool ok;
  DecodeFault fault;
};

constexpr Scan fault(std::uint32_t size, DecodeFault why) { return {0, size, false, why}; }

// Python's UTF-8 decoder, byte for byte: the second byte's range depends on the lead (E0 A0..BF,
// ED 80..9F, F0 90..BF, F4 80..8F) so overlong forms, surrogates and values above U+10FFFF fail
// at the second byte, which is what makes one U+FFFD cover a maximal subpart. With
// `allow_surrogates` ED takes A0..BF too (WTF-8).
template <bool allow_surrogates>
Scan scan(const Byte* p, const Byte* end) {
  const Byte b0 = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (b0 < 0x80) return {b0, 1, true, {}};
  // 80..BF can only continue a sequence, and C0 and C1 could only lead overlong forms of ASCII.
  if (b0 < 0xC2) return fault(1, DecodeFault::invalid_start_byte);
  if (b0 < 0xE0) {
    if (left < 2) return fault(1, DecodeFault::unexpected_end_of_data);
    if (!is_continuation_byte(p[1])) return fault(1, DecodeFault::invalid_continuation_byte);
    // C3 A9 gives 0x03 << 6 = 0xC0, or 0x29, which is U+00E9.
    return {(char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F), 2, true, {}};
  }
  if (b0 < 0xF0) {
    const Byte low = b0 == 0xE0 ? 0xA0 : 0x80;
    const Byte high = (b0 == 0xED && !allow_surrogates) ? 0x9F : 0xBF;
    // Each length test stands just before the byte it guards, so the fault covers only the bytes
    // that fitted. E2 82 at the end is one cut sequence of size 2, while E2 41 is a fault of size
    // 1 and 41 is then read again as "A".
    if (left < 2) return fault(1, DecodeFault::unexpected_end_of_data);
    if (p[1] < low || p[1] > high) return fault(1, DecodeFault::invalid_continuation_byte);
    if (left < 3) return fault(2, DecodeFault::unexpected_end_of_data);
    if (!is_continuation_byte(p[2])) return fault(2, DecodeFault::invalid_continuation_byte);
    return {(char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F), 3, true, {}};
  }
  if (b0 < 0xF5) {
    const Byte low = b0 == 0xF0 ? 0x90 : 0x80;
    // F4 90 would already start at 0x110000, past the last code point.
    const Byte high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left < 2) return fault(1, DecodeFault::unexpected_end_of_data);
    if (p[1] < low || p[1] > high) return fault(1, DecodeFault::invalid_continuation_byte);
    if (left < 3) return fault(2, DecodeFault::unexpected_end_of_data);
    if (!is_continuation_byte(p[2])) return fault(2, DecodeFault::invalid_continuation_byte);
    if (left < 4) return fault(3, DecodeFault::unexpected_end_of_data);
    if (!is_continuation_byte(p[3])) return fault(3, DecodeFault::invalid_continuation_byte);
    // F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = U+1F600.
    return {(char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F),
            4,
            true,
            {}};
  }
  return fault(1, DecodeFault::invalid_start_byte);
}

// Length of the longest prefix of p[0, n) made of whole valid UTF-8 sequences.
std::size_t valid_prefix(const Byte* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      // Stepping over one ASCII byte before trying whole words means a word test is made only
      // where an ASCII run has begun; the bound keeps the 8-byte load inside the input.
      ++i;
      while (i + 8 <= n && is_ascii_word(p + i)) i += 8;
      continue;
    }
    const Scan s = scan<false>(p + i, p + n);
    // The index returned is the start of the failing sequence, never its middle. Encoded
    // surrogates (ED A0..BF) stop the prefix too.
    if (!s.ok) return i;
    i += s.size;
  }
  return n;
}

// Appends the decoded form of p[0, n) to `out` as UTF-8 and returns the bytes consumed: all of
// them, except that without `is_final` a sequence cut off by the end stays for the caller to
// join with the next chunk. `base` is the stream position of p[0], for error messages.
std::size_t decode_append(std::string& out, const Byte* p, std::size_t n, Errors errors, bool is_final,
                          std::uint64_t base) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t good = valid_prefix(p + i, n - i);
    out.append(reinterpret_cast<const char*>(p + i), good);
    i += good;
    if (i == n) return n;
    // `valid_prefix` stopped here before the end, so this scan is bound to fail and `fault` can be
    // read without testing `ok`.
    const Scan s = scan<false>(p + i, p + n);
    // A truncated sequence always runs to the end of the input.
    if (s.fault == DecodeFault::unexpected_end_of_data && !is_final) return i;
    if (errors == Errors::strict) {
      const auto start = static_cast<std::size_t>(base + i);
      throw DecodeError(start, start + s.size, p[i], s.fault);
    }
    if (errors == Errors::replace) out.append(REPLACEMENT_CHARACTER);
    // A mode that is neither strict nor replace appends nothing, so the faulty bytes vanish. The
    // size is at least 1, which guarantees progress.
    i += s.size;
  }
}

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

std::string_view fault_words(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::invalid_start_byte: return "invalid start byte";
    case DecodeFault::invalid_continuation_byte: return "invalid continuation byte";
    case DecodeFault::unexpected_end_of_data: return "unexpected end of data";
  }
  return "";
}

std::string decode_message(std::size_t start, std::size_t end, unsigned char first_byte, DecodeFault fault) {
  char head[96];
  // `end` is exclusive but the message shows an inclusive range: start 5 and end 7 print as "5-6".
  // The buffer holds the longer wording even with two 20-digit positions.
  if (end == start + 1) {
    std::snprintf(head, sizeof head, "'utf-8' codec can't decode byte 0x%02x in position %zu: ", first_byte, start);
  } else {
    std::snprintf(head, sizeof head, "'utf-8' codec can't decode bytes in position %zu-%zu: ", start, end - 1);
  }
  return std::string(head).append(fault_words(fault));
}

// Positions here count code points of the input, not bytes. `first` is shown only when the run is
// a single surrogate.
std::string encode_message(std::size_t start, std::size_t end, char32_t first) {
  char text[128];
  if (end == start + 1) {
    std::snprintf(text, sizeof text,
                  "'utf-8' codec can't encode character '\\u%04x' in position %zu: surrogates not "
                  "allowed",
                  static_cast<unsigned>(first), start);
  } else {
    std::snprintf(text, sizeof text,
                  "'utf-8' codec can't encode characters in position %zu-%zu: surrogates not "
                  "allowed",
                  start, end - 1);
  }
  return text;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Does no checking: a surrogate comes out as three bytes (WTF-8), and callers must rule out values
// above U+10FFFF. U+20AC gives E0 | 2, 80 | 02, 80 | 2C, that is E2 82 AC.
void append_unchecked(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

void check_range(char32_t c) {
  if (c > 0x10FFFF) throw std::invalid_argument("code point above U+10FFFF");
}

// The code unit of `width` bytes at `at`.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, std::size_t width, ByteOrder order) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The most significant byte is taken first in either order: little-endian 3D D8 reads D8, then
    // 3D, giving 0xD83D. The caller ensures that the whole unit lies inside `bytes`.
    const std::size_t from = at + (order == ByteOrder::big_endian ? i : width - 1 - i);
    value = (value << 8) | static_cast<unsigned char>(bytes[from]);
  }
  return value;
}

// UTF-16 (width 2) or UTF-32 (width 4) as WTF-8: a surrogate that pairs with the next unit
// joins it, any other is kept as it is; a cut unit or a value past U+10FFFF is no text.
std::optional<std::string> decode_wide(std::string_view bytes, std::size_t width, ByteOrder order) {
  if (bytes.size() % width != 0) return std::nullopt;
  std::u32string code_points;
  code_points.reserve(bytes.size() / width);
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    std::uint32_t c = unit_at(bytes, at, width, order);
    // Only UTF-16 joins pairs; in UTF-32 two surrogate values stay two code points. The size is a
    // multiple of 2 by now, so one byte beyond this unit means a whole unit follows.
    if (width == 2 && c >= 0xD800 && c < 0xDC00 && at + 2 < bytes.size()) {
      const std::uint32_t low = unit_at(bytes, at + 2, 2, order);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step below, with the
        // loop's own, passes both units.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // Only UTF-32 can get here with such a value, since the largest UTF-16 pair is exactly
    // U+10FFFF. Returning now also keeps `encode_wtf8` from throwing.
    if (c > 0x10FFFF) return std::nullopt;
    code_points.push_back(static_cast<char32_t>(c));
  }
  return encode_wtf8(code_points);
}

}  // namespace

DecodeError::DecodeError(std::size_t start, std::size_t end, unsigned char first_byte, DecodeFault fault)
    : std::runtime_error(decode_message(start, end, first_byte, fault)), m_start(start), m_end(end), m_fault(fault) {}

EncodeError::EncodeError(std::size_t start, std::size_t end, char32_t first)
    : std::runtime_error(encode_message(start, end, first)), m_start(start), m_end(end) {}

std::u32string decode_code_points(std::string_view bytes, Errors errors) {
  const Byte* p = bytes_of(bytes);
  const Byte* end = p + bytes.size();
  std::u32string out;
  // Every code point or replacement uses up at least one byte, so this capacity is never exceeded.
  out.reserve(bytes.size());
  for (const Byte* at = p; at < end;) {
    if (*at < 0x80) {
      out.push_back(*at++);
      continue;
    }
    // Surrogates are refused here: with Errors::replace, ED A0 80 becomes three U+FFFD, because ED
    // fails at its second byte and A0 and 80 are then invalid start bytes.
    const Scan s = scan<false>(at, end);
    if (s.ok) {
      out.push_back(s.value);
    } else if (errors == Errors::strict) {
      const auto start = static_cast<std::size_t>(at - p);
      throw DecodeError(start, start + s.size, *at, s.fault);
    } else if (errors == Errors::replace) {
      out.push_back(U'\uFFFD');
    }
    at += s.size;
  }
  return out;
}

std::string decode_utf8(std::string_view bytes, Errors errors) {
  const Byte* p = bytes_of(bytes);
  const std::size_t good = valid_prefix(p, bytes.size());
  if (good == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.data(), good);
  // Passing `good` as the base makes error positions count from the start of `bytes`, not from the
  // first fault. The input is complete, so a cut sequence at the end is a fault.
  decode_append(out, p + good, bytes.size() - good, errors, true, good);
  return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  return valid_prefix(bytes_of(bytes), bytes.size()) == bytes.size();
}

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept { return valid_prefix(bytes_of(bytes), bytes.size()); }

std::string StreamDecoder::feed(std::string_view chunk) {
  // Declared outside the branch because `data` may view it until the function returns.
  std::string joined;
  std::string_view data = chunk;
  if (!m_pending.empty()) {
    // Rare (a read ended inside a sequence), so joining by copy keeps the decoder simple.
    joined.reserve(m_pending.size() + chunk.size());
    joined.append(m_pending).append(chunk);
    data = joined;
  }
  std::string out;
  out.reserve(data.size());
  // `m_consumed` leaves out the pending bytes, so it is the stream position of data[0] whether or
  // not they were joined. If strict mode throws here, neither member has changed.
  const std::size_t used = decode_append(out, bytes_of(data), data.size(), m_errors, false, m_consumed);
  m_consumed += used;
  // At most three bytes, the start of one sequence. With E2 82 fed first and AC next, the first
  // call returns nothing and the second returns "€".
  m_pending.assign(data.substr(used));
  return out;
}

std::string StreamDecoder::finish() {
  std::string out;
  // Whatever is pending is one cut sequence: strict throws for it, replace gives a single U+FFFD.
  const std::size_t used = decode_append(out, bytes_of(m_pending), m_pending.size(), m_errors, true, m_consumed);
  m_consumed += used;
  m_pending.clear();
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    // A high surrogate followed by a low one is an error too, not a pair to join. The whole run is
    // reported at once: for a, D800, DC00, b the error spans 1 to 3, shown as "1-2".
    if (is_surrogate(c)) {
      std::size_t end = i + 1;
      while (end < code_points.size() && is_surrogate(code_points[end])) ++end;
      throw EncodeError(i, end, c);
    }
    check_range(c);
    append_unchecked(out, c);
  }
  return out;
}

// Does not join pairs: D83D DE00 would become two three-byte sequences, which is why `decode_wide`
// joins them beforehand.
std::string encode_wtf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) {
    check_range(c);
    append_unchecked(out, c);
  }
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order) {
  return decode_wide(bytes, 2, order);
}

std::optional<std::string> decode_utf32(std::string_view bytes, ByteOrder order) {
  return decode_wide(bytes, 4, order);
}

// Unlike the encoders above, never rejects a value: one past U+10FFFF is written as U+FFFD, and a
// surrogate is written as WTF-8.
void append_code_point(std::string& out, char32_t c) { append_unchecked(out, c > 0x10FFFF ? U'\uFFFD' : c); }

bool has_lone_surrogate(std::string_view text) noexcept {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    // The search length stops two bytes short of the end, so a hit always has two bytes after it
    // to test. The loop condition keeps that length from wrapping below zero.
    const void* hit = std::memchr(p + i, 0xED, n - 2 - i);
    if (hit == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const Byte*>(hit) - p);
    // ED also leads ordinary code points up to U+D7FF (ED 9F BF); only a second byte from A0 up
    // makes a surrogate.
    if (p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF && is_continuation_byte(p[i + 2])) return true;
  }
  return false;
}

std::string replace_lone_surrogates(std::string_view text, std::string_view replacement) {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  std::size_t i = valid_prefix(p, n);
  if (i == n) return std::string(text);
  std::string out;
  out.reserve(n + 16);
  out.append(text.data(), i);
  while (i < n) {
    const std::size_t good = valid_prefix(p + i, n - i);
    out.append(text.data() + i, good);
    i += good;
    if (i == n) break;
    const Scan wtf = scan<true>(p + i, p + n);
    if (wtf.ok) {  // valid only as WTF-8: an encoded surrogate
      out.append(replacement);
      i += wtf.size;
    } else {
      out.append(REPLACEMENT_CHARACTER);
      // The size comes from the strict scan because the two can differ: for ED A0 at the end the
      // WTF-8 scan sees one cut sequence of 2 bytes, the strict one a fault of 1. This gives as
      // many U+FFFD as `decode_utf8` does.
      i += scan<false>(p + i, p + n).size;
    }
  }
  return out;
}

CodePoint code_point_at(std::string_view text, std::size_t pos) noexcept {
  // `pos` must be less than the text's size, as the byte there is read at once.
  const Byte* p = bytes_of(text) + pos;
  if (*p < 0x80) return {*p, 1};
  const Scan s = scan<true>(p, bytes_of(text) + text.size());
  if (s.ok) return {s.value, s.size};
  // Byte FF becomes U+DCFF with size 1, whereas an encoded U+DCFF has size 3, so the size tells
  // them apart. Each byte of a cut sequence counts singly, even where the decoder reports one
  // fault.
  return {0xDC00 + char32_t(*p), 1};
}

CodePoint code_point_before(std::string_view text, std::size_t end) noexcept {
  const Byte* p = bytes_of(text);
  // `end` must be at least 1.
  const Byte last = p[end - 1];
  if (last < 0x80) return {last, 1};
  // Find the nearest byte that is no continuation; the sequence read from it must end exactly
  // here, else the last byte is a stray one (the same split a forward reading makes).
  for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
    if (is_continuation_byte(p[end - back])) continue;
    const CodePoint cp = code_point_at(text, end - back);
    // In C3 A9 A9 the last byte leads back to C3, whose sequence is 2 bytes long, not 3, so that
    // byte is stray. The same happens when `end` falls inside a sequence.
    if (cp.size_bytes == back) return cp;
    break;
  }
  return {0xDC00 + char32_t(last), 1};
}

std::size_t length(std::string_view text) noexcept {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      ++count;
      while (i + 8 <= n && is_ascii_word(p + i)) {
        i += 8;
        count += 8;
      }
      continue;
    }
    i += code_point_at(text, i).size_bytes;
    ++count;
  }
  return count;
}

std::size_t byte_offset(std::string_view text, std::size_t code_points) noexcept {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (code_points > 0 && i < n) {
    if (p[i] < 0x80) {
      ++i;
      --code_points;
      // Words are skipped only while at least 8 code points are still wanted, so the count cannot
      // run below zero. A text with too few code points yields its full size.
      while (code_points >= 8 && i + 8 <= n && is_ascii_word(p + i)) {
        i += 8;
        code_points -= 8;
      }
      continue;
    }
    i += code_point_at(text, i).size_bytes;
    --code_points;
  }
  return i;
}

std::size_t code_point_offset(std::string_view text, std::size_t offset) noexcept {
  if (offset > text.size()) offset = text.size();
  const Byte* p = bytes_of(text);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < offset) {
    if (p[i] < 0x80) {
      ++i;
      ++count;
      // Bounded by `offset` rather than the text's size, so a word never carries the count past
      // the position asked for.
      while (i + 8 <= offset && is_ascii_word(p + i)) {
        i += 8;
        count += 8;
      }
      continue;
    }
    i += code_point_at(text, i).size_bytes;
    // An offset inside a sequence does not count that code point: offset 2 in E2 82 AC gives 0.
    if (i > offset) break;
    ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t n) noexcept {
  return text.substr(0, byte_offset(text, n));
}

std::string_view slice(std::string_view text, std::ptrdiff_t start, std::optional<std::ptrdiff_t> stop) noexcept {
  // Counting the whole text is needed only to resolve a negative bound; other slices skip that
  // pass.
  if (start < 0 || (stop && *stop < 0)) {
    const auto size = static_cast<std::ptrdiff_t>(length(text));
    auto clamp = [size](std::ptrdiff_t at) {
      if (at < 0) at += size;
      return at < 0 ? 0 : (at > size ? size : at);
    };
    // For "héllo" with -3 and -1 the size is 5, so start becomes 2 and stop 4, giving "ll". A
    // bound still negative after adding the size becomes 0.
    start = clamp(start);
    stop = clamp(stop.value_or(size));
  }
  const std::size_t from = byte_offset(text, static_cast<std::size_t>(start));
  if (!stop) return text.substr(from);
  // Must come before the cast below, where a negative difference would turn into a huge count.
  if (*stop <= start) return {};
  const std::string_view rest = text.substr(from);
  // Counting goes on from `from`, so the part before the slice is not walked a second time.
  return rest.substr(0, byte_offset(rest, static_cast<std::size_t>(*stop - start)));
}

}  // namespace base::text
