// base/text_utf8.hpp
//
// UTF-8 the way Python's codecs read and write it: decoding bytes in the three error modes the
// program uses (strict for the config and the id registry, replace for captured child output,
// ignore for journals and secrets.txt), a stream decoder for reads that split a sequence, WTF-8
// (UTF-8 that may also hold encoded lone surrogates ED A0 80..ED BF BF, which the JSON reader
// keeps from "\ud800" escapes), and counting and cutting texts by code points, the unit of every
// length, position and cut the program shows.
// Character properties and Python's str methods live in base/text.hpp.
//
// Reading texts that are already decoded: functions below that take "text" expect UTF-8 or WTF-8.
// Any other byte that is not part of a well-formed sequence counts as one code point of its own,
// U+DC80 + (byte - 0x80), as Python's errors="surrogateescape" would read it; functions that copy
// text copy such a byte unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base::text {

// How a decoder treats bytes that are not UTF-8, as Python's errors= argument.
enum class Errors {
  strict,   // throw DecodeError at the first fault
  replace,  // one U+FFFD per maximal invalid subpart (Unicode's "maximal subpart" practice)
  ignore,   // drop the invalid bytes
};

// Why a byte range is not UTF-8; the words are Python's.
enum class DecodeFault { invalid_start_byte, invalid_continuation_byte, unexpected_end_of_data };

// A strict decode met bytes [start, end) that are not UTF-8. what() is Python's str() of the
// UnicodeDecodeError, e.g. "'utf-8' codec can't decode byte 0xff in position 3: invalid start
// byte" or "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data".
// Positions are byte offsets from the start of the input (of the whole stream for StreamDecoder).
class DecodeError : public std::runtime_error {
 public:
  DecodeError(std::size_t start, std::size_t end, unsigned char first_byte, DecodeFault fault);
  std::size_t start() const noexcept { return m_start; }
  std::size_t end() const noexcept { return m_end; }
  DecodeFault fault() const noexcept { return m_fault; }

 private:
  std::size_t m_start;
  std::size_t m_end;
  DecodeFault m_fault;
};

// encode_utf8 met code points [start, end) that are surrogates. what() is Python's, e.g.
// "'utf-8' codec can't encode character '\ud800' in position 0: surrogates not allowed";
// positions count code points.
class EncodeError : public std::runtime_error {
 public:
  EncodeError(std::size_t start, std::size_t end, char32_t first);
  std::size_t start() const noexcept { return m_start; }
  std::size_t end() const noexcept { return m_end; }

 private:
  std::size_t m_start;
  std::size_t m_end;
};

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// ---- Decoding bytes ----

// bytes.decode("utf-8", errors) as code points. Throws DecodeError in strict mode.
std::u32string decode_code_points(std::string_view bytes, Errors errors);

// bytes.decode("utf-8", errors) re-encoded as UTF-8: the result is always valid UTF-8 (no
// surrogates). Valid input is copied in one pass. Throws DecodeError in strict mode.
std::string decode_utf8(std::string_view bytes, Errors errors);

// True when `bytes` is well-formed UTF-8: no encoded surrogates, nothing above U+10FFFF, no
// overlong forms, no truncated sequence.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The size of the longest prefix of `bytes` made of whole well-formed UTF-8 sequences (as
// is_valid_utf8 judges them): bytes.size() when all of it is, else the byte offset where the
// first fault starts, the position a strict decode names.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// Decodes a byte stream that arrives in chunks: the output equals decode_utf8 of all chunks
// joined, whatever the cut points. A sequence split across chunks is held back (at most 3 bytes)
// until the next feed() or finish(). In strict mode feed() and finish() throw DecodeError with
// positions counted from the start of the stream; the decoder is then spent.
class StreamDecoder {
 public:
  explicit StreamDecoder(Errors errors) : m_errors(errors) {}

  // Returns the UTF-8 text decoded so far from `chunk` (and bytes held from earlier chunks).
  std::string feed(std::string_view chunk);
  // Ends the stream: bytes still held form a truncated sequence, handled by the error mode.
  std::string finish();

 private:
  Errors m_errors;
  std::string m_pending;         // start of a sequence the last chunk cut off
  std::uint64_t m_consumed = 0;  // bytes of the stream before m_pending
};

// ---- Decoding UTF-16 and UTF-32 ----

enum class ByteOrder { big_endian, little_endian };

// UTF-16 bytes, two per code unit in `order`, as WTF-8: a high surrogate followed by a low one
// makes one code point, any other surrogate is kept as it is. No value when the bytes are no
// whole number of units.
std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order);

// UTF-32 bytes, four per code point in `order`, as WTF-8, surrogates kept as they are. No value
// when the bytes are no whole number of units or a unit is above U+10FFFF.
std::optional<std::string> decode_utf32(std::string_view bytes, ByteOrder order);

// ---- Encoding code points ----

// str.encode("utf-8"): throws EncodeError for surrogates (a run of them is one error, as in
// Python) and std::invalid_argument for values above U+10FFFF.
std::string encode_utf8(std::u32string_view code_points);

// The WTF-8 form: like encode_utf8, but a surrogate is written as its three-byte form
// (ED A0 80..ED BF BF), each one on its own, paired or not, as Python keeps them apart in a str.
// Throws std::invalid_argument for values above U+10FFFF.
std::string encode_wtf8(std::u32string_view code_points);

// Appends the UTF-8 (for surrogates WTF-8) form of `c`, which must be at most U+10FFFF;
// a larger value appends U+FFFD.
void append_code_point(std::string& out, char32_t c);

// ---- WTF-8 ----

// True when `text` holds an encoded surrogate (ED A0..BF xx).
bool has_lone_surrogate(std::string_view text) noexcept;

// Makes WTF-8 valid UTF-8: each encoded surrogate becomes `replacement` (give "?" for the form
// str.encode(errors="replace") writes); any other invalid byte sequence becomes U+FFFD as in
// decode_utf8(.., Errors::replace). Text without surrogates is copied in one pass.
std::string replace_lone_surrogates(std::string_view text, std::string_view replacement = REPLACEMENT_CHARACTER);

// ---- Code points in a text ----

// True for 80..BF, the bytes that continue a sequence: a code point starts at any other byte.
constexpr bool is_continuation_byte(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

struct CodePoint {
  char32_t value;          // the code point, a surrogate, or U+DC80.. for a stray byte
  std::size_t size_bytes;  // 1..4
};

// The code point that starts at text[pos]; requires pos < text.size().
CodePoint code_point_at(std::string_view text, std::size_t pos) noexcept;
// The code point that ends just before text[end]; requires 0 < end <= text.size().
CodePoint code_point_before(std::string_view text, std::size_t end) noexcept;

// len(text): the number of code points.
std::size_t length(std::string_view text) noexcept;

// Byte offset of code point number `code_points` (text.size() when the text is shorter).
std::size_t byte_offset(std::string_view text, std::size_t code_points) noexcept;

// Number of code points that end at or before byte `offset` (offset is clamped to the size;
// an offset inside a sequence does not count that code point).
std::size_t code_point_offset(std::string_view text, std::size_t offset) noexcept;

// text[:n], the first `n` code points.
std::string_view first_code_points(std::string_view text, std::size_t n) noexcept;

// text[start:stop] by code points with Python's rules: negative values count from the end,
// out-of-range values are clamped, no stop means the end, start >= stop gives "".
std::string_view slice(std::string_view text, std::ptrdiff_t start,
                       std::optional<std::ptrdiff_t> stop = std::nullopt) noexcept;

}  // namespace base::text
