// One JSON document through base::json::parse, both ways of treating a repeated key, and back
// through base::json::dump in each form the program writes.
//
// Properties:
// - refusing twins and keeping the last one agree: where the strict reading succeeds the
//   other gives the same value, and where only the other succeeds the strict one saw a twin;
// - dump's text parses back to an equal value. With ensure_ascii false the bytes of every
//   string are copied, so this holds for every value. With ensure_ascii true the text is
//   pure ASCII; a string that is not WTF-8 (a stray byte, or a surrogate pair spelled as two
//   encoded surrogates) cannot come back as it was (its keys may even merge or sort anew once
//   their stray bytes are U+FFFD), so for such values what comes back must be WTF-8 and must
//   then survive a second trip exactly;
// - with allow_nan false, dump refuses exactly the values holding NaN or an infinity.
//
// seeds: tests/core/data fuzz/seeds/json_value
// options: -max_len=4096
// short-runs: 120000
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace json = base::json;
using json::Value;

// Well-formed WTF-8: UTF-8 that may hold encoded surrogates, but never a high surrogate
// directly followed by a low one (that pair has a four-byte form of its own).
bool is_wtf8(std::string_view s) {
  bool after_high = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) low = 0xA0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    const bool is_high =
        b == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0 && static_cast<unsigned char>(s[i + 1]) <= 0xAF;
    const bool is_low = b == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xB0;
    if (after_high && is_low) return false;
    after_high = n == 3 && is_high;
    i += n;
  }
  return true;
}

bool all_wtf8(const Value& v) {
  if (v.is_string()) return is_wtf8(v.as_string());
  if (v.is_array()) {
    for (const Value& item : v.as_array()) {
      if (!all_wtf8(item)) return false;
    }
  }
  if (v.is_object()) {
    for (const json::Member& m : v.as_object()) {
      if (!is_wtf8(m.key) || !all_wtf8(m.value)) return false;
    }
  }
  return true;
}

bool has_non_finite(const Value& v) {
  if (v.is_float()) return !(v.as_float() - v.as_float() == 0.0);
  if (v.is_array()) {
    for (const Value& item : v.as_array()) {
      if (has_non_finite(item)) return true;
    }
  }
  if (v.is_object()) {
    for (const json::Member& m : v.as_object()) {
      if (has_non_finite(m.value)) return true;
    }
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

json::DumpOptions form(int i) {
  json::DumpOptions o;
  switch (i) {
    case 0:  // json.dumps defaults
      break;
    case 1:  // the journals' and outputs' raw form
      o.ensure_ascii = false;
      break;
    case 2:  // the configuration file
      o.indent = 2;
      o.ensure_ascii = false;
      break;
    case 3:
      o.indent = 0;
      o.sort_keys = true;
      break;
    case 4:  // a canonical compact form
      o.item_separator = ",";
      o.key_separator = ":";
      o.sort_keys = true;
      o.ensure_ascii = false;
      o.escape_del = true;
      break;
    default:
      o.indent = 1;
      o.allow_nan = false;
      break;
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Value> value;
  try {
    value = json::parse(text);
  } catch (const json::ParseError& e) {
    fuzz::require(e.pos() <= size && e.lineno() >= 1 && e.colno() >= 1 && e.char_pos() <= e.pos(),
                  "a parse error placed outside the text", e.what());
  }
  std::optional<Value> strict;
  bool is_twin = false;
  try {
    strict = json::parse(text, {.duplicate_keys = json::DuplicateKeys::refuse});
  } catch (const json::DuplicateKey& e) {
    is_twin = true;
    fuzz::require(e.pos() < size, "a twin placed outside the text", e.what());
  } catch (const json::ParseError&) {
  }
  if (strict) fuzz::require(value && *value == *strict, "refusing twins read another value", text);
  if (value && !strict) fuzz::require(is_twin, "only the twin-keeping reading succeeded without a twin", text);
  if (!value) return 0;

  const bool is_exact = all_wtf8(*value);
  for (int i = 0; i <= 5; ++i) {
    const json::DumpOptions options = form(i);
    std::string out;
    try {
      out = json::dump(*value, options);
    } catch (const json::DumpError&) {
      fuzz::require(!options.allow_nan && has_non_finite(*value), "dump refused a value it can write", text);
      continue;
    }
    fuzz::require(options.allow_nan || !has_non_finite(*value), "dump wrote a non-finite float though asked not to",
                  out);
    Value back;
    try {
      back = json::parse(out);
    } catch (const json::Error& e) {
      fuzz::fail("dump wrote text that does not parse", std::string(e.what()) + " in " + out);
    }
    if (!options.ensure_ascii || is_exact) {
      fuzz::require(back == *value, "dump's text parsed back to another value", out);
    } else {
      // What came back is WTF-8 now, so it must survive the trip exactly.
      fuzz::require(all_wtf8(back), "dump's ASCII text read back as no WTF-8", out);
      fuzz::require(json::parse(json::dump(back, options)) == back,
                    "a value read from dump's text does not survive another trip", out);
    }
    if (options.ensure_ascii) fuzz::require(is_ascii(out), "ensure_ascii wrote a byte outside ASCII", out);
  }
  return 0;
}
