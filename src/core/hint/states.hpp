// core/hint/states.hpp
//
// The work-state reader: which kinds of work (deploy, breakage, fix, ...) a person's question
// asks about and a chat text tells of, in English and Russian. It holds the vocabulary, its
// two compiled word tables (TOLD for chat texts, ASKED for questions), the token normaliser
// with its clause-end and negation tests, and the readers built on them.
// Card ids and whole-word mentions live in core/hint/names.hpp.
//
// Everything here is built once and is read-only afterwards, so any number of threads may read
// it without a lock. The vocabulary's entries and the two tables are made on their first use
// (base/lazy.hpp), since most commands never read a state; the smaller sets are made with the
// program's static objects, and static objects of other files must not read those while they
// are being made (their order across files is not fixed).
//
// Words, tokens and entries are UTF-8 (or WTF-8); lengths and positions count code points.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/lazy.hpp"
#include "base/regex.hpp"

namespace core::hint::states {

// ---- The vocabulary ----

// The twelve states in the order every list of states follows.
extern const std::vector<std::string> STATES;
// The weak states: check, plan, setup, place.
extern const std::vector<std::string> WEAK;
// State -> {"en": label, "ru": label}, the names shown to a person.
extern const std::map<std::string, std::map<std::string, std::string>> LABELS;
// State -> further names a person may use for it (only "place": "place", "место").
extern const std::map<std::string, std::vector<std::string>> WAS;
// State -> the states whose records a question about it looks for; a missing state stands for
// itself (breakage -> breakage, fix; fix -> fix, breakage).
extern const std::map<std::string, std::vector<std::string>> LOOKS;

// State -> language ("en", "ru") -> entries. An entry is read from its end: a last "?" makes
// it ask-only, a last "!" tell-only; then trailing "=" make the last word whole (otherwise a
// stem); a leading "-" makes a minus stem; " .. " a parted phrase; blanks a phrase.
using Words = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
extern const base::Lazy<Words> WORDS;

using WordSet = std::set<std::string, std::less<>>;
extern const WordSet NEGATION;  // 30 words that cancel a state word shortly after them
extern const WordSet BRIDGE;    // 55 words that may stand between a negation and its word

inline constexpr std::size_t REACH = 2;    // bridge words a negation reaches over
inline constexpr std::size_t READ = 4000;  // characters of a question that are read
inline constexpr std::size_t BETWEEN = 8;  // most words between the parts of a parted phrase

// Character sets, each in code point order as listed for the vocabulary.
inline constexpr std::u32string_view EDGE =
    U".,:;!?()[]{}\u00AB\u00BB\"'*`\u201C\u201D\u2026";       // stripped off both ends of a word
inline constexpr std::u32string_view STOP = U".,:;!?\u2026";  // close a clause
inline constexpr std::u32string_view PARTS =
    U"()[]{}<>\u00AB\u00BB\"'\u201C\u201D\u2018\u2019,;`";     // a question head may end before
inline constexpr std::u32string_view CLOSES = U".:!?*\u2026";  // passed over at a head's cut

// Russian question words and the particles that, following one, make an indefinite word
// (что то, где нибудь) that names nothing.
struct Vague {
  WordSet words;
  WordSet particles;
};
extern const Vague _VAGUE;

// ---- Word-table compilation ----

enum class Side { both, asked, told };

struct Parsed {
  std::string text;  // the entry without its side marker and trailing "="
  bool whole;        // the last word must equal its token
  Side only;         // both, asked or told
};
// Reads the markers at the end of one entry; nothing is lower-cased or trimmed.
Parsed parse(std::string_view entry);

// A map that keeps its keys in first-insertion order.
template <class V>
class Keyed {
 public:
  // The value under `key`, nullptr when there is none.
  const V* find(const std::string& key) const {
    const auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : &m_items[it->second].second;
  }
  // The value under `key`, made empty on first use.
  V& slot(const std::string& key) {
    const auto [it, is_new] = m_index.try_emplace(key, m_items.size());
    if (is_new) m_items.emplace_back(key, V{});
    return m_items[it->second].second;
  }
  const std::vector<std::pair<std::string, V>>& items() const { return m_items; }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

 private:
  std::vector<std::pair<std::string, V>> m_items;
  std::unordered_map<std::string, std::size_t> m_index;
};

struct Phrase {
  std::vector<std::string> middle;  // words between the first and the last, maybe none
  std::string last;                 // without "="
  bool whole;                       // `last` must equal its token, else begin it
  std::string state;
};

// A parted phrase's pattern with its two parts as written: a text can only match where it
// holds both, so a text without them is passed over before the pattern is compiled and run.
struct Parted {
  std::string first;  // the words before " .. "
  std::string last;   // the words after it, without "="
  base::regex::Regex pattern;
};

// One side's compiled vocabulary. Lists keep compilation order; nothing is merged.
struct Table {
  Keyed<std::vector<std::string>> stems;   // prefix word -> states
  Keyed<std::vector<std::string>> wholes;  // whole word -> states
  Keyed<std::vector<Phrase>> phrases;      // first word -> phrase records
  Keyed<std::vector<Parted>> parted;       // state -> parted phrases
  std::vector<std::string> minus;          // stems that bar stem matching, all states
  std::vector<std::size_t> sizes;          // distinct stem lengths, ascending
  std::vector<std::string> states;         // states with a non-minus entry, STATES order
};

// Compiles `words` for `side` (Side::told or Side::asked): walks STATES, then the languages in
// code point order, then the entries, keeping those for both sides and for `side`.
Table table(const Words& words, Side side);

extern const base::Lazy<Table> TOLD;
extern const base::Lazy<Table> ASKED;
// Words of left context a reader of a slice must keep: max(REACH + 1, the words before the
// last word of the longest told phrase). 4 with this vocabulary.
extern const base::Lazy<std::size_t> LEAD;

// ---- Tokens and negation ----

// One token per word: the word with EDGE characters stripped from both ends and "ё" made "е",
// or "" for a word that can match nothing (it holds one of `names`, a digit unless it is the
// bare "0", looks like code or like a name or path, or is a negation word closing its clause).
// `words` are already lower-cased and hold no white space.
std::vector<std::string> plain(const std::vector<std::string_view>& words, const std::vector<std::string>& names = {});

// True when `word` closes a clause: after brackets and quotes at its end are dropped, its last
// character is one of STOP, or nothing is left.
bool _stopped(std::string_view word);

// True when a NEGATION token stands at most REACH + 1 positions before `j` with only BRIDGE
// tokens between; a position in `stops` ends the look-back with false.
bool _taken_back(const std::vector<std::string>& tokens, std::size_t j, const std::set<std::size_t>& stops);

// ---- Reading states ----

enum class Negation { off, on };

// The states that `tokens` name in `book`, each once, in STATES order. With Negation::on a
// negated word names nothing and begins no phrase (unless it is itself a negation word). The
// first `spare` tokens name nothing alone but may negate and begin phrases that end at or
// after position `spare`.
std::vector<std::string> read(const std::vector<std::string>& tokens, const Table& book,
                              Negation negated = Negation::off, std::size_t spare = 0,
                              const std::set<std::size_t>& stops = {});

// The states a chat text tells of; `words` are its lower-cased words as split at white space.
// Negation bars words; clause ends are taken from `words` as given.
std::vector<std::string> told(const std::vector<std::string_view>& words, const std::vector<std::string>& names = {},
                              std::size_t spare = 0);

// The states a question asks about, read from its head of READ characters, lower-cased, with
// inline code spans masked. Negated words still count.
std::vector<std::string> asked(std::string_view text);
// The same for a value that may be missing or of another type: empty unless it is a string.
std::vector<std::string> asked(const base::json::Value& text);
// Plain texts choose the text overload, not the JSON one.
inline std::vector<std::string> asked(const char* text) { return asked(std::string_view(text)); }
inline std::vector<std::string> asked(const std::string& text) { return asked(std::string_view(text)); }

// A prefix of `text` of at most `limit` characters that does not end inside a word or split a
// one-line code span; `text` itself when it is short enough. A view into `text`.
std::string_view _start(std::string_view text, std::size_t limit = READ);

struct Wanted {
  std::vector<std::string> kinds;  // states to look for, first-seen order, never "status"
  bool status_only;                // "status" was asked and no other kind remains
};
Wanted wanted(const std::vector<std::string>& states);

}  // namespace core::hint::states
