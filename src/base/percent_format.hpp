// base/percent_format.hpp
//
// Python's printf-style `text % args` for the conversions the program's texts use: "%s" takes
// a text or a whole number (its decimal form), "%d" a whole number, and "%%" is one percent
// sign. Kept apart from snprintf so that a text from a table never becomes a C format string
// and texts with NUL bytes or of any length pass whole.
// Python's repr of numbers lives in base/repr.hpp and base/json_writer.hpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"

namespace base {

// A value to put into a text: a text, or a whole number of any size.
class PercentArg {
 public:
  PercentArg(std::string_view text) : m_text(text), m_is_number(false) {}
  PercentArg(const std::string& text) : m_text(text), m_is_number(false) {}
  PercentArg(const char* text) : m_text(text), m_is_number(false) {}
  PercentArg(std::int64_t number) : m_text(std::to_string(number)), m_is_number(true) {}
  PercentArg(int number) : PercentArg(static_cast<std::int64_t>(number)) {}
  // A JSON integer, exact at any size. Throws json::TypeError for any other value.
  static PercentArg integer(const json::Value& number);

  const std::string& text() const { return m_text; }
  bool is_number() const { return m_is_number; }

 private:
  std::string m_text;
  bool m_is_number;
};

// What Python's % raises: a conversion other than %s, %d and %%, a "%d" given a text, too few
// arguments or arguments left over. The messages follow Python's.
class PercentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `format` with each "%s" and "%d" replaced by the next of `args`, in order, and "%%" by "%".
// Throws PercentError (see above).
std::string percent_format(std::string_view format, std::initializer_list<PercentArg> args);

// `text` with each "%s" replaced by the next of `parts`, in order; a "%s" past the last part
// stays as it is and parts left over are dropped, and nothing else in `text` is special. For
// text tables whose languages do not all use every part. Never throws beyond std::bad_alloc.
std::string fill_parts(std::string_view text, const std::vector<std::string>& parts);

}  // namespace base
