/*
 * Builds JSON text by appending to a single string while walking a Value from the root. dump()
 * makes a Writer, whose value() chooses a method by kind; array() and object() call value() again
 * one level deeper, so nesting is recursion. Strings and keys share write_string(), driven by one
 * of three tables built at compile time and chosen once per Writer. dump_canonical() is dump()
 * with fixed options. format_float() lays out finite numbers for the Writer and for callers
 * outside it.
 */
#include "base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace base::json {

namespace {

// What to do with each byte of a string: 0 copies it; a letter writes backslash + letter;
// 'u' writes \u00XX; 'x' starts a multi-byte sequence to write as \uXXXX.
using EscapeTable = std::array<char, 256>;

// Bytes not named here keep the 0 of the empty initialiser. The loop over the control characters
// must come first, because the short escapes such as \n overwrite its 'u'.
constexpr EscapeTable make_table(bool ascii_only, bool escape_del) {
  EscapeTable t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  // Python's ensure_ascii escapes everything outside ' '..'~', so DEL too.
  if (ascii_only || escape_del) t[0x7F] = 'u';
  if (ascii_only) {
    for (int c = 0x80; c < 0x100; ++c) t[c] = 'x';
  }
  return t;
}

constexpr EscapeTable ASCII_TABLE = make_table(true, false);
constexpr EscapeTable RAW_TABLE = make_table(false, false);
constexpr EscapeTable RAW_DEL_TABLE = make_table(false, true);

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  const char buf[6] = {'\\',           'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF],
                       HEX[unit & 0xF]};
  // The length is passed because buf has no terminating zero.
  out.append(buf, 6);
}

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Writes the WTF-8 sequence starting at `p` as \u escapes and returns the byte after it. A
// byte that starts no valid sequence becomes \ufffd on its own.
const unsigned char* write_non_ascii(std::string& out, const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const std::ptrdiff_t left = end - p;
  std::uint32_t cp = 0xFFFD;
  std::ptrdiff_t length = 1;
  // C0 and C1 are left out as lead bytes since they could only encode ASCII the long way. C3 A9
  // gives (3 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && is_continuation(p[1])) {
    cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF && left >= 3 && is_continuation(p[1]) && is_continuation(p[2]) &&
             (c != 0xE0 || p[1] >= 0xA0)) {
    // ED A0..BF xx are encoded surrogates: valid WTF-8, written as the lone \udXXX they are.
    cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    length = 3;
  } else if (c >= 0xF0 && c <= 0xF4 && left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) &&
             is_continuation(p[3]) && (c != 0xF0 || p[1] >= 0x90) && (c != 0xF4 || p[1] < 0x90)) {
    // The bounds on p[1] keep the result within U+10000..U+10FFFF: F0 needs at least 90, F4 less
    // than 90.
    cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    length = 4;
  }
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 | (cp >> 10));
    append_u_escape(out, 0xDC00 | (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
  // The length is at least 1 even for a bad byte, so the caller's loop moves on.
  return p + length;
}

// Plain bytes are copied in runs: `run` is the first byte not yet written, and a run is flushed
// when a byte needing an escape turns up and once more at the end.
void write_string(std::string& out, std::string_view s, const EscapeTable& table) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto* run = p;
  while (p != end) {
    const char action = table[*p];
    if (action == 0) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (action == 'x') {
      p = write_non_ascii(out, p, end);
    } else if (action == 'u') {
      append_u_escape(out, *p);
      ++p;
    } else {
      out.push_back('\\');
      out.push_back(action);
      ++p;
    }
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
}

class Writer {
 public:
  // Keeps references to `out` and `options`, so both must outlive the Writer. The separator is a
  // string of its own because value_or() returns a temporary.
  Writer(std::string& out, const DumpOptions& options)
      : m_out(out),
        m_options(options),
        m_table(options.ensure_ascii ? ASCII_TABLE
                : options.escape_del ? RAW_DEL_TABLE
                                     : RAW_TABLE),
        m_item_separator(options.item_separator.value_or(options.indent ? "," : ", ")) {}

  // `level` is the depth of `v` itself, 0 for the root; scalars ignore it.
  void value(const Value& v, std::size_t level) {
    switch (v.kind()) {
      case Kind::null: m_out += "null"; return;
      case Kind::boolean: m_out += v.as_bool() ? "true" : "false"; return;
      case Kind::integer: integer(v); return;
      case Kind::floating: floating(v.as_float()); return;
      case Kind::string: write_string(m_out, v.as_string(), m_table); return;
      case Kind::array: array(v.as_array(), level); return;
      case Kind::object: object(v.as_object(), level); return;
    }
  }

 private:
  void integer(const Value& v) {
    if (!v.fits_int64()) {
      m_out += v.int_text();
      return;
    }
    // The longest int64 text, -9223372036854775808, has 20 characters, so to_chars() cannot run
    // out of room.
    char digits[24];
    m_out.append(digits, std::to_chars(digits, digits + sizeof digits, v.as_int64()).ptr);
  }

  void floating(double d) {
    if (std::isfinite(d)) {
      m_out += format_float(d);
      return;
    }
    // Python 3.11's words; later versions append the value.
    if (!m_options.allow_nan) throw DumpError("Out of range float values are not JSON compliant");
    m_out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
  }

  // Python's layout: after the opening bracket and after each separator a new line indented
  // one level deeper; before the closing bracket a new line at the container's own level.
  void newline(std::size_t level) {
    // Tests whether an indent is given, not its size: an indent of 0 still breaks the line.
    if (!m_options.indent) return;
    m_out.push_back('\n');
    m_out.append(*m_options.indent * level, ' ');
  }

  void array(const Array& elements, std::size_t level) {
    if (elements.empty()) {
      m_out += "[]";
      return;
    }
    m_out.push_back('[');
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) m_out += m_item_separator;
      newline(level + 1);
      value(elements[i], level + 1);
    }
    newline(level);
    m_out.push_back(']');
  }

  void object(const Object& members, std::size_t level) {
    if (members.empty()) {
      m_out += "{}";
      return;
    }
    // Sorting pointers leaves the caller's Object as it is and copies no member.
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const Member& m : members) order.push_back(&m);
    if (m_options.sort_keys) {
      // Members with equal keys are all written, in their first order.
      std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    }
    m_out.push_back('{');
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i != 0) m_out += m_item_separator;
      newline(level + 1);
      write_string(m_out, order[i]->key, m_table);
      m_out += m_options.key_separator;
      value(order[i]->value, level + 1);
    }
    newline(level);
    m_out.push_back('}');
  }

  std::string& m_out;
  const DumpOptions& m_options;
  const EscapeTable& m_table;
  std::string m_item_separator;
};

}  // namespace

std::string dump(const Value& value, const DumpOptions& options) {
  std::string out;
  Writer(out, options).value(value, 0);
  return out;
}

std::string dump_canonical(const Value& value) {
  DumpOptions options;
  options.ensure_ascii = true;
  options.sort_keys = true;
  options.item_separator = ",";
  options.key_separator = ":";
  options.escape_del = true;
  return dump(value, options);
}

std::string format_float(double d) {
  // NaN and the infinities leave before the layout below, which relies on finding an 'e' in the
  // text.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest round-trip digits, as "-d.ddde-XX"; then laid out the way repr() does.
  char buf[40];
  const char* const end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  const char* p = buf;
  std::string out;
  // The sign is taken from the text, not by comparing d with 0, so -0.0 keeps its minus.
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  const char* const e = std::find(p, end, 'e');
  // Collects the digits without the point: "1.5e+300" gives "15", and "1e+16", which has no point,
  // gives "1".
  std::string digits(1, *p);
  if (e - p > 2) digits.append(p + 2, e);
  int exponent = 0;
  const char* q = e + 1;
  const bool negative_exponent = *q == '-';
  // from_chars() accepts no leading '+', so the sign is stepped over and applied afterwards.
  if (*q == '-' || *q == '+') ++q;
  std::from_chars(q, end, exponent);
  if (negative_exponent) exponent = -exponent;

  if (exponent >= -4 && exponent < 16) {
    // Exponent -4 with digits "1" gives "0.", three zeros and "1": 0.0001.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // Digits before the point. 100000.0 has digits "1" and exponent 5, so whole is 6 and five
      // zeros are added; 123.45 has "12345" and exponent 2, so the point follows three digits.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Python writes at least two exponent digits: 1e-05.
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

}  // namespace base::json
