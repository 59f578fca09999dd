// core/hint/question_terms.hpp
//
// The search terms of a question and the map-card numbers it names. A term is always a name,
// never a plain word: what a span marked with backticks offers first, then the words of the
// question shaped like code or file names, and paths deep enough to mean something. Also the
// two word tests and the character sets and word list that the reading of the previous reply
// (core/hint/reply_names.hpp) and the conversation cues (core/hint/cues.hpp) share.
//
// Every function is pure and reads only constants made when the program starts; any thread may
// call them. Texts are UTF-8; lengths and cuts count code points. A text that is not valid
// UTF-8 (a lone surrogate from a "\ud800" escape) is read with U+FFFD in place of each fault.
// A value that is not a string reads as the empty text (text_of), which names nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/regex.hpp"

namespace core::hint {

using WordSet = std::set<std::string, std::less<>>;

inline constexpr std::size_t WORD_MIN = 4;        // fewest characters of a term
inline constexpr std::size_t SPAN_MAX = 80;       // most characters of a term and of a read span
inline constexpr std::size_t PROMPT_MAX = 20000;  // characters of a question that are read
inline constexpr std::size_t DASHED_MIN = 9;      // fewest characters of a dashed name

// Stripped from the edges of a piece of the question: . , : ; ! ? ( ) [ ] { } « » " ' * `
inline constexpr std::string_view STRIP = ".,:;!?()[]{}\u00AB\u00BB\"'*`";
// The quoting characters among them: « » " ' `
inline constexpr std::string_view QUOTES = "\u00AB\u00BB\"'`";
// STRIP without QUOTES, in the order of STRIP.
inline constexpr std::string_view EDGE = ".,:;!?()[]{}*";

// 86 command, tool, file and status words that never become terms; compared lower-cased.
extern const WordSet STOP;

// The patterns other readers of questions and records share.
extern const base::regex::Regex MARKED;  // "`([^`\n]+)`": a marked span, group 1 its content
extern const base::regex::Regex ID;      // a short lower-case hex id, used whole
extern const base::regex::Regex DATE;    // an ISO date, used at the start
extern const base::regex::Regex DMY;     // day.month[.year], used whole
extern const base::regex::Regex NUM;     // digits and full stops, used whole
extern const base::regex::Regex UNIT;    // a number with a unit of 1-3 letters, used whole
// A map-card number (group 2) with its optional owner (group 1), not inside a longer word,
// path or dashed range.
extern const base::regex::Regex NUMBERED;

// The text of a question value: its string, or "" for any other value.
std::string_view text_of(const base::json::Value& value);

// `text` as the pattern engine can read it: valid UTF-8 comes back as it is; each lone surrogate
// becomes one U+FFFD, any other fault U+FFFD as a "replace" decoding gives it.
std::string _readable(std::string_view text);

// The search terms of `text`, each as written, no two equal when lower-cased: the names of its
// marked spans first, then plain names and paths, read from its head of PROMPT_MAX characters.
// Never cut here: the caller keeps the first RULES max_terms. Never throws on a text.
std::vector<std::string> prompt_terms(std::string_view text);

// The map-card numbers of the head of `text` in order, each once ("F12", "shop-api:P3"); an
// owner-prefixed number and the bare one are two entries.
std::vector<std::string> card_numbers(std::string_view text);

// The names the marked spans of `text` offer, in order, each as written and each once: the
// first word of every span of at most SPAN_MAX characters that passes _is_word, leaving out
// Russian phrases, the assistants' slash commands and bare folder names.
std::vector<std::string> reply_terms(std::string_view text);

// The term test: 4 to 80 characters, not digits only, no leading "-", not a STOP word (also
// after its last "/"), no id, date, number or measure, some letter, and its lower-cased form
// not in `taken` (which is only read).
bool _is_word(std::string_view word, const WordSet& taken);

// The name test: snake_case, a well-known bare file name, a dot-file, a long dashed identifier
// with digits, or a dotted name with an extension.
bool _is_name(std::string_view word);

}  // namespace core::hint
