// core/hint/names.hpp
//
// Card ids and whole-token mentions: tells a Fact Map card id (F12) and a Plan Map task id (P3)
// from any other word, and whether a word stands in a text as a token of its own rather than
// as a piece of a longer word, of a dotted name or of a folder path.
// Reading work states from texts lives in core/hint/states.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"

namespace core::hint::names {

// "F[1-9][0-9]*\Z" and "P[1-9][0-9]*\Z", applied from the start of a value: the whole value
// is the id, ASCII digits only, capital letter only, nothing after the digits (not even a
// line feed).
extern const base::regex::Regex NUMBER;
extern const base::regex::Regex TASK;

// True when `value` is a Fact Map card id; false for any other text.
bool is_number(std::string_view value);
// False when `value` is not a string.
bool is_number(const base::json::Value& value);
// Plain texts choose the text overload, not the JSON one.
inline bool is_number(const char* value) { return is_number(std::string_view(value)); }
inline bool is_number(const std::string& value) { return is_number(std::string_view(value)); }
// The same for a Plan Map task id.
bool is_task(std::string_view value);
bool is_task(const base::json::Value& value);
inline bool is_task(const char* value) { return is_task(std::string_view(value)); }
inline bool is_task(const std::string& value) { return is_task(std::string_view(value)); }

// A token character: a letter (category L), a character with a numeric value, "_" or "-".
bool _part(char32_t ch);

// True when `word` occurs in `name` as a whole token, both under full case folding. An
// occurrence counts when the character before it is neither a token character nor ".", and
// the character after it is not a token character, "/", "\" nor a "." that a token character
// follows. False when `word` is empty. Never throws.
bool stands_in(std::string_view word, std::string_view name);

// A text folded once for many stands_in questions: asking about each of thousands of names
// in a long question must not fold and scan the whole question per name. The tokens where a
// clean occurrence may begin are indexed by their leading run, so a question costs about the
// occurrences of the name's first run, not the length of the text.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text);
  // The index points into the folded text.
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;

  // stands_in(word, text) for the text given at construction. Never throws.
  bool stands_in(std::string_view word) const;

 private:
  std::u32string m_low;
  // Leading run (or single non-token character) of each clean beginning → its positions.
  std::unordered_map<std::u32string_view, std::vector<std::size_t>> m_starts;
};

}  // namespace core::hint::names
