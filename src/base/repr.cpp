/*
 * Writes text and JSON values the way Python's repr() shows them, appending to a string the caller
 * owns. Text goes through one scanner that copies unchanged runs whole and breaks them only where
 * an escape is needed. The value writer recurses through arrays and objects and sends string
 * values and object keys to that same scanner, so quoting is the same at each depth. The functions
 * that return a string wrap the appending ones.
 */
#include "base/repr.hpp"

#include <cmath>
#include <cstdio>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace base {

namespace {

void append_escape(std::string& out, char32_t c) {
  // The longest form, \U plus eight digits, takes 10 characters and a terminator, so 16 bytes are
  // enough for a code point.
  char escape[16];
  if (c < 0x100) {
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(c));
  }
  out.append(escape);
}

}  // namespace

void append_py_repr(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", while text holding
  // both kinds stays in single quotes with each ' escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.push_back(quote);
  std::size_t copied = 0;  // text[0, copied) is in `out`
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != static_cast<unsigned char>(quote)) {
      ++i;
      continue;
    }
    const text::CodePoint cp = text::code_point_at(text, i);
    // The b >= 0x80 test matters: a backslash or the chosen quote is printable too, and would
    // otherwise skip its escape.
    if (b >= 0x80 && text::is_printable(cp.value)) {
      i += cp.size_bytes;
      continue;
    }
    // Flushes the pending run first, so that it lands before the escape.
    out.append(text.data() + copied, i - copied);
    switch (cp.value) {
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\'':
      case '"':
        out.push_back('\\');
        out.push_back(static_cast<char>(b));
        break;
      default: append_escape(out, cp.value); break;
    }
    i += cp.size_bytes;
    copied = i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back(quote);
}

std::string py_repr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_py_repr(out, text);
  return out;
}

void append_py_value_repr(std::string& out, const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null: out += "None"; return;
    case json::Kind::boolean: out += value.as_bool() ? "True" : "False"; return;
    case json::Kind::integer: out += value.int_text(); return;
    case json::Kind::floating: {
      const double d = value.as_float();
      // NaN and the infinities are spelled out here, so format_float gets finite numbers only.
      if (std::isnan(d)) {
        out += "nan";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        out += json::format_float(d);
      }
      return;
    }
    case json::Kind::string: append_py_repr(out, std::string_view(value.as_string())); return;
    case json::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_py_value_repr(out, item);
      }
      out += ']';
      return;
    }
    case json::Kind::object: {
      out += '{';
      bool first = true;
      // Members keep the order in which as_object() yields them; {"a":[true,null]} gives {'a':
      // [True, None]}.
      for (const auto& member : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_py_repr(out, std::string_view(member.key));
        out += ": ";
        append_py_value_repr(out, member.value);
      }
      out += '}';
      return;
    }
  }
}

std::string py_value_repr(const json::Value& value) {
  std::string out;
  append_py_value_repr(out, value);
  return out;
}

}  // namespace base
