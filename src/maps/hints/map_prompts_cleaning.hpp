// maps/hints/map_prompts_cleaning.hpp
//
// What of a question the question tests read: its head in a form the pattern engine accepts,
// without its pasted blocks, and with each quoted span (« », " ", “ ”, ` `) handed to a
// replacement, read once from left to right. The tests themselves live in
// maps/hints/map_prompts_questions.hpp, the word reading they share in maps/hints/map_prompts_reading.hpp.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "maps/hints/map_prompts_reading.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maps::hints::map_prompts {

// The text without its pasted blocks: "<pasted_content…>…</pasted_content>" (any letter case)
// becomes one blank; an opening tag with no ">" after it ends the search, one with no closing
// tag drops everything to the end.
std::string _unpasted(std::string_view text);

// The text with each quoted span (« », " ", “ ”, ` `: the first closing character after the
// opening one) replaced by `put(span)`, the span given with its two quote characters. An opening
// character without a partner after it counts as an ordinary character from then on.
using Put = std::function<std::string(std::string_view span)>;
std::string _unquoted(std::string_view text, const Put& put);

// The question as the tests read it: its first EVENT_MAX characters, in a form the pattern
// engine accepts (a lone surrogate becomes U+FFFD, which no pattern here gives a meaning).
// `kept` holds it when it is not the prompt's own head; the view returned points into `prompt`
// or `kept`. Never throws but for memory.
std::string_view readable_head(std::string_view prompt, std::string& kept);

// Whether the text may hold a pasted block, and a quote character: a text that holds neither is
// its own cleaned form and is not copied.
bool may_hold_paste(std::string_view text);
bool may_hold_quote(std::string_view text);

struct QuoteEnds {
  std::string_view open;
  std::string_view close;
};
inline constexpr std::array<QuoteEnds, 4> QUOTE_ENDS = {{
    {"\u00AB", "\u00BB"},
    {"\"", "\""},
    {"\u201C", "\u201D"},
    {"`", "`"},
}};

// The bytes that begin an opening quote character.
inline constexpr std::array<bool, 256> QUOTE_FIRST_BYTES = [] {
  std::array<bool, 256> firsts{};
  for (const QuoteEnds& q : QUOTE_ENDS) firsts[static_cast<unsigned char>(q.open.front())] = true;
  return firsts;
}();

// Where the next byte from `at` that begins an opening quote character stands; the text's size:
// none. Such bytes are far apart in most questions.
inline std::size_t next_quote_byte(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  while (text.size() - at >= BLOCK) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i hit = _mm_setzero_si128();
    for (const QuoteEnds& q : QUOTE_ENDS) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(q.open.front())));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0)
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += BLOCK;
  }
#endif
  while (at < text.size() && !QUOTE_FIRST_BYTES[static_cast<unsigned char>(text[at])]) ++at;
  return at;
}

// Whether `part` (a quote character) stands in `text` at `at`.
inline bool stands_at(std::string_view text, std::size_t at, std::string_view part) {
  if (text.size() - at < part.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (text[at + i] != part[i]) return false;
  }
  return true;
}

// Where the first `close` from `from` starts; npos: none. The partner of an opening character
// mostly stands a few bytes on, nearer than a library search pays for.
inline std::size_t closing_from(std::string_view text, std::string_view close, std::size_t from) {
  const std::size_t near_end = std::min(text.size(), from + 16);
  for (std::size_t at = from; at < near_end; ++at) {
    if (text[at] == close.front() && stands_at(text, at, close)) return at;
  }
  return near_end < text.size() ? text.find(close, near_end) : std::string_view::npos;
}

// Copies `n` bytes; the short pieces between quotes go without a library call.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {  // two overlapping words
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Where the tests' cleaned text is written. Their replacement of a quoted span is never longer
// than the span, so the text's own size is room enough and nothing goes through a string's
// growth.
class ShorterText {
 public:
  ShorterText(std::string& kept, std::size_t room) : m_kept(kept) { m_kept.resize(room); }
  void add(std::string_view chunk) {
    if (chunk.size() > m_kept.size() - m_size) throw std::logic_error("a quoted span's replacement outgrew it");
    copy_bytes(m_kept.data() + m_size, chunk.data(), chunk.size());
    m_size += chunk.size();
  }
  void add(char c) {
    if (m_size == m_kept.size()) throw std::logic_error("a quoted span's replacement outgrew it");
    m_kept[m_size++] = c;
  }
  void finish() { m_kept.resize(m_size); }

 private:
  std::string& m_kept;
  std::size_t m_size = 0;
};

// The same for any replacement.
class GrowingText {
 public:
  explicit GrowingText(std::string& kept) : m_kept(kept) {}
  void add(std::string_view chunk) { m_kept += chunk; }
  void finish() {}

 private:
  std::string& m_kept;
};

// _unquoted, with `put_into(span, quote, out)` adding each span's replacement to `out`, a
// ShorterText or a GrowingText (`quote`: the span's pair of quote characters): no string is
// made for a span.
template <typename Out, typename PutInto>
void unquote_into(std::string_view text, Out& out, PutInto&& put_into) {
  // No two opening characters begin with the same byte, so the text is read once from left to
  // right; a kind whose opening character found no partner is looked for no more, which keeps
  // the searches for a closing character linear in all.
  std::array<bool, QUOTE_ENDS.size()> live{};
  live.fill(true);
  std::size_t copied = 0;
  std::size_t at = 0;
  for (at = next_quote_byte(text, at); at < text.size(); at = next_quote_byte(text, at)) {
    std::size_t which = 0;
    while (which < QUOTE_ENDS.size() && !(live[which] && stands_at(text, at, QUOTE_ENDS[which].open))) ++which;
    if (which == QUOTE_ENDS.size()) {
      ++at;
      continue;
    }
    const QuoteEnds& q = QUOTE_ENDS[which];
    const std::size_t close = closing_from(text, q.close, at + q.open.size());
    if (close == std::string_view::npos) {
      live[which] = false;
      at += q.open.size();
      continue;
    }
    const std::size_t end = close + q.close.size();
    out.add(text.substr(copied, at - copied));
    put_into(text.substr(at, end - at), q, out);
    at = copied = end;
  }
  out.add(text.substr(copied));
  out.finish();
}

}  // namespace maps::hints::map_prompts
