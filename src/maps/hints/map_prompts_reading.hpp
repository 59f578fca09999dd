// maps/hints/map_prompts_reading.hpp
//
// How the two question tests read a text: Python's character classes decided inline for ASCII,
// the walk over the places where a pattern word may begin (sixteen ASCII bytes at once), a word's
// key and the set its whole words are looked up in, the small readers of the words after a word,
// and the sentence marks. Only the question tests read through it: maps/hints/map_prompts_questions.cpp,
// and maps/hints/map_prompts_cleaning.hpp (the cleaning of pasted blocks and quoted spans) for the
// letters of a tag and the block size.
//
// Everything here is defined in the header: the tests ask these of nearly every character of a
// question of up to 4 MiB, and each reader must stay open to the compiler where it is called.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/text.hpp"
#include "base/text_utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maps::hints::map_prompts {

// Python's white space, with the ASCII characters decided inline: the tests ask it of nearly
// every character.
enum AsciiClass : std::uint8_t { ASCII_WORD = 1, ASCII_BLANK = 2 };
inline constexpr std::array<std::uint8_t, 128> ASCII_CLASS = [] {
  std::array<std::uint8_t, 128> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') classes[c] = ASCII_WORD;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) classes[c] = ASCII_BLANK;
  }
  return classes;
}();

constexpr bool is_blank(char32_t c) {
  if (c < 0x80) return ASCII_CLASS[c] == ASCII_BLANK;
  return base::text::is_space(c);
}

// The character that ends at `end`, an ASCII one decided inline.
inline base::text::CodePoint decode_before(std::string_view text, std::size_t end) {
  const auto byte = static_cast<unsigned char>(text[end - 1]);
  if (byte < 0x80) return {byte, 1};
  return base::text::code_point_before(text, end);
}

inline std::size_t before_space(std::string_view text, std::size_t end, std::size_t floor) {
  while (end > floor) {
    const auto c = decode_before(text, end);
    if (!is_blank(c.value)) break;
    end -= c.size_bytes;
  }
  return end;
}

inline std::size_t before_word(std::string_view text, std::size_t end, std::size_t floor) {
  while (end > floor) {
    const auto c = decode_before(text, end);
    if (is_blank(c.value)) break;
    end -= c.size_bytes;
  }
  return end;
}

// ---- Where a pattern may begin ----
//
// Every pattern of the tests begins with (?<![\w-]) and a letter, and nearly every position of a
// long question is no such place: trying the engine at each of 4 MiB of positions costs
// seconds. The tests walk the words of a sentence once and try a pattern only at the start of a
// word whose first two characters, lower-cased, begin one of its alternatives; the engine then
// decides, so the answers stay the patterns' own.

// The place of a lower-cased Latin or Cyrillic letter in Starts' tables; -1 for any other
// character. Long s and the Kelvin sign fold to Latin letters under the patterns' case rule.
constexpr int fold_place(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 0x410 && c <= 0x42F) c += 0x20;
  if (c == 0x401) c = 0x451;
  if (c == 0x17F) c = 's';
  if (c == 0x212A) c = 'k';
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 0x430 && c <= 0x44F) return 26 + static_cast<int>(c - 0x430);
  if (c == 0x451) return 58;
  return -1;
}
inline constexpr std::array<std::int8_t, 128> ASCII_PLACES = [] {
  std::array<std::int8_t, 128> places{};
  for (std::size_t c = 0; c < places.size(); ++c)
    places[c] = static_cast<std::int8_t>(fold_place(static_cast<char32_t>(c)));
  return places;
}();

// The tests ask it of nearly every letter: an ASCII one is looked up.
constexpr int letter_index(char32_t c) { return c < 0x80 ? ASCII_PLACES[c] : fold_place(c); }
inline constexpr int LETTERS = 59;
inline constexpr int SPACE_INDEX = LETTERS;  // white space as the second character ("в будущем")

// The first two characters of a word, as letter places (SPACE_INDEX for white space after a
// one-letter word); -1 for none.
struct WordBegin {
  int first, second;
};

constexpr WordBegin word_begin(char32_t first, char32_t second) {
  const int a = letter_index(first);
  if (a < 0) return {-1, -1};
  return {a, second != 0 && is_blank(second) ? SPACE_INDEX : letter_index(second)};
}

// The first two characters of a pattern's alternatives, a blank standing for any white space.
class Starts {
 public:
  constexpr Starts(std::initializer_list<std::u32string_view> pairs) {
    for (const std::u32string_view pair : pairs) {
      const int second = pair[1] == U' ' ? SPACE_INDEX : letter_index(pair[1]);
      m_second[static_cast<std::size_t>(letter_index(pair[0]))] |= std::uint64_t{1} << second;
    }
  }
  constexpr bool may_begin(const WordBegin& begin) const {
    return begin.first >= 0 && begin.second >= 0 &&
           ((m_second[static_cast<std::size_t>(begin.first)] >> begin.second) & 1) != 0;
  }

 private:
  std::array<std::uint64_t, LETTERS> m_second{};
};

inline constexpr Starts VERB_STARTS{U"за", U"вп", U"вн", U"со", U"до", U"от", U"об", U"re",
                                    U"sa", U"ad", U"no", U"wr", U"pu", U"lo", U"up"};
inline constexpr Starts OBJECT_STARTS{U"ка", U"ат", U"пл", U"фа", U"жу", U"ma", U"at", U"fa", U"pl", U"jo"};
inline constexpr Starts LATER_STARTS{U"ко", U"ес", U"по", U"в ", U"ка", U"wh",
                                     U"if", U"af", U"la", U"on", U"so", U"ev"};
inline constexpr Starts DECIDED_STARTS{U"от", U"не", U"ту", U"ре", U"пр", U"вы", U"бо", U"we",
                                       U"le", U"po", U"pu", U"ru", U"di", U"no", U"de"};
inline constexpr Starts NOT_STARTS{U"не", U"do", U"ne", U"no"};

// The kinds of pattern word that may begin with a word's first two characters, as bits.
enum WordKind : std::uint8_t { MAY_DELAY = 1, MAY_WRITE = 2, MAY_MAP = 4, MAY_DECIDE = 8, MAY_NEGATE = 16 };

constexpr std::uint8_t kinds_of(const WordBegin& begin) {
  return static_cast<std::uint8_t>(
      (LATER_STARTS.may_begin(begin) ? MAY_DELAY : 0) | (VERB_STARTS.may_begin(begin) ? MAY_WRITE : 0) |
      (OBJECT_STARTS.may_begin(begin) ? MAY_MAP : 0) | (DECIDED_STARTS.may_begin(begin) ? MAY_DECIDE : 0) |
      (NOT_STARTS.may_begin(begin) ? MAY_NEGATE : 0));
}

// The kinds for every two ASCII characters, the first one's code times 128 plus the second's.
inline constexpr std::array<std::uint8_t, 128 * 128> ASCII_KINDS = [] {
  std::array<std::uint8_t, 128 * 128> kinds{};
  for (char32_t first = 0; first < 128; ++first) {
    for (char32_t second = 0; second < 128; ++second) kinds[first * 128 + second] = kinds_of(word_begin(first, second));
  }
  return kinds;
}();

inline bool is_word_char(char32_t c) {
  if (c < 0x80) return ASCII_CLASS[c] == ASCII_WORD;
  if (fold_place(c) >= 0) return true;  // a Cyrillic letter, told without the Unicode tables
  return base::text::is_word(c);
}

inline base::text::CodePoint decode_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  return base::text::code_point_at(text, at);
}

inline constexpr std::size_t STOP = std::string_view::npos;

// The kinds of pattern word that may begin with the word whose first character `c` stands at
// `at` (the text read up to `end`).
inline std::uint8_t start_kinds(std::string_view text, std::size_t at, base::text::CodePoint c, std::size_t end) {
  const std::size_t next = at + c.size_bytes;
  const unsigned second = next < end ? static_cast<unsigned char>(text[next]) : 0;
  if (c.value < 0x80 && second < 0x80) return ASCII_KINDS[c.value * 128 + second];
  return kinds_of(word_begin(c.value, next < end ? decode_at(text, next).value : 0));
}

// ---- Sixteen bytes at once ----
//
// Most of a long question is ASCII. Sixteen such bytes are told apart at once, as bit masks (bit
// i for the byte at i), and the walks below visit only the word starts among them.
inline constexpr std::size_t BLOCK = 16;

struct BlockMasks {
  std::uint32_t word = 0;    // a word character
  std::uint32_t blank = 0;   // white space
  std::uint32_t hyphen = 0;  // "-"
};

// The masks of the BLOCK bytes from `p`; false (and no masks) when one of them is no ASCII
// character.
inline bool ascii_block(const char* p, BlockMasks& m) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(v) != 0) return false;
  // Every byte is below 0x80 here, so the signed comparisons order them as unsigned ones.
  const auto within = [](__m128i x, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), x));
  };
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i word =
      _mm_or_si128(_mm_or_si128(within(lower, 'a', 'z'), within(v, '0', '9')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  const __m128i blank =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), within(v, 0x09, 0x0D)), within(v, 0x1C, 0x1F));
  m.word = static_cast<std::uint32_t>(_mm_movemask_epi8(word));
  m.blank = static_cast<std::uint32_t>(_mm_movemask_epi8(blank));
  m.hyphen = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))));
  return true;
#else
  BlockMasks made;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte >= 0x80) return false;
    made.word |= std::uint32_t{ASCII_CLASS[byte] == ASCII_WORD} << i;
    made.blank |= std::uint32_t{ASCII_CLASS[byte] == ASCII_BLANK} << i;
    made.hyphen |= std::uint32_t{byte == '-'} << i;
  }
  m = made;
  return true;
#endif
}

// The word starts of a block: word characters after neither a word character nor "-" (the one
// before the block blocking when `blocked`).
inline std::uint32_t word_starts(const BlockMasks& m, bool blocked) {
  return m.word & ~(((m.word | m.hyphen) << 1) | std::uint32_t{blocked});
}

inline constexpr std::uint32_t LAST_BYTE = std::uint32_t{1} << (BLOCK - 1);

// The bits set in a block's mask, counted by table: the build targets no processor with a
// counting instruction.
inline constexpr std::array<std::uint8_t, 256> BYTE_BITS = [] {
  std::array<std::uint8_t, 256> bits{};
  for (std::size_t b = 0; b < bits.size(); ++b) bits[b] = static_cast<std::uint8_t>(std::popcount(b));
  return bits;
}();
inline std::size_t bits_in(std::uint32_t block_mask) {
  return std::size_t{BYTE_BITS[block_mask & 0xFF]} + BYTE_BITS[(block_mask >> 8) & 0xFF];
}

// Calls `at_start(p, c, kinds, pieces)` at each position p of [begin, end) where a word
// character c follows a character that is neither a word character nor "-" (or the text's
// start), with the kinds of pattern word that may begin there (start_kinds); `pieces()` counts
// the white-space separated words begun up to p, only when asked. The answer is STOP to end the
// walk, else where the word ends when the callback read it (0: not read). Blocks of ASCII bytes
// are read at once; the callback has one call site, so that it is made part of the walk.
template <typename AtStart>
void each_word_start(std::string_view text, std::size_t begin, std::size_t end, AtStart&& at_start) {
  // Whether the character before `at` keeps a word from starting there: a word character or "-".
  const auto blocks = [](char32_t c) { return c == '-' || is_word_char(c); };
  bool blocked = begin > 0 && blocks(decode_before(text, begin).value);
  bool in_blank = true;    // the character before `at` is white space (or there is none)
  std::size_t pieces = 0;  // the white-space separated words begun before `at`
  std::size_t at = begin;
  // The block read at `at`, while its word starts are being visited.
  bool in_block = false;
  BlockMasks m;
  std::uint32_t starts = 0, piece_starts = 0;
  for (;;) {
    std::size_t start = at;
    base::text::CodePoint c{};
    std::uint32_t pieces_through = 0;  // in a block: its piece starts up to `start`
    if (in_block) {
      if (starts == 0) {
        pieces += bits_in(piece_starts);
        in_blank = (m.blank & LAST_BYTE) != 0;
        blocked = ((m.word | m.hyphen) & LAST_BYTE) != 0;
        at += BLOCK;
        in_block = false;
        continue;
      }
      const auto i = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      start = at + i;
      c = {static_cast<unsigned char>(text[start]), 1};
      pieces_through = piece_starts & ((std::uint32_t{2} << i) - 1);
    } else {
      if (at >= end) return;
      if (end - at >= BLOCK && ascii_block(text.data() + at, m)) {
        starts = word_starts(m, blocked);
        // A white-space separated word starts at each character that is no white space after
        // white space.
        piece_starts = ~m.blank & ((m.blank << 1) | std::uint32_t{in_blank});
        in_block = true;
        continue;
      }
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte < 0x80 && ASCII_CLASS[byte] != ASCII_WORD) {  // decided without decoding
        if (ASCII_CLASS[byte] == ASCII_BLANK) {
          in_blank = true;
        } else if (in_blank) {
          ++pieces;
          in_blank = false;
        }
        blocked = byte == '-';
        ++at;
        continue;
      }
      c = decode_at(text, at);
      if (!is_word_char(c.value)) {
        if (is_blank(c.value)) {
          in_blank = true;
        } else if (in_blank) {
          ++pieces;
          in_blank = false;
        }
        blocked = false;  // no "-": that one is ASCII
        at += c.size_bytes;
        continue;
      }
      if (in_blank) {
        ++pieces;
        in_blank = false;
      }
      if (blocked) {
        at += c.size_bytes;
        continue;
      }
    }
    const auto pieces_at = [&] { return pieces + bits_in(pieces_through); };
    const std::size_t word_end = at_start(start, c, start_kinds(text, start, c, end), pieces_at);
    if (word_end == STOP) return;
    if (!in_block) {
      // No word starts inside the rest of this one.
      at = std::max(at + c.size_bytes, word_end);
      while (at < end && static_cast<unsigned char>(text[at]) < 0x80 && is_word_char(text[at])) ++at;
      blocked = true;
    }
  }
}

// ---- Whole words ----
//
// Most alternatives are single words between (?<![\w-]) and (?![\w-]): such a match is the
// whole run of word characters at its start, not followed by "-". Those are looked up in a
// set; the engine is asked only at the lead word of an alternative of several words (or with
// a free ending), where the set cannot decide.

inline constexpr std::size_t KEY_MAX = 13;  // longer than every single word of the patterns

// A word's first KEY_MAX letter places packed six bits each (the place plus one, so that
// words of different lengths differ): two words are the same word when their packs are equal.
inline constexpr std::size_t PACKED_LOW = 10;    // letters in the low half
inline constexpr std::uint64_t OTHER_BITS = 62;  // a word character that is no Latin or Cyrillic letter
struct Packed {
  std::uint64_t low = 0, high = 0;
  constexpr void add(std::size_t place, std::uint64_t bits) {
    if (place < PACKED_LOW) {
      low |= bits << (6 * place);
    } else {
      high |= bits << (6 * (place - PACKED_LOW));
    }
  }
  constexpr bool operator==(const Packed&) const = default;
};

constexpr Packed pack_of(std::u32string_view word) {
  Packed p;
  for (std::size_t i = 0; i < word.size() && i < KEY_MAX; ++i) {
    p.add(i, static_cast<std::uint64_t>(letter_index(word[i]) + 1));
  }
  return p;
}

// One word of the patterns, folded when the program is built.
struct Word {
  Packed packed;
  template <std::size_t N>
  consteval Word(const char32_t (&word)[N]) : packed(pack_of(std::u32string_view(word, N - 1))) {}  // NOLINT
};

struct Key {
  Packed packed;  // the first KEY_MAX characters
  std::size_t size = 0;
  bool whole = true;    // the word has no more characters
  std::size_t end = 0;  // where the word ends
  bool hyphen = false;  // a "-" follows it

  // The letter place of the first character; LETTERS or more for no letter.
  std::size_t first_place() const { return static_cast<std::size_t>((packed.low & 63) - 1); }
  // Whether the word begins with `stem` (of at most PACKED_LOW letters).
  bool begins_with(const Packed& stem, std::size_t stem_size) const {
    const std::uint64_t mask = (std::uint64_t{1} << (6 * stem_size)) - 1;
    return size >= stem_size && (packed.low & mask) == stem.low;
  }
};

// An ASCII character's bits in a pack; 0 for no word character.
inline constexpr std::array<std::uint8_t, 128> ASCII_PACK = [] {
  std::array<std::uint8_t, 128> bits{};
  for (std::size_t c = 0; c < bits.size(); ++c) {
    if (ASCII_CLASS[c] != ASCII_WORD) continue;
    bits[c] = static_cast<std::uint8_t>(ASCII_PLACES[c] < 0 ? OTHER_BITS : ASCII_PLACES[c] + 1);
  }
  return bits;
}();

inline Key key_at(std::string_view text, std::size_t at, std::size_t end) {
  // The pack is built in locals: the tests make a key of nearly every word they read.
  Packed packed;
  std::size_t size = 0;  // the word's characters, counted
  // Most words are short and ASCII: their letters go into the low half one table look-up each.
  for (; at < end && size < PACKED_LOW; ++at, ++size) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80 || ASCII_PACK[byte] == 0) break;
    packed.low |= std::uint64_t{ASCII_PACK[byte]} << (6 * size);
  }
  while (at < end) {
    // Nearly every word of a question is ASCII: its characters are told by one table.
    const auto byte = static_cast<unsigned char>(text[at]);
    std::uint64_t bits = 0;
    if (byte < 0x80) {
      bits = ASCII_PACK[byte];
      if (bits == 0) break;
      ++at;
    } else {
      const base::text::CodePoint c = base::text::code_point_at(text, at);
      if (!is_word_char(c.value)) break;
      const int index = letter_index(c.value);
      bits = index < 0 ? OTHER_BITS : static_cast<std::uint64_t>(index + 1);
      at += c.size_bytes;
    }
    if (size < KEY_MAX) packed.add(size, bits);
    ++size;
  }
  Key key;
  key.packed = packed;
  key.size = std::min(size, KEY_MAX);
  key.whole = size <= KEY_MAX;
  key.end = at;
  key.hyphen = at < end && text[at] == '-';
  return key;
}

// The words are kept in an open-addressed table of SLOTS packs, at least four times as many as
// words, so that a look-up nearly always ends at its first or second slot.
class WordSet {
 public:
  WordSet(std::initializer_list<std::u32string_view> words) {
    for (const std::u32string_view w : words) {
      const Packed packed = pack_of(w);
      std::size_t slot = slot_of(packed);
      while (m_slots[slot] != Packed{} && m_slots[slot] != packed) slot = (slot + 1) % SLOTS;
      m_slots[slot] = packed;
      m_sizes[static_cast<std::size_t>(letter_index(w.front()))] |= std::uint32_t{1} << w.size();
    }
  }
  // Most words of a text are told apart by their first letter and length alone.
  bool contains(const Key& key) const {
    if (!key.whole || key.size == 0 || key.first_place() >= LETTERS) return false;
    if (((m_sizes[key.first_place()] >> key.size) & 1) == 0) return false;
    // An empty slot is all zero bits, which no word's pack is.
    for (std::size_t slot = slot_of(key.packed);; slot = (slot + 1) % SLOTS) {
      if (m_slots[slot] == key.packed) return true;
      if (m_slots[slot] == Packed{}) return false;
    }
  }

 private:
  static constexpr std::size_t SLOTS = 256;
  static std::size_t slot_of(const Packed& p) {
    return static_cast<std::size_t>(((p.low ^ (p.high * 0x9E3779B97F4A7C15)) * 0xBF58476D1CE4E5B9) >> 56);
  }
  std::array<Packed, SLOTS> m_slots{};
  std::array<std::uint32_t, LETTERS> m_sizes{};  // first letter -> the word lengths it begins
};

// Where the white space from `at` ends (`end` at most).
inline std::size_t after_space(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end) {
    const auto c = decode_at(text, at);
    if (!is_blank(c.value)) break;
    at += c.size_bytes;
  }
  return at;
}

// The word after white space from `at` (below `end`), when there are both.
inline std::optional<Key> spaced_word(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t next = after_space(text, at, end);
  if (next == at || next >= end || !is_word_char(decode_at(text, next).value)) return std::nullopt;
  return key_at(text, next, end);
}

// Where the text goes on after an apostrophe (' or ’) at `at`; `at` when none stands there.
inline std::size_t after_apostrophe(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\'') return at + 1;
  if (at + 3 <= text.size() && text[at] == '\xE2' && text[at + 1] == '\x80' && text[at + 2] == '\x99') return at + 3;
  return at;
}

// The word right after an apostrophe (' or ’) at `at`.
inline std::optional<Key> quoted_word(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t next = after_apostrophe(text, at);
  if (next == at || next >= end || !is_word_char(decode_at(text, next).value)) return std::nullopt;
  return key_at(text, next, end);
}

inline bool is_word(const Key& key, const Word& word) { return key.whole && key.packed == word.packed; }

inline bool is_word(const std::optional<Key>& key, const Word& word) {
  return key && key->whole && key->packed == word.packed;
}

// A last word of a phrase: one of `words`, standing whole (no "-" after it).
inline std::size_t last_of(const std::optional<Key>& key, std::initializer_list<Word> words) {
  if (!key || key->hyphen) return std::string_view::npos;
  for (const Word& w : words) {
    if (is_word(key, w)) return key->end;
  }
  return std::string_view::npos;
}

// A last word that begins with `stem` and may go on with any word characters.
inline std::size_t last_from(const std::optional<Key>& key, std::u32string_view stem) {
  if (!key || key->hyphen || !key->begins_with(pack_of(stem), stem.size())) return std::string_view::npos;
  return key->end;
}

inline constexpr std::string_view SENTENCE_MARKS = ".!?\n;";
inline constexpr std::array<bool, 256> DECISION_MARKS = [] {
  std::array<bool, 256> marks{};
  for (const unsigned char c : SENTENCE_MARKS) marks[c] = true;
  return marks;
}();

inline bool is_decision_mark(char c) { return DECISION_MARKS[static_cast<unsigned char>(c)]; }

// The sentence marks of a text, found from left to right. The first bytes of a sentence are
// looked at one by one, which suits short sentences; past them, each mark's next place is kept
// and looked for again only once the reading has passed it, so the text is searched about once
// per kind of mark however many long sentences it holds.
class SentenceMarks {
 public:
  explicit SentenceMarks(std::string_view text) : m_text(text) {
    for (std::size_t k = 0; k < SENTENCE_MARKS.size(); ++k) m_next[k] = find(k, 0);
  }
  // Where the first mark from `at` stands; the text's size: none.
  std::size_t from(std::size_t at) {
    for (const std::size_t near_end = std::min(m_text.size(), at + 16); at < near_end; ++at) {
      if (is_decision_mark(m_text[at])) return at;
    }
    std::size_t first = m_text.size();
    for (std::size_t k = 0; k < SENTENCE_MARKS.size(); ++k) {
      if (m_next[k] < at) m_next[k] = find(k, at);
      first = std::min(first, m_next[k]);
    }
    return first;
  }

 private:
  std::size_t find(std::size_t k, std::size_t at) const {
    return std::min(m_text.find(SENTENCE_MARKS[k], at), m_text.size());
  }
  std::string_view m_text;
  std::array<std::size_t, SENTENCE_MARKS.size()> m_next{};
};

}  // namespace maps::hints::map_prompts
