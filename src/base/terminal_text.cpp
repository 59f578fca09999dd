// base/terminal_text.cpp
#include "base/terminal_text.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace base {

namespace {

bool is_obeyed(char32_t c) noexcept {
  if (c == U'\n' || c == U'\t') return false;
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xd800 && c <= 0xdfff);  // a lone surrogate, or a stray byte as code_point_at gives it
}

template <class Keep>
std::string kept(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::CodePoint cp = text::code_point_at(text, i);
    if (keep(cp.value)) out.append(text.substr(i, cp.size_bytes));
    i += cp.size_bytes;
  }
  return out;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  return kept(text, [](char32_t c) { return !is_obeyed(c); });
}

std::string terminal_json(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size();) {
    const text::CodePoint cp = text::code_point_at(json_text, i);
    // A line feed or tab in JSON text lies between tokens (the writer escapes them in strings).
    if (is_obeyed(cp.value) && cp.value >= 0x80 && !(cp.value >= 0xdc80 && cp.value <= 0xdcff && cp.size_bytes == 1)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp.value));
      out += escape;
    } else {
      out.append(json_text.substr(i, cp.size_bytes));
    }
    i += cp.size_bytes;
  }
  return out;
}

std::string printable_only(std::string_view text) {
  return kept(text, [](char32_t c) { return !(c >= 0xd800 && c <= 0xdfff) && text::is_printable(c); });
}

}  // namespace base
