// base/one_line.cpp
#include "base/one_line.hpp"

#include <cstdio>

#include "base/text_utf8.hpp"

namespace base {

namespace {

bool is_breaking(char32_t c) noexcept { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

bool is_mark(char32_t c, std::string_view marks) noexcept {
  for (std::size_t i = 0; i < marks.size();) {
    const text::CodePoint mark = text::code_point_at(marks, i);
    if (mark.value == c) return true;
    i += mark.size_bytes;
  }
  return false;
}

// The longest escape, \U0010ffff, takes 10 characters and the terminating zero, which fits in 12.
void append_escape(std::string& out, char32_t c) {
  char escape[12];
  if (c > 0xffff) {
    std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(c));
  } else {
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
  }
  out += escape;
}

}  // namespace

std::string one_field(std::string_view text, std::string_view marks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::CodePoint cp = text::code_point_at(text, i);
    const char32_t c = cp.value;
    if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (is_breaking(c) || (!marks.empty() && is_mark(c, marks))) {
      append_escape(out, c);
    } else {
      // Copies the source bytes instead of encoding `c` again, so a stray byte comes out
      // unchanged.
      out.append(text.substr(i, cp.size_bytes));
    }
    i += cp.size_bytes;
  }
  return out;
}

std::string one_line(std::string_view text) { return one_field(text, {}); }

// Stops at the first breaking character; an empty text counts as one line.
bool is_one_line(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const text::CodePoint cp = text::code_point_at(text, i);
    if (is_breaking(cp.value)) return false;
    i += cp.size_bytes;
  }
  return true;
}

}  // namespace base
