// base/repr.hpp
//
// Python's repr() of the scalar values the program prints with %r or str(): strings, integers,
// booleans and None. The repr of JSON lists and objects builds on append_py_repr.
// Printability follows base/text.hpp (Unicode 15.0 through ICU 72).
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_value.hpp"

namespace base {

// Appends repr(text) to `out`. `text` is UTF-8 or WTF-8: quotes are single, or double when the
// text holds ' and no "; backslash, \n, \r and \t are escaped, and the quote in use when both
// occur; code points that are not printable (base::text::is_printable) become \xhh below
// U+0100, \uhhhh below U+10000, else \Uhhhhhhhh, in lower-case hex; printable non-ASCII stays
// as it is. A lone surrogate shows as \udXXX; a stray byte b as \udcXX (Python's
// surrogateescape view of it).
void append_py_repr(std::string& out, std::string_view text);

// repr(text); see append_py_repr.
std::string py_repr(std::string_view text);
// A string literal must not fall to the bool overload (pointer-to-bool beats the conversion
// to string_view in overload resolution).
inline std::string py_repr(const char* text) { return py_repr(std::string_view(text)); }

// repr(True) / repr(False).
template <class T>
requires std::same_as<T, bool> std::string py_repr(T value) { return value ? "True" : "False"; }

// repr() of an int: plain decimal, "-" for negatives. Character types are left out so a char
// is never printed as a number by accident.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
         !std::same_as<T, char32_t> && !std::same_as<T, wchar_t> && !std::same_as<T, signed char> &&
         !std::same_as<T, unsigned char>) std::string py_repr(T value) {
  return std::to_string(value);
}

// repr(None).
inline std::string py_repr(std::nullptr_t) { return "None"; }

// repr() of a value read from JSON, as Python shows the object it parsed into: None, True,
// False, integers in decimal, floats as repr(float) ("1.0", "inf", "nan"), strings as above,
// lists as [a, b] and objects as {'k': v}.
std::string py_value_repr(const json::Value& value);
void append_py_value_repr(std::string& out, const json::Value& value);

}  // namespace base
