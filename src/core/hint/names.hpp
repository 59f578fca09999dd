// core/hint/names.hpp
//
// Card ids and whole-token mentions: tells a Fact Map card id (F12) and a Plan Map task id (P3)
// from any other word, and whether a word stands in a text as a token of its own rather than
// as a piece of a longer word, of a dotted name or of a folder path.
// Reading work states from texts lives in core/hint/states.hpp.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace core::hint::names
