#include "maps/map_prompts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/one_line.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/rules.hpp"
#include "maps/lookup_all.hpp"
#include "maps/map_lookup.hpp"
#include "maps/map_review.hpp"
#include "maps/map_start.hpp"
#include "maps/mapdata.hpp"
#include "maps/native_maps.hpp"
#include "maps/trigram_groups.hpp"
#include "maps/trigram_hook.hpp"
#include "platform/files.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maps::map_prompts {
namespace {

using base::json::Value;
namespace features = core::hint::hint_features;

// The tags of a pasted block, matched without regard to case.
constexpr std::string_view PASTE_OPEN = "<pasted_content";
constexpr std::string_view PASTE_CLOSE = "</pasted_content>";

struct QuoteEnds {
  std::string_view open;
  std::string_view close;
};
constexpr std::array<QuoteEnds, 4> QUOTE_ENDS = {{
    {"\u00AB", "\u00BB"},
    {"\"", "\""},
    {"\u201C", "\u201D"},
    {"`", "`"},
}};

// A negation before a write verb spans at most three words and is followed by at most two more.
constexpr int NEGATION_WORDS = 5;
// How many words after a write verb the map word must come within.
constexpr int OBJECT_WORDS = 6;

// The question as the tests read it: its first EVENT_MAX characters, in a form the pattern
// engine accepts (a lone surrogate becomes U+FFFD, which no pattern here gives a meaning).
// `kept` holds it when it is not the prompt's own head.
std::string_view readable_head(std::string_view prompt, std::string& kept) {
  // A text of no more bytes than that has no more characters either: it need not be counted.
  const std::string_view head =
      prompt.size() <= core::hint::EVENT_MAX ? prompt : base::text::first_code_points(prompt, core::hint::EVENT_MAX);
  if (!base::text::has_lone_surrogate(head)) return head;
  kept = base::text::replace_lone_surrogates(head);
  return kept;
}

// A text without pasted blocks or quote characters is its own cleaned form: it is not copied.
bool may_hold_paste(std::string_view text) { return text.find('<') != std::string_view::npos; }

bool may_hold_quote(std::string_view text) {
  for (const QuoteEnds& q : QUOTE_ENDS) {
    if (text.find(q.open) != std::string_view::npos) return true;
  }
  return false;
}

// Python's white space, with the ASCII characters decided inline: the tests ask it of nearly
// every character.
enum : std::uint8_t { ASCII_WORD = 1, ASCII_BLANK = 2 };
constexpr std::array<std::uint8_t, 128> ASCII_CLASS = [] {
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
base::text::CodePoint decode_before(std::string_view text, std::size_t end) {
  const auto byte = static_cast<unsigned char>(text[end - 1]);
  if (byte < 0x80) return {byte, 1};
  return base::text::code_point_before(text, end);
}

std::size_t before_space(std::string_view text, std::size_t end, std::size_t floor) {
  while (end > floor) {
    const auto c = decode_before(text, end);
    if (!is_blank(c.value)) break;
    end -= c.size_bytes;
  }
  return end;
}

std::size_t before_word(std::string_view text, std::size_t end, std::size_t floor) {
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
constexpr std::array<std::int8_t, 128> ASCII_PLACES = [] {
  std::array<std::int8_t, 128> places{};
  for (std::size_t c = 0; c < places.size(); ++c)
    places[c] = static_cast<std::int8_t>(fold_place(static_cast<char32_t>(c)));
  return places;
}();

// The tests ask it of nearly every letter: an ASCII one is looked up.
constexpr int letter_index(char32_t c) { return c < 0x80 ? ASCII_PLACES[c] : fold_place(c); }
constexpr int LETTERS = 59;

// Where the tag `tag` (ASCII, its letters matched without regard to case, so also by the long s
// and the Kelvin sign) next starts from `from`; npos: nowhere. Returns the tag's end in `*end`.
std::size_t find_tag(std::string_view text, std::string_view tag, std::size_t from, std::size_t* end) {
  for (std::size_t at = text.find(tag.front(), from); at != std::string_view::npos;
       at = text.find(tag.front(), at + 1)) {
    std::size_t p = at + 1;
    bool same = true;
    for (std::size_t i = 1; i < tag.size() && same; ++i) {
      if (p >= text.size()) return std::string_view::npos;
      const auto byte = static_cast<unsigned char>(text[p]);
      const base::text::CodePoint c = byte < 0x80 ? base::text::CodePoint{byte, 1} : base::text::code_point_at(text, p);
      const int place = letter_index(static_cast<unsigned char>(tag[i]));
      same = place >= 0 ? letter_index(c.value) == place : c.value == static_cast<unsigned char>(tag[i]);
      p += c.size_bytes;
    }
    if (same) {
      *end = p;
      return at;
    }
  }
  return std::string_view::npos;
}
constexpr int SPACE_INDEX = LETTERS;  // white space as the second character ("в будущем")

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

constexpr Starts VERB_STARTS{U"за", U"вп", U"вн", U"со", U"до", U"от", U"об", U"re",
                             U"sa", U"ad", U"no", U"wr", U"pu", U"lo", U"up"};
constexpr Starts OBJECT_STARTS{U"ка", U"ат", U"пл", U"фа", U"жу", U"ma", U"at", U"fa", U"pl", U"jo"};
constexpr Starts LATER_STARTS{U"ко", U"ес", U"по", U"в ", U"ка", U"wh", U"if", U"af", U"la", U"on", U"so", U"ev"};
constexpr Starts DECIDED_STARTS{U"от", U"не", U"ту", U"ре", U"пр", U"вы", U"бо", U"we",
                                U"le", U"po", U"pu", U"ru", U"di", U"no", U"de"};
constexpr Starts NOT_STARTS{U"не", U"do", U"ne", U"no"};

// The kinds of pattern word that may begin with a word's first two characters, as bits.
enum : std::uint8_t { MAY_DELAY = 1, MAY_WRITE = 2, MAY_MAP = 4, MAY_DECIDE = 8, MAY_NEGATE = 16 };

constexpr std::uint8_t kinds_of(const WordBegin& begin) {
  return static_cast<std::uint8_t>(
      (LATER_STARTS.may_begin(begin) ? MAY_DELAY : 0) | (VERB_STARTS.may_begin(begin) ? MAY_WRITE : 0) |
      (OBJECT_STARTS.may_begin(begin) ? MAY_MAP : 0) | (DECIDED_STARTS.may_begin(begin) ? MAY_DECIDE : 0) |
      (NOT_STARTS.may_begin(begin) ? MAY_NEGATE : 0));
}

// The kinds for every two ASCII characters, the first one's code times 128 plus the second's.
constexpr std::array<std::uint8_t, 128 * 128> ASCII_KINDS = [] {
  std::array<std::uint8_t, 128 * 128> kinds{};
  for (char32_t first = 0; first < 128; ++first) {
    for (char32_t second = 0; second < 128; ++second) kinds[first * 128 + second] = kinds_of(word_begin(first, second));
  }
  return kinds;
}();

bool is_word_char(char32_t c) {
  if (c < 0x80) return ASCII_CLASS[c] == ASCII_WORD;
  if (fold_place(c) >= 0) return true;  // a Cyrillic letter, told without the Unicode tables
  return base::text::is_word(c);
}

base::text::CodePoint decode_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  return base::text::code_point_at(text, at);
}

constexpr std::size_t STOP = std::string_view::npos;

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
constexpr std::size_t BLOCK = 16;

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

constexpr std::uint32_t LAST_BYTE = std::uint32_t{1} << (BLOCK - 1);

// The bits set in a block's mask, counted by table: the build targets no processor with a
// counting instruction.
constexpr std::array<std::uint8_t, 256> BYTE_BITS = [] {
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

constexpr std::size_t KEY_MAX = 13;  // longer than every single word of the patterns

// A word's first KEY_MAX letter places packed six bits each (the place plus one, so that
// words of different lengths differ): two words are the same word when their packs are equal.
constexpr std::size_t PACKED_LOW = 10;    // letters in the low half
constexpr std::uint64_t OTHER_BITS = 62;  // a word character that is no Latin or Cyrillic letter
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
constexpr std::array<std::uint8_t, 128> ASCII_PACK = [] {
  std::array<std::uint8_t, 128> bits{};
  for (std::size_t c = 0; c < bits.size(); ++c) {
    if (ASCII_CLASS[c] != ASCII_WORD) continue;
    bits[c] = static_cast<std::uint8_t>(ASCII_PLACES[c] < 0 ? OTHER_BITS : ASCII_PLACES[c] + 1);
  }
  return bits;
}();

Key key_at(std::string_view text, std::size_t at, std::size_t end) {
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

// The write verbs: Russian imperatives and first-person plural forms of nine verbs, and eight
// English verbs.
const WordSet VERB_WORDS{
    U"запиши",   U"запишите", U"запишем",    U"впиши",        U"впишите",     U"впишем",   U"внеси",    U"внесите",
    U"внесём",   U"внесем",   U"зафиксируй", U"зафиксируйте", U"зафиксируем", U"занеси",   U"занесите", U"занесём",
    U"занесем",  U"сохрани",  U"сохраните",  U"сохраним",     U"добавь",      U"добавьте", U"добавим",  U"отметь",
    U"отметьте", U"отметим",  U"обнови",     U"обновите",     U"обновим",     U"record",   U"save",     U"add",
    U"note",     U"write",    U"put",        U"log",          U"update"};
// The words of condition or delay that take back a request when they follow its map word.
const WordSet THEN_WORDS{U"когда", U"если", U"потом", U"позже", U"when", U"if", U"after", U"once", U"later"};
const WordSet LATER_WORDS{U"когда", U"если",  U"потом", U"позже", U"позднее", U"when",
                          U"if",    U"after", U"later", U"once",  U"someday", U"eventually"};
const WordSet DECIDED_WORDS{U"отказались", U"отказываемся", U"отказался", U"отказалась", U"отказываюсь",
                            U"отклоняем",  U"отклонили",    U"отклонил",  U"отклонила",  U"отклонено",
                            U"отклонена",  U"отклоняется",  U"отклоняю",  U"отложим",    U"откладываем",
                            U"отложили",   U"решили",       U"решено",    U"принимаем",  U"приняли",
                            U"выбираем",   U"выбрали",      U"выводим",   U"вывели",     U"postpone"};
constexpr std::u32string_view DEAD_END_LEAD = U"тупик";
// The map words: the case forms of карта, атлас, план, факт and журнал, and map, maps, atlas,
// journal; "fact map" and "plan map" begin with a lead.
const WordSet MAP_WORDS{U"карт",    U"карта",   U"карты",    U"карту",  U"карте",  U"картой", U"картою",
                        U"картам",  U"картами", U"картах",   U"атлас",  U"атласа", U"атласе", U"атласу",
                        U"атласом", U"план",    U"плана",    U"плане",  U"плану",  U"планы",  U"планом",
                        U"планов",  U"планам",  U"планах",   U"факт",   U"факта",  U"факты",  U"факту",
                        U"факте",   U"фактом",  U"фактов",   U"фактам", U"фактах", U"журнал", U"журнала",
                        U"журнале", U"журналу", U"журналом", U"map",    U"maps",   U"atlas",  U"journal"};
const WordSet OBJECT_LEADS{U"fact", U"plan"};
// The first words of the decision phrases of several words, as decision_phrase reads them.
const WordSet DECISION_LEADS{U"не",    U"больше", U"we",   U"let", U"lets", U"put",
                             U"ruled", U"did",    U"didn", U"no",  U"dead", U"deadend"};

// Where the white space from `at` ends (`end` at most).
std::size_t after_space(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end) {
    const auto c = decode_at(text, at);
    if (!is_blank(c.value)) break;
    at += c.size_bytes;
  }
  return at;
}

// Where the write verb that is the word `key` ends; npos: none there.
std::size_t verb_at(const Key& key) {
  return !key.hyphen && VERB_WORDS.contains(key) ? key.end : std::string_view::npos;
}

// The bytes of the shortest write verbs (add, put, log): a shorter text holds none.
constexpr std::size_t VERB_BYTES_MIN = 3;

// Whether a write verb stands anywhere in `text`.
bool holds_verb(std::string_view text) {
  bool found = false;
  each_word_start(text, 0, text.size(), [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
    if ((kinds & MAY_WRITE) == 0 || verb_at(key_at(text, at, text.size())) == std::string_view::npos)
      return std::size_t{0};
    found = true;
    return STOP;
  });
  return found;
}

// The word after white space from `at` (below `end`), when there are both.
std::optional<Key> spaced_word(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t next = after_space(text, at, end);
  if (next == at || next >= end || !is_word_char(decode_at(text, next).value)) return std::nullopt;
  return key_at(text, next, end);
}

// Where the text goes on after an apostrophe (' or ’) at `at`; `at` when none stands there.
std::size_t after_apostrophe(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\'') return at + 1;
  if (at + 3 <= text.size() && text[at] == '\xE2' && text[at + 1] == '\x80' && text[at + 2] == '\x99') return at + 3;
  return at;
}

// The word right after an apostrophe (' or ’) at `at`.
std::optional<Key> quoted_word(std::string_view text, std::size_t at, std::size_t end) {
  const std::size_t next = after_apostrophe(text, at);
  if (next == at || next >= end || !is_word_char(decode_at(text, next).value)) return std::nullopt;
  return key_at(text, next, end);
}

bool is_word(const Key& key, const Word& word) { return key.whole && key.packed == word.packed; }

bool is_word(const std::optional<Key>& key, const Word& word) {
  return key && key->whole && key->packed == word.packed;
}

// A last word of a phrase: one of `words`, standing whole (no "-" after it).
std::size_t last_of(const std::optional<Key>& key, std::initializer_list<Word> words) {
  if (!key || key->hyphen) return std::string_view::npos;
  for (const Word& w : words) {
    if (is_word(key, w)) return key->end;
  }
  return std::string_view::npos;
}

// A last word that begins with `stem` and may go on with any word characters.
std::size_t last_from(const std::optional<Key>& key, std::u32string_view stem) {
  if (!key || key->hyphen || !key->begins_with(pack_of(stem), stem.size())) return std::string_view::npos;
  return key->end;
}

constexpr std::size_t NONE = std::string_view::npos;

std::size_t first_of(std::initializer_list<std::size_t> ends) {
  for (const std::size_t e : ends) {
    if (e != NONE) return e;
  }
  return NONE;
}

// Where the decision phrase of several words that starts with `key` ends; npos: none.
std::size_t decision_phrase(std::string_view text, const Key& key, std::size_t end) {
  const auto after = [&](const std::optional<Key>& k) { return k ? k->end : end; };
  if (is_word(key, U"не")) {
    const std::optional<Key> next = spaced_word(text, key.end, end);
    return first_of({last_of(next, {U"будем"}), last_from(next, U"сработал"), last_from(next, U"помогл")});
  }
  if (is_word(key, U"больше")) {
    const std::optional<Key> no = spaced_word(text, key.end, end);
    if (!is_word(no, U"не")) return NONE;
    return last_of(spaced_word(text, no->end, end), {U"делаем", U"используем", U"ставим", U"трогаем"});
  }
  if (is_word(key, U"we")) {
    const std::optional<Key> next = spaced_word(text, key.end, end);
    if (const std::size_t e = last_of(next, {U"decided", U"rejected", U"chose", U"dropped", U"abandoned"}); e != NONE)
      return e;
    if (is_word(next, U"gave")) return last_of(spaced_word(text, next->end, end), {U"up"});
    if (is_word(next, U"won")) return last_of(quoted_word(text, next->end, end), {U"t"});
    if (is_word(next, U"will")) return last_of(spaced_word(text, next->end, end), {U"not"});
    const std::optional<Key> ll = quoted_word(text, key.end, end);
    if (is_word(ll, U"ll")) return last_of(spaced_word(text, ll->end, end), {U"not"});
    return NONE;
  }
  if (is_word(key, U"let") || is_word(key, U"lets")) {
    std::optional<Key> s = key;
    if (is_word(key, U"let")) {
      s = quoted_word(text, key.end, end);
      if (!is_word(s, U"s")) return NONE;
    }
    return last_of(spaced_word(text, after(s), end), {U"not", U"drop", U"skip", U"postpone"});
  }
  if (is_word(key, U"put")) {
    std::optional<Key> next = spaced_word(text, key.end, end);
    if (is_word(next, U"it") || is_word(next, U"this")) {
      const std::optional<Key> on = spaced_word(text, next->end, end);
      if (is_word(on, U"on")) {
        if (const std::size_t e = last_of(spaced_word(text, on->end, end), {U"hold"}); e != NONE) return e;
      }
    }
    if (!is_word(next, U"on")) return NONE;
    return last_of(spaced_word(text, next->end, end), {U"hold"});
  }
  if (is_word(key, U"ruled")) return last_of(spaced_word(text, key.end, end), {U"out"});
  if (is_word(key, U"did")) {
    const std::optional<Key> no = spaced_word(text, key.end, end);
    if (!is_word(no, U"not")) return NONE;
    return last_of(spaced_word(text, no->end, end), {U"work", U"help"});
  }
  if (is_word(key, U"didn")) {
    const std::optional<Key> t = quoted_word(text, key.end, end);
    if (!is_word(t, U"t")) return NONE;
    return last_of(spaced_word(text, t->end, end), {U"work", U"help"});
  }
  if (is_word(key, U"no")) {
    const std::optional<Key> longer = spaced_word(text, key.end, end);
    if (!is_word(longer, U"longer")) return NONE;
    return last_of(spaced_word(text, longer->end, end), {U"use", U"do", U"need"});
  }
  if (is_word(key, U"dead")) {
    // dead[\s-]?end: at most one blank or hyphen between the two words
    if (key.end >= end) return NONE;
    const base::text::CodePoint c = decode_at(text, key.end);
    if (!is_blank(c.value) && c.value != '-') return NONE;
    const std::size_t next = key.end + c.size_bytes;
    if (next >= end || !is_word_char(decode_at(text, next).value)) return NONE;
    return last_of(key_at(text, next, end), {U"end"});
  }
  if (is_word(key, U"deadend")) return key.hyphen ? NONE : key.end;
  return NONE;
}

// Where a decision phrase that starts with the word `key` ends; npos: none there.
std::size_t decision_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && DECIDED_WORDS.contains(key)) return key.end;
  if (key.begins_with(pack_of(DEAD_END_LEAD), DEAD_END_LEAD.size())) return key.hyphen ? NONE : key.end;
  if (!DECISION_LEADS.contains(key)) return NONE;
  return decision_phrase(text, key, end);
}

// Whether a word of condition or delay follows `at` within `end`: white space, at most one
// comma, white space, then когда, если, после того, как только, потом, позже, when, if, after,
// once, as soon as or later, standing whole.
bool then_follows(std::string_view text, std::size_t at, std::size_t end) {
  at = after_space(text, at, end);
  if (at < end && text[at] == ',') at = after_space(text, at + 1, end);
  if (at >= end || !is_word_char(decode_at(text, at).value)) return false;
  const Key key = key_at(text, at, end);
  if (!key.hyphen && THEN_WORDS.contains(key)) return true;
  if (is_word(key, U"после")) return last_of(spaced_word(text, key.end, end), {U"того"}) != NONE;
  if (is_word(key, U"как")) return last_of(spaced_word(text, key.end, end), {U"только"}) != NONE;
  if (!is_word(key, U"as")) return false;
  const std::optional<Key> soon = spaced_word(text, key.end, end);
  return is_word(soon, U"soon") && last_of(spaced_word(text, soon->end, end), {U"as"}) != NONE;
}

// Where a word of condition or delay that starts with the word `key` ends; npos: none there.
std::size_t later_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && LATER_WORDS.contains(key)) return key.end;
  if (is_word(key, U"когда") && key.hyphen && key.end + 1 < end) {
    return last_of(key_at(text, key.end + 1, end), {U"нибудь"});  // когда-нибудь
  }
  if (is_word(key, U"после")) return last_of(spaced_word(text, key.end, end), {U"того"});
  if (is_word(key, U"в")) return last_of(spaced_word(text, key.end, end), {U"будущем"});
  if (is_word(key, U"как")) return last_of(spaced_word(text, key.end, end), {U"только"});
  return std::string_view::npos;
}

// Whether the text of [begin, start) ends with a negation (DECIDED_NOT): with trailing white
// space removed, it ends with "не", "not" or "never" as a word of its own (every longer form of
// the pattern ends with "не" after white space).
bool ends_negated(std::string_view text, std::size_t begin, std::size_t start) {
  const std::size_t trimmed = before_space(text, start, begin);
  std::array<char32_t, 5> tail{};          // the last letters, lower-cased, last first
  std::array<std::size_t, 5> starts_at{};  // where each of them starts
  std::size_t letters = 0;
  for (std::size_t at = trimmed; at > begin && letters < tail.size();) {
    const base::text::CodePoint c = decode_before(text, at);
    const int index = letter_index(c.value);
    if (index < 0) break;
    at -= c.size_bytes;
    tail[letters] = static_cast<char32_t>(index);
    starts_at[letters++] = at;
  }
  for (const std::u32string_view word :
       {std::u32string_view(U"не"), std::u32string_view(U"not"), std::u32string_view(U"never")}) {
    if (letters < word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      same = tail[i] == static_cast<char32_t>(letter_index(word[word.size() - 1 - i]));
    }
    if (!same) continue;
    const std::size_t at = starts_at[word.size() - 1];
    if (at == begin) return true;
    const char32_t before = decode_before(text, at).value;
    if (!is_word_char(before) && before != '-') return true;
  }
  return false;
}

// Whether the text of [begin, start) ends with a negation and at most two more words
// (WRITE_NOT: не, не надо / нужно / стоит, нельзя, don't, do not, never, no need to), read word
// by word in its last NEGATION_WORDS words.
bool write_negated(std::string_view text, std::size_t begin, std::size_t start) {
  const std::size_t trimmed = before_space(text, start, begin);
  // After a negation ending at `e`: nothing, or white space and at most two more words.
  const auto rest_is_short = [&](std::size_t e) {
    if (e == trimmed) return true;
    if (!is_blank(decode_at(text, e).value)) return false;
    int words = 0;
    for (std::size_t at = after_space(text, e, trimmed); at < trimmed; at = after_space(text, at, trimmed)) {
      if (++words > 2) return false;
      while (at < trimmed && !is_blank(decode_at(text, at).value)) at += decode_at(text, at).size_bytes;
    }
    return true;
  };
  // The word after white space from `at`, when there is white space and a word.
  const auto next_word = [&](std::size_t at) -> std::optional<Key> {
    const std::size_t next = after_space(text, at, trimmed);
    if (next == at || next >= trimmed) return std::nullopt;
    return key_at(text, next, trimmed);
  };
  const auto is = [](const std::optional<Key>& key, const Word& word) { return is_word(key, word); };
  // Whether a negation that starts from `from` (after white space or at `begin`) ends well.
  const auto negation_from = [&](std::size_t from) {
    bool found = false;
    each_word_start(text, from, trimmed, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
      if ((kinds & MAY_NEGATE) == 0) return std::size_t{0};
      const std::optional<Key> key = key_at(text, at, trimmed);
      // At most two ends: "не" alone and "не" with the word after it.
      std::array<std::size_t, 2> ends{};
      std::size_t count = 0;
      const auto push_back = [&](std::size_t e) { ends[count++] = e; };
      if (is(key, U"не")) {
        push_back(key->end);
        const std::optional<Key> then = next_word(key->end);
        if (is(then, U"надо") || is(then, U"нужно") || is(then, U"стоит")) push_back(then->end);
      }
      if (is(key, U"нельзя") || is(key, U"never") || is(key, U"dont")) push_back(key->end);
      if (is(key, U"don") && key->end < trimmed) {
        const std::size_t t = after_apostrophe(text, key->end);
        if (t > key->end && t < trimmed) {
          const Key tail = key_at(text, t, trimmed);
          if (is_word(tail, U"t")) push_back(tail.end);
        }
      }
      if (is(key, U"do")) {
        const std::optional<Key> then = next_word(key->end);
        if (is(then, U"not")) push_back(then->end);
      }
      if (is(key, U"no")) {
        const std::optional<Key> need = next_word(key->end);
        if (is(need, U"need")) {
          const std::optional<Key> to = next_word(need->end);
          if (is(to, U"to")) push_back(to->end);
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (rest_is_short(ends[i])) {
          found = true;
          return STOP;
        }
      }
      return key->end;
    });
    return found;
  };
  // Most negations stand in the last word before the verb: that word is read first, and the
  // NEGATION_WORDS words only when it holds none (a negation found there is found in them too).
  std::size_t from = before_word(text, trimmed, begin);
  if (negation_from(from)) return true;
  const std::size_t near = from;
  for (int i = 1; i < NEGATION_WORDS && from > begin; ++i) {
    from = before_space(text, from, begin);
    from = before_word(text, from, begin);
  }
  return from < near && negation_from(from);
}

constexpr std::string_view SENTENCE_MARKS = ".!?\n;";
constexpr std::array<bool, 256> DECISION_MARKS = [] {
  std::array<bool, 256> marks{};
  for (const unsigned char c : SENTENCE_MARKS) marks[c] = true;
  return marks;
}();

// The fewest bytes of a sentence that asks to write ("add map": a verb of three letters, a
// character between, a map word of three) and of one that states a decision ("deadend").
constexpr std::size_t REQUEST_BYTES_MIN = 7;
constexpr std::size_t DECISION_BYTES_MIN = 7;

bool is_decision_mark(char c) { return DECISION_MARKS[static_cast<unsigned char>(c)]; }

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

// The bytes that begin an opening quote character.
constexpr std::array<bool, 256> QUOTE_FIRST_BYTES = [] {
  std::array<bool, 256> firsts{};
  for (const QuoteEnds& q : QUOTE_ENDS) firsts[static_cast<unsigned char>(q.open.front())] = true;
  return firsts;
}();

// Where the next byte from `at` that begins an opening quote character stands; the text's size:
// none. Such bytes are far apart in most questions.
std::size_t next_quote_byte(std::string_view text, std::size_t at) {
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
std::size_t closing_from(std::string_view text, std::string_view close, std::size_t from) {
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

bool decided(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  std::string head_kept, unpasted_kept, unquoted_kept;
  std::string_view text = readable_head(prompt, head_kept);
  if (may_hold_paste(text)) text = unpasted_kept = _unpasted(text);
  if (may_hold_quote(text)) {
    ShorterText out(unquoted_kept, text.size());
    unquote_into(text, out, [](std::string_view, const QuoteEnds&, ShorterText& kept) { kept.add(' '); });
    text = unquoted_kept;
  }
  bool found = false;
  SentenceMarks marks(text);
  std::size_t begin = 0;
  while (begin < text.size() && !found) {
    std::size_t end = marks.from(begin);
    if (end < text.size()) ++end;  // the sentence keeps its mark
    // A question ends in "?" before any white space; "?" ends a sentence, so only a sentence
    // whose mark is "?" does.
    if (end - begin >= DECISION_BYTES_MIN && text[end - 1] != '?') {
      std::size_t decisions_from = begin;  // the matches do not overlap
      each_word_start(text, begin, end, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto&) {
        // Every decision after a word of delay is put off: the sentence has no more to say.
        const bool may_delay = (kinds & MAY_DELAY) != 0;
        const bool may_decide = at >= decisions_from && (kinds & MAY_DECIDE) != 0;
        if (!may_delay && !may_decide) return std::size_t{0};
        const Key key = key_at(text, at, end);
        if (may_delay && later_at(text, key, end) != std::string_view::npos) return STOP;
        // The reading goes on after the word, whose end the key already tells.
        if (!may_decide) return key.end;
        const std::size_t phrase_end = decision_at(text, key, end);
        if (phrase_end == std::string_view::npos) return key.end;
        decisions_from = phrase_end;
        if (ends_negated(text, begin, at)) return std::size_t{0};
        found = true;
        return STOP;
      });
    }
    begin = end;
  }
  return found;
}

// The end of a map word (the case forms of карта, атлас, план, факт and журнал; map, maps,
// atlas, fact map, plan map, journal) that starts with the word `key`, and whether it goes on
// into the next white-space separated word; npos: none there.
struct MapWord {
  std::size_t end = std::string_view::npos;
  bool spaced = false;  // "fact map", "plan map"
};

MapWord map_word_at(std::string_view text, const Key& key, std::size_t end) {
  if (!key.hyphen && MAP_WORDS.contains(key)) return {key.end, false};
  if (!OBJECT_LEADS.contains(key)) return {};
  const std::optional<Key> map = spaced_word(text, key.end, end);
  if (map && is_word(map, U"map") && !map->hyphen) return {map->end, true};
  return {};
}

// A word that may be a write verb (its first two characters begin one), waiting for the first
// map word after it; whether it is one is read only once a map word comes, but for a verb inside
// a white-space separated word, which is read at once.
struct Verb {
  std::size_t start;
  std::size_t piece;     // the white-space separated word it stands in, counted from the sentence's start
  bool read = false;     // a write verb inside its white-space separated word
  bool goes_on = false;  // (read) that word goes on after the verb
};

// Whether a write verb of the sentence [begin, end) has its map word within the OBJECT_WORDS
// white-space separated words after it (the verb's own word counting as the first when it goes
// on after the verb), no negation before it and no word of condition or delay after the map word.
// The sentence is read once: each word's key is made at most once on the way, and the
// white-space separated words are counted as the reading goes, so the window after a verb needs
// no reading of its own. A verb's own key is made only when a map word follows it.
bool sentence_asks(std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<Verb> waiting;  // in order; those before `first_waiting` are done
  std::size_t first_waiting = 0;
  // Whether the verbs that stand inside one white-space separated word, after its first
  // character, are negated: no negation inside that word counts for them (one would end right
  // before the verb, which then starts no word), and the words before it and how many follow a
  // negation there are the same for all of them, so that is asked once per word. Asked verb by
  // verb, a word of many verbs would be read again for each.
  std::size_t negated_piece = STOP;
  bool negated_inside = false;
  const auto inside = [&](const Verb& verb) {
    return verb.start > begin && !is_blank(decode_before(text, verb.start).value);
  };
  const auto negated = [&](const Verb& verb) {
    if (inside(verb)) {
      if (negated_piece != verb.piece) {
        negated_piece = verb.piece;
        negated_inside = write_negated(text, begin, verb.start);
      }
      return negated_inside;
    }
    return write_negated(text, begin, verb.start);
  };
  bool delayed = false;  // a word of delay was read: no later verb counts
  bool asks = false;
  each_word_start(
      text, begin, end, [&](std::size_t at, base::text::CodePoint, std::uint8_t kinds, const auto& pieces_at) {
        // Most words can begin no word of the patterns: they are passed first.
        if (!delayed && (kinds & (MAY_DELAY | MAY_WRITE | MAY_MAP)) == 0) return std::size_t{0};
        const std::size_t pieces = pieces_at();
        if (!waiting.empty()) {
          while (first_waiting < waiting.size() && pieces - waiting[first_waiting].piece > OBJECT_WORDS)
            ++first_waiting;
          if (first_waiting == waiting.size() || first_waiting > OBJECT_WORDS * 2) {  // the list stays short
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(first_waiting));
            first_waiting = 0;
          }
        }
        const bool may_wait = first_waiting < waiting.size();
        if (delayed && !may_wait) return STOP;
        // Every verb after a word of delay is put off; the verbs before it still look for their
        // map word.
        const bool may_delay = !delayed && (kinds & MAY_DELAY) != 0;
        const bool may_write = !delayed && (kinds & MAY_WRITE) != 0;
        const bool may_map = may_wait && (kinds & MAY_MAP) != 0;
        if (!may_delay && !may_write && !may_map) return std::size_t{0};
        std::size_t word_end = 0;
        if (may_delay || may_map) {
          const Key key = key_at(text, at, end);
          word_end = key.end;
          if (may_delay && later_at(text, key, end) != std::string_view::npos) {
            delayed = true;
          } else if (may_map) {
            const MapWord map = map_word_at(text, key, end);
            if (map.end != std::string_view::npos) {
              const std::size_t map_piece = pieces + (map.spaced ? 1 : 0);
              if (!then_follows(text, map.end, end)) {
                for (std::size_t i = first_waiting; i < waiting.size(); ++i) {
                  const Verb& verb = waiting[i];
                  if (map_piece - verb.piece > OBJECT_WORDS) continue;
                  bool goes_on = verb.goes_on;
                  if (verb.read) {
                    if (negated_piece == verb.piece && negated_inside) continue;  // known negated
                  } else {
                    const Key verb_key = key_at(text, verb.start, end);
                    if (verb_at(verb_key) == std::string_view::npos) continue;
                    goes_on = verb_key.end < end && !is_blank(decode_at(text, verb_key.end).value);
                  }
                  if (goes_on && map_piece - verb.piece == OBJECT_WORDS) continue;
                  if (!negated(verb)) {
                    asks = true;
                    return STOP;
                  }
                }
              }
              waiting.clear();
              first_waiting = 0;
            }
          }
        }
        if (may_write) {
          if (at == begin || is_blank(decode_before(text, at).value)) {
            waiting.push_back({at, pieces});
          } else {
            // The verbs inside one white-space separated word differ, for a map word after them,
            // only in whether the word goes on after them (their negation is the same): one of
            // each kind is kept, so that a word of many of them keeps no long list.
            const Key verb_key = key_at(text, at, end);
            word_end = verb_key.end;
            if (verb_at(verb_key) != std::string_view::npos) {
              const bool goes_on = verb_key.end < end && !is_blank(decode_at(text, verb_key.end).value);
              const bool kept = !waiting.empty() && waiting.back().read && waiting.back().piece == pieces &&
                                waiting.back().goes_on == goes_on;
              if (!kept) waiting.push_back({at, pieces, true, goes_on});
            }
          }
        }
        return word_end;
      });
  return asks;
}

bool asked(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  std::string head_kept, unquoted_kept;
  std::string_view text = readable_head(prompt, head_kept);
  if (may_hold_quote(text)) {
    ShorterText out(unquoted_kept, text.size());
    unquote_into(text, out, [](std::string_view span, const QuoteEnds& quote, ShorterText& kept) {
      const std::string_view inside =
          span.substr(quote.open.size(), span.size() - quote.open.size() - quote.close.size());
      if (inside.size() >= VERB_BYTES_MIN && holds_verb(inside)) {
        kept.add(' ');
        return;
      }
      kept.add(' ');
      kept.add(inside);
      kept.add(' ');
    });
    text = unquoted_kept;
  }
  bool found = false;
  SentenceMarks marks(text);
  std::size_t begin = 0;
  while (begin < text.size() && !found) {
    std::size_t end = marks.from(begin);
    found = end - begin >= REQUEST_BYTES_MIN && sentence_asks(text, begin, end);
    while (end < text.size() && is_decision_mark(text[end])) ++end;
    begin = end;
  }
  return found;
}

// ---- The write-request line ----

const std::string M(core::config::MODULE_COMMAND);

struct Tables {
  std::string write_en =
      "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by "
      "the rules of " +
      M + " fact manifest · " + M +
      " plan manifest (find the existing node first, --project), decisions by the rule DECISIONS "
      "(what, why, what instead), after the edit get -> check. If it is no request for now - skip "
      "this.";
  std::string write_ru =
      "Talvonix · похоже, человек просит записать в карты (Fact Map / Plan Map) сейчас: сделай это по "
      "правилам " +
      M + " fact manifest · " + M +
      " plan manifest (сначала найди существующий узел, --project), решения — по правилу РЕШЕНИЯ "
      "(что, почему, что вместо), после правки get → check. Если это не просьба сейчас — пропусти.";
  std::string decision_en =
      "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it "
      "changes the next choice, write it into the maps now, not at the review: what was decided, "
      "why, what instead - the rule DECISIONS: " +
      M + " plan manifest. No decision or already written - skip this.";
  std::string decision_ru =
      "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если "
      "оно изменит следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, "
      "почему, что вместо — правило РЕШЕНИЯ: " +
      M + " plan manifest. Не решение или уже записано — пропусти.";
  std::string review_en = " Once written, confirm this part of the chat: " + M + " review here.";
  std::string review_ru = " Когда запишешь — подтверди эту часть чата: " + M + " review here.";
};

const Tables& tables() {
  static const Tables built;
  return built;
}

std::string with_project_option(const std::string& text, std::string_view kind, const std::string& option) {
  const std::string command = M + " " + std::string(kind) + " manifest";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = text.find(command); found != std::string::npos; found = text.find(command, at)) {
    out.append(text, at, found + command.size() - at);
    out += option;
    at = found + command.size();
  }
  out.append(text, at);
  return out;
}

std::optional<std::string> request_line(const Value& event, const core::config::Config& cfg) {
  if (!cfg.recall || !event.is_object()) return std::nullopt;
  const Value* prompt = event.find("prompt");
  const Value none;
  const Value& asked_text = prompt ? *prompt : none;
  const bool is_write = asks_to_write(asked_text);
  if (!is_write && !says_decision(asked_text)) return std::nullopt;
  std::vector<const core::config::Project*> available;
  for (const core::config::Project& p : cfg.projects) {
    const std::filesystem::path file = std::filesystem::path(p.maps_dir) / mapdata::FILE;
    if (platform::file_kind(file) == platform::FileKind::regular) available.push_back(&p);
  }
  if (available.empty() && cfg.map_sources.empty()) return std::nullopt;
  const bool ru = cfg.language == "ru";
  const Tables& t = tables();
  std::string text = is_write ? (ru ? t.write_ru : t.write_en) : (ru ? t.decision_ru : t.decision_en);
  std::string result;
  if (!available.empty()) {
    const std::string option = " --project " + core::config::quoted(available.front()->id);
    text = with_project_option(text, "fact", option);
    text = with_project_option(text, "plan", option);
    std::string ids;
    for (const auto* p : available) ids += (ids.empty() ? "" : ", ") + p->id;
    result = text + (ru ? " Проекты карт: " + ids + ". Назначение выбирай по смыслу разговора, не по папке."
                        : " Map projects: " + ids + ". Choose destinations by topic, not by cwd.");
    if (is_write && _review_on(cfg)) result += ru ? t.review_ru : t.review_en;
  } else {
    result = ru ? "Talvonix · выбери карту по смыслу разговора, не по папке."
                : "Talvonix · choose the map by topic, not cwd.";
  }
  if (!cfg.map_sources.empty()) {
    const Value catalog = hint_sources::native_catalog(cfg.map_sources);
    std::string entries;
    for (const Value& item : catalog.as_array()) {
      if (!entries.empty()) entries += "; ";
      // The name comes from the settings as the person typed it: it must not break the line.
      entries += base::one_line(item.find("id")->as_string()) + " (" + base::one_line(item.find("name")->as_string()) +
                 ") · " + item.find("commands")->find("manifest")->as_string();
    }
    result += (ru ? " Внешние карты: " : " Native maps: ") + entries +
              (ru ? ". Запись и check — только их родными CLI." : ". Write and check through their own CLIs only.");
  }
  return core::config::cmd(result);
}

// ---- The dispatchers' JSON forms ----

std::vector<std::string> strings_of(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Value& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

Value list_of(const std::vector<std::string>& items) { return Value(base::json::Array(items.begin(), items.end())); }

const Value& arg(const features::Args& args, std::size_t i) {
  static const Value none;
  return i < args.size() ? args[i] : none;
}

std::string plain_shown(std::string_view text) { return std::string(text); }

core::config::Project project_of(const Value& dict) {
  core::config::Project p;
  if (const std::string* id = dict.string_at("id")) p.id = *id;
  if (const std::string* name = dict.string_at("name")) p.name = *name;
  if (const std::string* root = dict.string_at("root")) p.root = *root;
  if (const std::string* maps_dir = dict.string_at("maps_dir")) p.maps_dir = *maps_dir;
  return p;
}

}  // namespace

std::string _unpasted(std::string_view text) {
  std::string kept;
  std::size_t at = 0;
  for (;;) {
    std::size_t open_end = 0, close_end = 0;
    const std::size_t open = find_tag(text, PASTE_OPEN, at, &open_end);
    if (open == std::string_view::npos) break;
    const std::size_t tag_end = text.find('>', open_end);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_tag(text, PASTE_CLOSE, tag_end + 1, &close_end);
    kept.append(text.substr(at, open - at));
    kept += ' ';
    at = close != std::string_view::npos ? close_end : text.size();
  }
  kept.append(text.substr(at));
  return kept;
}

std::string _unquoted(std::string_view text, const Put& put) {
  std::string kept;
  kept.reserve(text.size());
  GrowingText out(kept);
  unquote_into(text, out, [&](std::string_view span, const QuoteEnds&, GrowingText& into) { into.add(put(span)); });
  return kept;
}

bool says_decision(const Value& prompt) { return prompt.is_string() && decided(prompt.as_string()); }
bool says_decision(std::string_view prompt) { return decided(prompt); }
bool asks_to_write(const Value& prompt) { return prompt.is_string() && asked(prompt.as_string()); }
bool asks_to_write(std::string_view prompt) { return asked(prompt); }

bool _review_on(const core::config::Config& cfg) {
  try {
    const std::optional<Value> section = map_review::settings(cfg);
    return section.has_value() && !(section->is_object() && section->size() == 0) && !section->is_null();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> write_request_line(const Value& event, const core::config::Config& cfg) {
  try {
    return request_line(event, cfg);
  } catch (...) {
    return std::nullopt;  // a hook never loses its answer for this line
  }
}

features::WordHint word_hint(const features::WordHintArgs& args) {
  Value record = Value::object();
  if (!args.cfg.recall) {
    record.set("state", "off");
    return {{}, std::move(record)};
  }
  if (args.cfg.projects.empty() && args.cfg.map_sources.empty()) {
    record.set("state", "no-sources");
    return {{}, std::move(record)};
  }
  trigrams::HookCall call;
  call.assistant = args.assistant ? std::string_view(*args.assistant) : std::string_view();
  if (!args.session.empty()) call.sid = std::string(args.session);
  call.reply = std::string(args.reply);
  call.records = &args.witnessed;
  call.path = args.path.value_or("");
  const std::string kind = args.kind.value_or("");
  call.kind = kind;
  call.deadline = args.deadline;
  if (args.say != nullptr) {
    const features::Say& say = *args.say;
    call.say = [&say](const std::vector<std::string>& lines) { return say(lines); };
  }
  trigrams::HookAnswer answer = trigrams::hook(args.cfg, args.event, call);
  return {std::move(answer.lines), std::move(answer.diag)};
}

Value map_call(std::string_view name, const features::Args& args) {
  if (name == "card_open") return map_lookup::card_open();
  if (name == "map_tools") {
    const Value& sources = arg(args, 0);
    std::vector<Value> listed;
    if (sources.is_array()) listed.assign(sources.as_array().begin(), sources.as_array().end());
    const std::set<std::string> tools = map_lookup::map_tools(listed);
    return list_of(std::vector<std::string>(tools.begin(), tools.end()));
  }
  if (name == "atlas_terms") {
    const Value& text = arg(args, 0);
    if (!text.is_string()) return Value::array();
    const std::vector<std::string> tools = strings_of(arg(args, 3));
    return list_of(map_lookup::atlas_terms(text.as_string(), strings_of(arg(args, 1)), strings_of(arg(args, 2)),
                                           std::set<std::string>(tools.begin(), tools.end())));
  }
  if (name == "_card_line") {
    const Value& room = arg(args, 3);
    return list_of(map_lookup::_card_line(arg(args, 0).as_string(), arg(args, 1), plain_shown,
                                          room.is_null() ? map_lookup::UNDONE_LINES : room.as_int64()));
  }
  if (name == "_cards_line") {
    const Value& word = arg(args, 2);
    return map_lookup::_cards_line(arg(args, 0).as_string(), arg(args, 1),
                                   word.is_string() ? std::optional<std::string>(word.as_string()) : std::nullopt);
  }
  throw std::invalid_argument("no map lookup named " + std::string(name));
}

Value start_call(std::string_view name, const features::Args& args) {
  if (name == "maps_line" || name == "facts_line") {
    const Value& dict = arg(args, 0);
    const core::config::Project project = project_of(dict);
    Value row = arg(args, 3).is_object() ? arg(args, 3) : Value::object();
    const Value& secrets = arg(args, 2);
    const std::string listed = secrets.is_string() ? secrets.as_string() : "";
    const std::optional<std::string> line =
        name == "maps_line" ? map_start::maps_line(dict.is_object() ? &project : nullptr, arg(args, 1), listed, row)
                            : map_start::facts_line(dict.is_object() ? &project : nullptr, arg(args, 1), listed, row);
    return line ? Value(*line) : Value();
  }
  if (name == "_offer") {
    // text, cfg as a record, env, folder, project, [free,] source, row
    const Value& cfg = arg(args, 1);
    std::vector<std::string> ids;
    if (const Value* projects = cfg.is_object() ? cfg.find("projects") : nullptr; projects && projects->is_array()) {
      for (const Value& p : projects->as_array()) {
        if (const std::string* id = p.is_object() ? p.string_at("id") : nullptr) ids.push_back(*id);
      }
    }
    platform::Environment env;
    if (arg(args, 2).is_object()) {
      for (const auto& member : arg(args, 2).as_object()) {
        if (member.value.is_string()) env[member.key] = member.value.as_string();
      }
    }
    const bool has_free = args.size() >= 8;
    const Value& source = arg(args, has_free ? 6 : 5);
    Value row = arg(args, has_free ? 7 : 6).is_object() ? arg(args, has_free ? 7 : 6) : Value::object();
    const bool has_project = arg(args, 4).is_object();
    const std::optional<std::string> line =
        map_start::offer_for(arg(args, 0), ids, env, arg(args, 3).is_string() ? arg(args, 3).as_string() : "",
                             has_project, source.is_string() ? source.as_string() : "", row);
    return line ? Value(*line) : Value();
  }
  throw std::invalid_argument("no start operation named " + std::string(name));
}

std::shared_ptr<const features::Provider> provider() {
  static const std::shared_ptr<const features::Provider> made = [] {
    auto p = std::make_shared<features::Provider>();
    p->write_request_line = &write_request_line;
    p->map_call = &map_call;
    p->start_call = &start_call;
    p->start_context = &map_start::context;
    p->word_hint = &word_hint;
    p->record_names = &hint_sources::record_names;
    p->lookup_all = &hint_sources::lookup_all;
    p->maps_path = &map_lookup::_maps_path;
    p->cards = &map_lookup::_cards;
    p->card_lines = &map_lookup::_card_lines;
    return std::shared_ptr<const features::Provider>(std::move(p));
  }();
  return made;
}

}  // namespace maps::map_prompts
