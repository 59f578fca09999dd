// core/hint/word_match.hpp
//
// Word matching inside one record's lower-cased text: whether a word stands there as a whole
// word, whether several words stand close together, which word of a set is the rarest, the
// places where a term is mentioned with the words around each, and the work states told near
// those places. Reading states out of a run of words is core/hint/states.hpp's; choosing what
// to hint is the selection's.
//
// Texts and words are code point strings (one char32_t per character; _code_points makes one
// from UTF-8), so every position and length here counts characters. A position is an index
// into the caller's text; -1 means not found. Everything is pure: no state between calls, no
// file, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::hint {

inline constexpr std::size_t SPAN = 600;          // characters on each side of a mention read
inline constexpr std::size_t MENTIONS_MAX = 200;  // occurrences of a term examined per scan
inline constexpr std::size_t ANCHORS_MAX = 2000;  // occurrences of the anchor `close` examines

// The code points of a UTF-8 (or WTF-8) text, one per character; a lone surrogate stays one
// code point, a stray byte becomes U+DC80 + (byte - 0x80).
std::u32string _code_points(std::string_view text);

// The position of the first whole-word occurrence of `name` lying entirely within
// [start, end) (no end: the end of the text), or -1. An occurrence is not whole when the
// character before it is a letter, a numeric character or "_" (any script), or the character
// after it is an ASCII letter, an ASCII digit or "_": a Cyrillic ending after a word keeps it
// whole. Both neighbours are read from the whole text, also outside [start, end).
std::ptrdiff_t _whole(std::u32string_view low, std::u32string_view name, std::size_t start = 0,
                      std::optional<std::size_t> end = std::nullopt);

// The same test over UTF-8 (or WTF-8) texts, for the whole text: whether `name` stands in
// `low` as a whole word, as _whole of their code points would find. Spares the caller turning
// every fetched text into code points.
bool _stands_whole(std::string_view low, std::string_view name);

// True when a whole occurrence of every word within [start, end) can be picked so that their
// starting positions lie at most `near` apart. False for no words.
bool _together(std::u32string_view low, const std::vector<std::u32string>& words, std::size_t near,
               std::size_t start = 0, std::optional<std::size_t> end = std::nullopt);

// The word of `words` that occurs least often in `low` (plain, non-overlapping substring
// counts, so "log" counts inside "catalog"); the first of equal ones. Throws
// std::invalid_argument for no words.
const std::u32string& rarest(std::u32string_view low, const std::vector<std::u32string>& words);

// True when all `words` stand together within `near` characters around one of the first
// ANCHORS_MAX whole occurrences of the rarest of them. Throws std::invalid_argument for no
// words.
bool close(std::u32string_view low, const std::vector<std::u32string>& words, std::size_t near);

// One place where a term is mentioned: its position, and the states told in the words around
// it (STATES order, no repeats), with "place" added when the term ends in or lies inside a path.
struct Mention {
  std::size_t at;
  std::vector<std::string> got;
};

// The mentions of a term in a text, found one at a time as next() is called, in text order.
// Earlier hints quoted in the text (a line beginning with the hint's mark, after blanks and ">",
// and its indented or quoted continuation lines) are blanked first, so nothing inside them is
// found. At most MENTIONS_MAX occurrences are examined, skipped ones included.
// It refers to `low`, which must outlive it.
class Mentions {
 public:
  // `term` and `ignore` are lower-cased here. `win`: words read on each side (none: RULES.win).
  // `near`: when given and `ignore` is not empty, a mention counts only when the term and every
  // ignored word stand together within `near` characters of it.
  Mentions(std::u32string_view low, std::u32string_view term, const std::vector<std::u32string>& ignore = {},
           std::optional<std::size_t> win = std::nullopt, std::optional<std::size_t> near = std::nullopt);

  // The next mention, or none when the term is not mentioned again or the cap is reached.
  std::optional<Mention> next();

 private:
  std::u32string_view text() const { return m_blanked ? std::u32string_view(*m_blanked) : m_low; }

  std::u32string_view m_low;
  std::optional<std::u32string> m_blanked;  // the text with earlier hints blanked, when it has any
  std::u32string m_term;
  std::vector<std::u32string> m_names;    // the term, then the ignored words
  std::vector<std::string> m_names_utf8;  // the same, for the state reader
  std::size_t m_win;
  std::optional<std::size_t> m_near;
  std::size_t m_reach;
  std::ptrdiff_t m_at;
  std::size_t m_passes = 0;
};

// The mentions of `term` in `low`; see Mentions.
Mentions _mentions(std::u32string_view low, std::u32string_view term, const std::vector<std::u32string>& ignore = {},
                   std::optional<std::size_t> win = std::nullopt, std::optional<std::size_t> near = std::nullopt);

// The distinct states told near the mentions of `term`, in order of first finding; it stops
// reading mentions once every state the told table can report has been found.
std::vector<std::string> events_near(std::u32string_view low, std::u32string_view term,
                                     const std::vector<std::u32string>& ignore = {},
                                     std::optional<std::size_t> win = std::nullopt,
                                     std::optional<std::size_t> near = std::nullopt);

// The states the record tells near the rarest of `words`, the other words being required within
// `near` characters (none: RULES.near). Throws std::invalid_argument for no words.
std::vector<std::string> tells(std::u32string_view low, const std::vector<std::u32string>& words,
                               std::optional<std::size_t> win = std::nullopt,
                               std::optional<std::size_t> near = std::nullopt);

}  // namespace core::hint
