/*
 * Turns text into the byte forms the word index compares and queries. Decoding and re-encoding
 * character by character gives equal bytes to whatever SQLite reads as equal characters; the other
 * functions fold ASCII case, cut token runs and quote terms for FTS5. The runs are views, so the
 * text they were cut from must outlive them.
 */
#include "core/search/word_spelling.hpp"

#include <cstdint>

namespace core::search {

namespace {

// SQLite's sqlite3Utf8Read, kept to the end of the text (where SQLite meets the terminating 0,
// which ends a run of continuation bytes just the same).
std::uint32_t read_character(const unsigned char*& at, const unsigned char* end) {
  static constexpr unsigned char LEAD_BITS[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
      12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7,  0,  1,  2,  3,  0,  1,  0,  0,
  };
  std::uint32_t c = *at++;
  if (c >= 0xC0) {
    // Bytes C3 A9 give 3, then (3 << 6) + 0x29 = 0xE9. A stray continuation byte never gets here
    // and keeps its own value.
    c = LEAD_BITS[c - 0xC0];
    while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
    // C1 81 would decode to 0x41; as an overlong form it becomes U+FFFD and so never equals a real
    // 'A'.
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

// One spelling per character value: UTF-8, stretched to 5, 6 and 7 bytes for values that need
// them, which SQLite's decoder reads back as the same value.
void write_character(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : c < 0x80000000 ? 5 : 6;
  static constexpr unsigned char LEADS[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  // With six continuations the lead carries no value bits: a shift by 36 would exceed the 32-bit
  // width and be undefined.
  out += static_cast<char>(LEADS[continuations] | (continuations < 6 ? (c >> (6 * continuations)) : 0));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
    out += static_cast<char>(0x80 | ((c >> shift) & 0x3F));
}

}  // namespace

std::string canonical(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  const auto* plain = std::find_if(at, end, [](unsigned char b) { return b >= 0x80; });
  if (plain == end) return std::string(text);
  std::string out(text.substr(0, static_cast<size_t>(plain - at)));
  // Only a first guess: a stray 0x80 grows to C2 80, so the result can outgrow the input.
  out.reserve(text.size());
  at = plain;
  while (at < end) write_character(out, read_character(at, end));
  return out;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::vector<Run> token_runs(std::string_view text) {
  std::vector<Run> runs;
  size_t at = 0;
  while (at < text.size()) {
    if (!is_token_byte(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    const size_t start = at;
    while (at < text.size() && is_token_byte(static_cast<unsigned char>(text[at]))) ++at;
    // The text's own edges count as open: "a-bc" gives "a" closed only after and "bc" closed only
    // before.
    runs.push_back({text.substr(start, at - start), start > 0, at < text.size()});
  }
  return runs;
}

std::string fts_string(std::string_view text) {
  std::string out;
  // The 3 covers both outer quotes and the '*' a caller may append.
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '"')) + 3);
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string trigrams_of(std::string_view ascii) {
  std::string expression;
  // Adding to the left side avoids unsigned wraparound on short input, which yields an empty
  // expression; "abcd" yields "abc" AND "bcd".
  for (size_t at = 0; at + 3 <= ascii.size(); ++at) {
    if (!expression.empty()) expression += " AND ";
    expression += fts_string(ascii.substr(at, 3));
  }
  return expression;
}

}  // namespace core::search
