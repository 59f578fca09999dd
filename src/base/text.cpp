#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/text_utf8.hpp"

namespace base::text {

namespace {

using Byte = unsigned char;

// Python's properties of the ASCII range, so the common case never reaches ICU.
enum AsciiFlag : std::uint8_t {
  SPACE = 1,
  ALPHA = 2,
  DIGIT = 4,  // decimal, digit and numeric coincide in ASCII
  UPPER = 8,
  LOWER = 16,
  PRINTABLE = 32,
  LINE_BREAK = 64,  // str.splitlines' ASCII line ends
};

constexpr std::array<std::uint8_t, 128> make_ascii_flags() {
  std::array<std::uint8_t, 128> flags{};
  for (int c = 0; c < 128; ++c) {
    std::uint8_t f = 0;
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) f |= SPACE;
    if (c >= 'A' && c <= 'Z') f |= ALPHA | UPPER;
    if (c >= 'a' && c <= 'z') f |= ALPHA | LOWER;
    if (c >= '0' && c <= '9') f |= DIGIT;
    if (c >= 0x20 && c < 0x7F) f |= PRINTABLE;
    if ((c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E)) f |= LINE_BREAK;
    flags[c] = f;
  }
  return flags;
}

constexpr std::array<std::uint8_t, 128> ASCII_FLAGS = make_ascii_flags();

bool has_flag(char32_t c, std::uint8_t flag) { return (ASCII_FLAGS[c] & flag) != 0; }

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

std::uint32_t category_mask(char32_t c) {
  if (c > 0x10FFFF) return U_GC_CN_MASK;
  return U_GET_GC_MASK(static_cast<UChar32>(c));
}

int numeric_type(char32_t c) {
  if (c > 0x10FFFF) return U_NT_NONE;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
}

bool has_property(char32_t c, UProperty property) {
  return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), property);
}

// ---- Case mapping ----

enum class Mapping { lower, upper, fold };

// Appends ICU's full mapping of `c`. The root locale ("") matters: a null locale would pick up
// the process locale, and tr, az or lt would map I, İ and accents their own way.
void append_mapped(std::string& out, char32_t c, Mapping mapping) {
  UChar source[2];
  std::int32_t source_size = 0;
  U16_APPEND_UNSAFE(source, source_size, static_cast<UChar32>(c));
  UChar mapped[16];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t size = 0;
  switch (mapping) {
    case Mapping::lower: size = u_strToLower(mapped, 16, source, source_size, "", &status); break;
    case Mapping::upper: size = u_strToUpper(mapped, 16, source, source_size, "", &status); break;
    case Mapping::fold: size = u_strFoldCase(mapped, 16, source, source_size, U_FOLD_CASE_DEFAULT, &status); break;
  }
  if (U_FAILURE(status) || size > 16) {  // cannot happen for one code point; keep it unchanged
    append_code_point(out, c);
    return;
  }
  for (std::int32_t i = 0; i < size;) {
    UChar32 unit;
    U16_NEXT_UNSAFE(mapped, i, unit);
    append_code_point(out, static_cast<char32_t>(unit));
  }
}

bool is_case_ignorable(char32_t c) { return has_property(c, UCHAR_CASE_IGNORABLE); }
bool is_cased(char32_t c) { return has_property(c, UCHAR_CASED); }

// Python's handle_capital_sigma: the sigma at text[at] is final when, skipping case-ignorable
// code points, a cased one comes before it and no cased one comes after it.
bool is_final_sigma(std::string_view text, std::size_t at, std::size_t size) {
  bool is_cased_before = false;
  for (std::size_t j = at; j > 0;) {
    const CodePoint cp = code_point_before(text, j);
    if (!is_case_ignorable(cp.value)) {
      is_cased_before = is_cased(cp.value);
      break;
    }
    j -= cp.size_bytes;
  }
  if (!is_cased_before) return false;
  for (std::size_t j = at + size; j < text.size();) {
    const CodePoint cp = code_point_at(text, j);
    if (!is_case_ignorable(cp.value)) return !is_cased(cp.value);
    j += cp.size_bytes;
  }
  return true;
}

// True for the code points whose full mapping (SpecialCasing.txt, CaseFolding.txt status F)
// may be longer than one code point: ß, İ, ŉ, ǰ, ΐ, ΰ, և, ẖ..ẞ, the Greek extended letters with
// breathings and iota subscripts, and the Latin and Armenian ligatures. Every other code point
// maps through the simple one-to-one tables. The exhaustive comparison with Python in
// text_test.cpp keeps this list honest.
bool may_map_to_several(char32_t c) {
  if (c < 0x1E96) {
    return c == 0xDF || c == 0x130 || c == 0x149 || c == 0x1F0 || c == 0x390 || c == 0x3B0 || c == 0x587;
  }
  return c <= 0x1E9E || (c >= 0x1F50 && c <= 0x1FFC) || (c >= 0xFB00 && c <= 0xFB17);
}

char32_t simple_mapping(char32_t c, Mapping mapping) {
  const auto value = static_cast<UChar32>(c);
  switch (mapping) {
    case Mapping::lower: return static_cast<char32_t>(u_tolower(value));
    case Mapping::upper: return static_cast<char32_t>(u_toupper(value));
    case Mapping::fold: return static_cast<char32_t>(u_foldCase(value, U_FOLD_CASE_DEFAULT));
  }
  return c;
}

// One pass for lower/upper/casefold: unchanged stretches are copied in bulk, ASCII is mapped
// by arithmetic, other code points by ICU's simple mapping, and ICU's full string mapping only
// runs for the few code points may_map_to_several names.
std::string map_case(std::string_view text, Mapping mapping) {
  const Byte* p = bytes_of(text);
  const std::size_t n = text.size();
  const Byte ascii_from = mapping == Mapping::upper ? 'a' : 'A';
  std::string out;
  out.reserve(n);
  std::size_t copied = 0;  // text[0, copied) is in `out`
  for (std::size_t i = 0; i < n;) {
    const Byte b = p[i];
    if (b < 0x80) {
      if (static_cast<Byte>(b - ascii_from) < 26) {
        out.append(text.data() + copied, i - copied);
        out.push_back(static_cast<char>(b ^ 0x20));
        copied = i + 1;
      }
      ++i;
      continue;
    }
    const CodePoint cp = code_point_at(text, i);
    const char32_t c = cp.value;
    if (mapping == Mapping::lower && c == 0x3A3) {
      out.append(text.data() + copied, i - copied);
      out.append(is_final_sigma(text, i, cp.size_bytes) ? "\u03C2" : "\u03C3");
      copied = i + cp.size_bytes;
    } else if (may_map_to_several(c)) {
      out.append(text.data() + copied, i - copied);
      append_mapped(out, c, mapping);
      copied = i + cp.size_bytes;
    } else if (const char32_t mapped = simple_mapping(c, mapping); mapped != c) {
      out.append(text.data() + copied, i - copied);
      append_code_point(out, mapped);
      copied = i + cp.size_bytes;
    }
    i += cp.size_bytes;
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

// ---- Sets of code points for strip(chars) ----

class CharSet {
 public:
  explicit CharSet(std::string_view chars) {
    for (std::size_t i = 0; i < chars.size();) {
      const CodePoint cp = code_point_at(chars, i);
      if (cp.value < 0x80) {
        m_ascii[cp.value] = true;
      } else {
        m_others.push_back(cp.value);
      }
      i += cp.size_bytes;
    }
  }
  bool contains(char32_t c) const {
    if (c < 0x80) return m_ascii[c];
    return m_others.find(c) != std::u32string::npos;
  }

 private:
  std::array<bool, 128> m_ascii{};
  std::u32string m_others;
};

struct IsSpace {
  bool contains(char32_t c) const { return is_space(c); }
};

template <class Set>
std::size_t left_end(std::string_view text, const Set& set) {
  std::size_t i = 0;
  while (i < text.size()) {
    const CodePoint cp = code_point_at(text, i);
    if (!set.contains(cp.value)) break;
    i += cp.size_bytes;
  }
  return i;
}

template <class Set>
std::size_t right_end(std::string_view text, std::size_t start, const Set& set) {
  std::size_t end = text.size();
  while (end > start) {
    const CodePoint cp = code_point_before(text, end);
    if (!set.contains(cp.value)) break;
    end -= cp.size_bytes;
  }
  return end;
}

// ---- Line splitting ----

enum class LineRule { python, journal };

// Length of the line end starting at text[i], or 0 when none starts there.
std::size_t line_end_at(std::string_view text, std::size_t i, LineRule rule) {
  const Byte b = static_cast<Byte>(text[i]);
  if (b == '\n') return 1;
  if (b == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  if (rule == LineRule::journal) return 0;
  if (b < 0x80) return has_flag(b, LINE_BREAK) ? 1 : 0;
  if (b != 0xC2 && b != 0xE2) return 0;  // U+0085 is C2 85; U+2028/2029 are E2 80 A8/A9
  const char32_t c = code_point_at(text, i).value;
  if (c == 0x85) return 2;
  if (c == 0x2028 || c == 0x2029) return 3;
  return 0;
}

std::vector<std::string_view> split_lines(std::string_view text, LineEnds ends, LineRule rule) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t size = line_end_at(text, i, rule);
    if (size == 0) {
      ++i;  // a line end starts at a lead or ASCII byte, so stepping by bytes is safe
      continue;
    }
    const std::size_t line_end = ends == LineEnds::keep ? i + size : i;
    lines.push_back(text.substr(start, line_end - start));
    i += size;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// ---- Properties ----

bool is_space(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, SPACE);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alpha(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, ALPHA);
  return (category_mask(c) & U_GC_L_MASK) != 0;
}

bool is_decimal(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, DIGIT);
  return (category_mask(c) & U_GC_ND_MASK) != 0;
}

int decimal_value(char32_t c) noexcept {
  if (!is_decimal(c)) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_digit(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, DIGIT);
  const int type = numeric_type(c);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, DIGIT);
  return numeric_type(c) != U_NT_NONE;
}

bool is_alnum(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, ALPHA | DIGIT);
  return is_alpha(c) || is_numeric(c);  // decimal and digit are kinds of numeric
}

bool is_word(char32_t c) noexcept { return c == '_' || is_alnum(c); }

bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, PRINTABLE);
  return (category_mask(c) & (U_GC_C_MASK | U_GC_Z_MASK)) == 0;
}

bool is_upper(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, UPPER);
  return has_property(c, UCHAR_UPPERCASE);
}

bool is_lower(char32_t c) noexcept {
  if (c < 0x80) return has_flag(c, LOWER);
  return has_property(c, UCHAR_LOWERCASE);
}

std::string_view category(char32_t c) noexcept {
  if (c > 0x10FFFF) return "Cn";
  // Indexed by ICU's UCharCategory values, which are fixed by its C API.
  static constexpr std::string_view NAMES[U_CHAR_CATEGORY_COUNT] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
  const int type = u_charType(static_cast<UChar32>(c));
  return (type >= 0 && type < U_CHAR_CATEGORY_COUNT) ? NAMES[type] : "Cn";
}

// ---- Whole strings ----

bool is_space_only(std::string_view text) noexcept { return !text.empty() && left_end(text, IsSpace{}) == text.size(); }

bool isalnum(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = code_point_at(text, i);
    if (!is_alnum(cp.value)) return false;
    i += cp.size_bytes;
  }
  return true;
}

namespace {

// Python's str.isupper and str.islower share one walk: a code point of the wrong case or a
// title-case one answers false at once; the text needs one code point of the wanted case.
bool is_all_cased(std::string_view text, bool (*is_wanted)(char32_t), bool (*is_other)(char32_t)) noexcept {
  bool is_cased = false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = code_point_at(text, i);
    if (is_other(cp.value) || category(cp.value) == "Lt") return false;
    if (is_wanted(cp.value)) is_cased = true;
    i += cp.size_bytes;
  }
  return is_cased;
}

}  // namespace

bool isupper(std::string_view text) noexcept { return is_all_cased(text, is_upper, is_lower); }
bool islower(std::string_view text) noexcept { return is_all_cased(text, is_lower, is_upper); }

bool isprintable(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = code_point_at(text, i);
    if (!is_printable(cp.value)) return false;
    i += cp.size_bytes;
  }
  return true;
}

// ---- Stripping ----

std::string_view strip(std::string_view text) noexcept {
  const std::size_t start = left_end(text, IsSpace{});
  return text.substr(start, right_end(text, start, IsSpace{}) - start);
}

std::string_view lstrip(std::string_view text) noexcept { return text.substr(left_end(text, IsSpace{})); }

std::string_view rstrip(std::string_view text) noexcept { return text.substr(0, right_end(text, 0, IsSpace{})); }

std::string_view strip(std::string_view text, std::string_view chars) noexcept {
  const CharSet set(chars);
  const std::size_t start = left_end(text, set);
  return text.substr(start, right_end(text, start, set) - start);
}

std::string_view lstrip(std::string_view text, std::string_view chars) noexcept {
  return text.substr(left_end(text, CharSet(chars)));
}

std::string_view rstrip(std::string_view text, std::string_view chars) noexcept {
  return text.substr(0, right_end(text, 0, CharSet(chars)));
}

// ---- Splitting ----

std::vector<std::string_view> split_whitespace(std::string_view text, int maxsplit) {
  std::vector<std::string_view> parts;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skip = [&](bool want_space) {
    while (i < n) {
      const auto b = static_cast<Byte>(text[i]);
      if (b < 0x80) {
        if (has_flag(b, SPACE) != want_space) break;
        ++i;
        continue;
      }
      // Every white space above ASCII begins with C2, E1, E2 or E3. Any other byte begins a
      // code point that is none (or is a stray byte), and the bytes that continue it are none
      // either, so a word of Cyrillic or CJK text is passed over byte by byte, undecoded.
      if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) {
        if (want_space) break;
        ++i;
        continue;
      }
      const CodePoint cp = code_point_at(text, i);
      if (is_space(cp.value) != want_space) break;
      i += cp.size_bytes;
    }
  };
  for (int splits = 0; maxsplit < 0 || splits < maxsplit; ++splits) {
    skip(true);
    if (i == n) return parts;
    const std::size_t start = i;
    skip(false);
    parts.push_back(text.substr(start, i - start));
  }
  skip(true);
  if (i < n) parts.push_back(text.substr(i));
  return parts;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (int splits = 0; maxsplit < 0 || splits < maxsplit; ++splits) {
    const std::size_t hit = text.find(sep, start);
    if (hit == std::string_view::npos) break;
    parts.push_back(text.substr(start, hit - start));
    start = hit + sep.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string_view> splitlines(std::string_view text, LineEnds ends) {
  return split_lines(text, ends, LineRule::python);
}

std::vector<std::string_view> split_line_ends(std::string_view text, LineEnds ends) {
  return split_lines(text, ends, LineRule::journal);
}

// ---- Case mapping ----

std::string lower(std::string_view text) { return map_case(text, Mapping::lower); }
std::string upper(std::string_view text) { return map_case(text, Mapping::upper); }
std::string casefold(std::string_view text) { return map_case(text, Mapping::fold); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::size_t size = 0;
  for (const std::string& part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace base::text
