// base/one_line.hpp
//
// Text from outside (a map's names and descriptions, a record's id) shown inside one line of
// our own output: every line break that Python's str.splitlines() knows and every other control
// character written as an escape, so the text can neither start a line of its own nor move the
// terminal's cursor, and, for a text that stands between marks of the line (a closing quote, a
// field separator), those marks written as escapes too, so the text ends where the line's own
// mark stands. Python's repr() is base/repr.hpp's.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` on one line: \n, \r and \t for those characters, \uXXXX (lower-case hex) for every
// other control character (C0, DEL, C1, among them VT, FF, U+001C..U+001E and U+0085) and for
// U+2028 and U+2029. Everything else, a lone surrogate or stray byte included, is copied as it
// is (the output writer escapes those).
std::string one_line(std::string_view text);

// Whether one_line(text) would give `text` unchanged: no line break and no control character.
bool is_one_line(std::string_view text) noexcept;

// one_line(text), with every code point of `marks` (UTF-8) written as \uXXXX as well: the text
// of a field that a line closes with one of those marks ("»", the quote, the " · " between
// fields) cannot close it early and add a tail that reads as another field.
std::string one_field(std::string_view text, std::string_view marks);

}  // namespace base
