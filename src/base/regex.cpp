// base/regex.cpp
//
// Python `re` patterns on PCRE2. The translator below reads the pattern the way Python 3.11's
// parser does (same escapes, same error cases, same group numbering) and writes PCRE2 syntax
// that matches the same texts; matching then follows Python's rules for positions, empty
// matches and replacement templates.
#include "base/regex.hpp"

#include "base/utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>

namespace base::regex {
namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr std::size_t INDEX_BLOCK_BYTES = 256;
// PCRE2's default JIT stack (32 KiB) runs out on a quoted value of about 10,000 characters.
// The stack is reserved, not committed, so an unused large maximum costs address space only.
constexpr std::size_t JIT_STACK_START_BYTES = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX_BYTES = 512 * 1024 * 1024;

// The code points of a pattern; RegexError names the first byte that is not UTF-8.
std::u32string decode_utf8(std::string_view text, const char* what) {
  const std::size_t valid = text::valid_utf8_prefix(text);
  if (valid != text.size()) {
    throw RegexError(std::string(what) + " is not valid UTF-8 at byte " + std::to_string(valid));
  }
  return text::decode_code_points(text, text::Errors::strict);
}

// A pattern as error messages show it: whole when short, else its beginning.
std::string shown_pattern(const std::string& pattern) {
  constexpr std::size_t SHOWN_BYTES = 120;
  if (pattern.size() <= SHOWN_BYTES) return "'" + pattern + "'";
  std::size_t cut = SHOWN_BYTES;
  while (cut > 0 && text::is_continuation_byte(static_cast<unsigned char>(pattern[cut]))) --cut;
  return "'" + pattern.substr(0, cut) + "...'";
}

// ---------------------------------------------------------------------------------------------
// Character sets that PCRE2 spells differently from Python.

struct CodeRange {
  char32_t first;
  char32_t last;
};
using RangeList = std::vector<CodeRange>;

// The tables are constant-initialised: a Regex made during another file's static
// initialisation must not find them still empty.

// Python's str.isspace(), which `\s` follows; PCRE2's `\s` leaves out U+001C..U+001F.
constexpr CodeRange UNICODE_SPACE[] = {{0x09, 0x0D},     {0x1C, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},
                                       {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                       {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr CodeRange ASCII_SPACE[] = {{0x09, 0x0D}, {0x20, 0x20}};
constexpr CodeRange ASCII_DIGIT[] = {{'0', '9'}};
constexpr CodeRange ASCII_WORD[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};

template <std::size_t N>
RangeList ranges_of(const CodeRange (&ranges)[N]) {
  return RangeList(ranges, ranges + N);
}

// Python's ASCII \b and \B. PCRE2's follow UCP, which is on for the whole pattern.
constexpr std::string_view ASCII_BOUNDARY = "(?:(?<=[0-9A-Z_a-z])(?![0-9A-Z_a-z])|(?<![0-9A-Z_a-z])(?=[0-9A-Z_a-z]))";
constexpr std::string_view ASCII_NON_BOUNDARY =
    "(?:(?<=[0-9A-Z_a-z])(?=[0-9A-Z_a-z])|(?<![0-9A-Z_a-z])(?![0-9A-Z_a-z]))";

// Caseless groups that Python's IGNORECASE has and PCRE2's caseless matching lacks (found by
// comparing both over every code point): Python relates characters by their simple lower
// case, PCRE2 by case folding, and these are where the two disagree.
constexpr std::array<std::array<char32_t, 4>, 4> EXTRA_CASE_GROUPS = {{
    {0x49, 0x69, 0x130, 0x131},  // I i, dotted capital I, dotless small i
    {0x390, 0x1FD3, 0, 0},       // iota with dialytika and tonos / oxia
    {0x3B0, 0x1FE3, 0, 0},       // upsilon with dialytika and tonos / oxia
    {0xFB05, 0xFB06, 0, 0},      // ligatures long s t, s t
}};

RangeList complement(const RangeList& sorted) {
  RangeList out;
  char32_t next = 0;
  for (const CodeRange& r : sorted) {
    if (r.first > next) out.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= LAST_CODE_POINT) out.push_back({next, LAST_CODE_POINT});
  return out;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char32_t c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return int(c - 'A' + 10);
}

// One character as PCRE2 pattern text, literal inside and outside a class: a backslash before
// ASCII punctuation always means the character itself, and `\x{...}` covers the rest, so no
// character can start a construct by accident (`[:` of a POSIX class, a `#`, a range `-`).
void append_pcre2_char(std::string& out, char32_t cp) {
  if ((cp >= '0' && cp <= '9') || is_ascii_letter(cp)) {
    out += char(cp);
  } else if (cp > 0x20 && cp < 0x7F) {
    out += '\\';
    out += char(cp);
  } else {
    static const char* const HEX = "0123456789abcdef";
    std::string digits;
    for (char32_t v = cp; v != 0 || digits.empty(); v >>= 4) {
      digits.insert(digits.begin(), HEX[v & 0xF]);
    }
    out += "\\x{" + digits + "}";
  }
}

void append_ranges(std::string& out, const RangeList& ranges) {
  for (const CodeRange& r : ranges) {
    append_pcre2_char(out, r.first);
    if (r.last != r.first) {
      out += '-';
      append_pcre2_char(out, r.last);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pattern translation.

// Python's flag bits, including the ones that are not offered as Flags.
constexpr unsigned PY_IGNORECASE = 2, PY_LOCALE = 4, PY_MULTILINE = 8, PY_DOTALL = 16, PY_UNICODE = 32, PY_VERBOSE = 64,
                   PY_ASCII = 256, PY_TEMPLATE = 1;
constexpr unsigned PY_TYPE_FLAGS = PY_ASCII | PY_LOCALE | PY_UNICODE;

unsigned python_flag(char32_t c) {
  switch (c) {
    case 'i': return PY_IGNORECASE;
    case 'L': return PY_LOCALE;
    case 'm': return PY_MULTILINE;
    case 's': return PY_DOTALL;
    case 'x': return PY_VERBOSE;
    case 'a': return PY_ASCII;
    case 't': return PY_TEMPLATE;
    case 'u': return PY_UNICODE;
    default: return 0;
  }
}

// The flags in force at one place of the pattern.
struct Mode {
  bool ignorecase = false;
  bool multiline = false;
  bool dotall = false;
  bool verbose = false;
  bool ascii = false;

  // PCRE2's caseless matching is Unicode-wide, which Python's ASCII mode is not: under ASCII
  // the translator writes the case pairs out itself and keeps PCRE2 case-sensitive.
  bool is_pcre2_caseless() const { return ignorecase && !ascii; }
  bool is_ascii_caseless() const { return ignorecase && ascii; }

  static Mode of(unsigned flags) {
    return {(flags & PY_IGNORECASE) != 0, (flags & PY_MULTILINE) != 0, (flags & PY_DOTALL) != 0,
            (flags & PY_VERBOSE) != 0, (flags & PY_ASCII) != 0};
  }
  Mode with(unsigned add, unsigned del) const {
    Mode m = *this;
    m.ignorecase = (ignorecase || (add & PY_IGNORECASE)) && !(del & PY_IGNORECASE);
    m.multiline = (multiline || (add & PY_MULTILINE)) && !(del & PY_MULTILINE);
    m.dotall = (dotall || (add & PY_DOTALL)) && !(del & PY_DOTALL);
    m.verbose = (verbose || (add & PY_VERBOSE)) && !(del & PY_VERBOSE);
    if (add & PY_TYPE_FLAGS) m.ascii = (add & PY_ASCII) != 0;
    return m;
  }
};

// What a part of the pattern can match: the shortest and longest text in code points, as
// Python computes them to refuse look-behinds of varying width, and whether that text may
// hold a character with case, which decides whether a back-reference to it can be matched
// under IGNORECASE as Python matches it.
constexpr std::uint64_t WIDTH_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t REPEAT_UNBOUNDED = WIDTH_MAX;

std::uint64_t add_width(std::uint64_t a, std::uint64_t b) { return a > WIDTH_MAX - b ? WIDTH_MAX : a + b; }
std::uint64_t multiply_width(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > WIDTH_MAX / a ? WIDTH_MAX : a * b;
}

struct Shape {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool may_be_cased = false;  // whether the text may hold a character that has case
};

// Conservative: only ASCII letters have case among ASCII, and anything beyond may.
bool may_have_case(char32_t c) { return c >= 0x80 || is_ascii_letter(c); }

constexpr Shape ZERO_WIDTH{0, 0, false};
Shape one_character(bool may_be_cased) { return {1, 1, may_be_cased}; }

struct Translation {
  std::string pcre2_pattern;
  std::uint32_t compile_options = 0;
  std::size_t groups = 0;
  std::vector<std::pair<std::string, std::size_t>> names;
};

class Translator {
 public:
  // `with_marks` adds (*MARK:n) after every capturing group, so that the last mark PCRE2
  // reports is Python's lastindex.
  Translator(std::string_view pattern, unsigned flags, bool with_marks)
      : m_src(decode_utf8(pattern, "pattern")), m_flags(flags), m_with_marks(with_marks) {}

  Translation translate() {
    if (m_flags & PY_LOCALE) fail_at("cannot use LOCALE flag with a str pattern", 0);
    check_type_flags();
    Mode mode = Mode::of(m_flags);
    m_group_shapes.push_back(Shape{});  // group 0
    parse_alternation(mode, 0);
    if (!at_end()) fail_at("unbalanced parenthesis", m_at);
    for (const auto& [group, pos] : m_condition_refs) {
      if (group > group_count()) fail_at("invalid group reference " + std::to_string(group), pos);
    }
    const Mode global = Mode::of(m_flags);
    Translation t;
    t.pcre2_pattern = std::move(m_out);
    t.compile_options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (global.is_pcre2_caseless()) t.compile_options |= PCRE2_CASELESS;
    if (global.multiline) t.compile_options |= PCRE2_MULTILINE;
    if (global.dotall) t.compile_options |= PCRE2_DOTALL;
    t.groups = group_count();
    t.names = std::move(m_names);
    return t;
  }

 private:
  enum class Kind { anchor, repeat, other };
  struct Item {
    Kind kind;
    Shape shape;
  };
  // One member of a character class: a run of characters or a class escape like `\d`.
  struct Member {
    bool is_category = false;
    char32_t first = 0;
    char32_t last = 0;
  };

  std::size_t group_count() const { return m_group_shapes.size() - 1; }
  bool at_end() const { return m_at >= m_src.size(); }
  bool next_is(char32_t c) const { return !at_end() && m_src[m_at] == c; }
  bool take(char32_t c) {
    if (!next_is(c)) return false;
    ++m_at;
    return true;
  }
  char32_t get() { return m_src[m_at++]; }
  std::string text(std::size_t from, std::size_t to) const {
    return text::encode_wtf8(std::u32string_view(m_src).substr(from, to - from));
  }

  [[noreturn]] void fail_at(const std::string& message, std::size_t pos) const {
    throw RegexError(message + " at position " + std::to_string(pos) + " in pattern " +
                     shown_pattern(text::encode_wtf8(m_src)));
  }

  void check_type_flags() const {
    if ((m_flags & PY_ASCII) && (m_flags & PY_UNICODE)) {
      fail_at("ASCII and UNICODE flags are incompatible", 0);
    }
  }

  // a|b|c
  Shape parse_alternation(Mode& mode, int nested) {
    Shape shape{WIDTH_MAX, 0, false};
    bool is_first_branch = true;
    for (;;) {
      const Shape branch = parse_sequence(mode, nested + 1, nested == 0 && is_first_branch);
      shape.lo = std::min(shape.lo, branch.lo);
      shape.hi = std::max(shape.hi, branch.hi);
      shape.may_be_cased |= branch.may_be_cased;
      if (!take('|')) break;
      m_out += '|';
      is_first_branch = false;
    }
    return shape;
  }

  // A run of items up to `|`, `)` or the end. Global flags may change `mode`, but only at the
  // very start of the pattern, as in Python 3.11.
  Shape parse_sequence(Mode& mode, int nested, bool is_first) {
    Shape total;
    std::optional<Item> last;
    bool has_items = false;
    auto add_last = [&] {
      total.lo = add_width(total.lo, last->shape.lo);
      total.hi = add_width(total.hi, last->shape.hi);
      total.may_be_cased |= last->shape.may_be_cased;
    };
    auto push = [&](Item item) {
      if (last) add_last();
      last = item;
      has_items = true;
    };

    while (!at_end()) {
      const char32_t c = m_src[m_at];
      if (c == '|' || c == ')') break;
      const std::size_t here = m_at++;
      if (mode.verbose) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        if (c == '#') {
          while (!at_end() && get() != '\n') {
          }
          continue;
        }
      }
      switch (c) {
        case '\\': push(parse_escape(mode, here)); break;
        case '[': push(parse_class(mode, here)); break;
        case '*':
        case '+':
        case '?':
        case '{':
          if (!parse_repeat(c, here, mode, last)) push({Kind::other, one_character(false)});
          break;
        case '.':
          m_out += '.';
          push({Kind::other, one_character(true)});
          break;
        case '(':
          if (auto item = parse_group(mode, nested, here, is_first && !has_items)) push(*item);
          break;
        case '^':
          m_out += '^';
          push({Kind::anchor, ZERO_WIDTH});
          break;
        case '$':
          m_out += '$';
          push({Kind::anchor, ZERO_WIDTH});
          break;
        default:
          emit_literal(c, mode, here);
          push({Kind::other, one_character(may_have_case(c))});
          break;
      }
    }
    if (last) add_last();
    return total;
  }

  // A quantifier after `last`. Returns false when a `{` is no quantifier and was written as a
  // literal instead (the caller then records it as an item).
  bool parse_repeat(char32_t c, std::size_t here, const Mode& mode, std::optional<Item>& last) {
    std::uint64_t min = 0;
    std::uint64_t max = REPEAT_UNBOUNDED;
    std::string quantifier(1, char(c));
    if (c == '?') {
      max = 1;
    } else if (c == '+') {
      min = 1;
    } else if (c == '{') {
      if (next_is('}')) {
        emit_literal('{', mode, here);
        return false;
      }
      const std::size_t after_brace = m_at;
      std::u32string lo, hi;
      while (!at_end() && is_ascii_digit(m_src[m_at])) lo += get();
      if (take(',')) {
        while (!at_end() && is_ascii_digit(m_src[m_at])) hi += get();
      } else {
        hi = lo;
      }
      if (!take('}')) {
        emit_literal('{', mode, here);
        m_at = after_brace;
        return false;
      }
      if (!lo.empty()) min = parse_repeat_count(lo, here);
      if (!hi.empty()) {
        max = parse_repeat_count(hi, here);
        if (max < min) fail_at("min repeat greater than max repeat", here);
      }
      // PCRE2 10.42 reads `{,n}` as literal text, so the lower bound is always written.
      quantifier = "{" + std::to_string(min);
      if (max != min) quantifier += "," + (max == REPEAT_UNBOUNDED ? "" : std::to_string(max));
      quantifier += "}";
    }
    if (!last || last->kind == Kind::anchor) fail_at("nothing to repeat", here);
    if (last->kind == Kind::repeat) fail_at("multiple repeat", here);
    m_out += quantifier;
    if (take('?')) {
      m_out += '?';
    } else if (take('+')) {
      m_out += '+';
    }
    const Shape w = last->shape;
    Shape repeated;
    repeated.may_be_cased = w.may_be_cased;
    repeated.lo = multiply_width(w.lo, min);
    repeated.hi = (max == REPEAT_UNBOUNDED && w.hi != 0) ? WIDTH_MAX
                  : max == REPEAT_UNBOUNDED              ? 0
                                                         : multiply_width(w.hi, max);
    last = Item{Kind::repeat, repeated};
    return true;
  }

  std::uint64_t parse_repeat_count(const std::u32string& digits, std::size_t here) const {
    std::uint64_t value = 0;
    for (char32_t d : digits) {
      value = value * 10 + (d - '0');
      if (value >= 0xFFFFFFFFu) fail_at("the repetition number is too large", here);
    }
    return value;
  }

  // `(` at `here`, already taken. Returns no item for a comment or global flags.
  std::optional<Item> parse_group(Mode& mode, int nested, std::size_t here, bool may_set_global) {
    bool is_capturing = true;
    std::optional<std::string> name;
    Mode inner = mode;
    std::string opening = "(";
    if (take('?')) {
      if (at_end()) fail_at("unexpected end of pattern", m_at);
      const std::size_t char_pos = m_at;
      const char32_t c = get();
      if (c == 'P') {
        if (take('<')) {
          name = read_name('>', "group name");
          check_group_name(*name, char_pos);
        } else if (take('=')) {
          const std::string ref = read_name(')', "group name");
          check_group_name(ref, char_pos);
          const auto found = find_name(ref);
          if (!found) fail_at("unknown group name '" + ref + "'", char_pos);
          check_reference(*found, mode, char_pos);
          emit_backreference(*found);
          return Item{Kind::other, *m_group_shapes[*found]};
        } else {
          if (at_end()) fail_at("unexpected end of pattern", m_at);
          fail_at("unknown extension ?P" + text(m_at, m_at + 1), char_pos);
        }
      } else if (c == ':') {
        is_capturing = false;
        opening = "(?:";
      } else if (c == '#') {
        for (;;) {
          if (at_end()) fail_at("missing ), unterminated comment", here);
          if (get() == ')') break;
        }
        return std::nullopt;
      } else if (c == '=' || c == '!' || c == '<') {
        return parse_lookaround(c, mode, nested, here);
      } else if (c == '(') {
        return parse_conditional(mode, nested, here);
      } else if (c == '>') {
        is_capturing = false;
        opening = "(?>";
      } else if (python_flag(c) != 0 || c == '-') {
        const auto flags = parse_flags(c, char_pos);
        if (!flags) {
          if (!may_set_global) fail_at("global flags not at the start of the expression", here);
          mode = Mode::of(m_flags);
          return std::nullopt;
        }
        is_capturing = false;
        inner = mode.with(flags->first, flags->second);
        opening = "(?" + pcre2_flags(inner) + ":";
      } else {
        fail_at("unknown extension ?" + text(char_pos, char_pos + 1), char_pos);
      }
    }

    std::size_t group = 0;
    if (is_capturing) {
      group = m_group_shapes.size();
      m_group_shapes.push_back(std::nullopt);
      if (name) {
        if (const auto earlier = find_name(*name)) {
          fail_at("redefinition of group name '" + *name + "' as group " + std::to_string(group) + "; was group " +
                      std::to_string(*earlier),
                  here);
        }
        m_names.emplace_back(*name, group);
      }
      opening = m_with_marks ? "(?:(" : "(";
    }
    m_out += opening;
    const Shape shape = parse_alternation(inner, nested);
    if (!take(')')) fail_at("missing ), unterminated subpattern", here);
    m_out += ')';
    if (is_capturing) {
      if (m_with_marks) m_out += "(*MARK:" + std::to_string(group) + "))";
      m_group_shapes[group] = shape;
    }
    return Item{Kind::other, shape};
  }

  std::optional<Item> parse_lookaround(char32_t c, const Mode& mode, int nested, std::size_t here) {
    bool is_behind = false;
    if (c == '<') {
      if (at_end()) fail_at("unexpected end of pattern", m_at);
      const std::size_t pos = m_at;
      c = get();
      if (c != '=' && c != '!') fail_at("unknown extension ?<" + text(pos, pos + 1), pos - 1);
      is_behind = true;
    }
    const std::optional<std::size_t> outer_lookbehind = m_lookbehind_groups;
    if (is_behind && !m_lookbehind_groups) m_lookbehind_groups = m_group_shapes.size();
    m_out += is_behind ? (c == '=' ? "(?<=" : "(?<!") : (c == '=' ? "(?=" : "(?!");
    Mode inner = mode;
    const Shape shape = parse_alternation(inner, nested);
    if (is_behind) m_lookbehind_groups = outer_lookbehind;
    if (!take(')')) fail_at("missing ), unterminated subpattern", here);
    m_out += ')';
    if (is_behind && shape.lo != shape.hi) {
      fail_at("look-behind requires fixed-width pattern", here);
    }
    return Item{Kind::other, ZERO_WIDTH};
  }

  // (?(group)yes|no)
  std::optional<Item> parse_conditional(const Mode& mode, int nested, std::size_t here) {
    const std::size_t name_pos = m_at;
    const std::string name = read_name(')', "group name");
    std::size_t group = 0;
    if (is_identifier(name)) {
      const auto found = find_name(name);
      if (!found) fail_at("unknown group name '" + name + "'", name_pos);
      group = *found;
    } else {
      if (!std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        fail_at("bad character in group name '" + name + "'", name_pos);
      }
      if (name.size() > 9) fail_at("invalid group reference " + name, name_pos);
      group = std::stoul(name);
      if (group == 0) fail_at("bad group number", name_pos);
      m_condition_refs.emplace_back(group, name_pos);
    }
    check_lookbehind_reference(group, name_pos);
    m_out += "(?(" + std::to_string(group) + ")";
    Mode yes_mode = mode;
    const Shape yes = parse_sequence(yes_mode, nested + 1, false);
    std::optional<Shape> no;
    if (take('|')) {
      m_out += '|';
      Mode no_mode = mode;
      no = parse_sequence(no_mode, nested + 1, false);
      if (next_is('|')) fail_at("conditional backref with more than two branches", m_at);
    }
    if (!take(')')) fail_at("missing ), unterminated subpattern", here);
    m_out += ')';
    Shape shape = yes;
    if (no) {
      shape.lo = std::min(yes.lo, no->lo);
      shape.hi = std::max(yes.hi, no->hi);
      shape.may_be_cased |= no->may_be_cased;
    } else {
      shape.lo = 0;
    }
    return Item{Kind::other, shape};
  }

  // Python's _parse_flags. Returns no value for global flags (then applied to m_flags), else
  // the flags turned on and off.
  std::optional<std::pair<unsigned, unsigned>> parse_flags(char32_t c, std::size_t pos) {
    unsigned add = 0;
    unsigned del = 0;
    auto is_flag = [](char32_t f) { return python_flag(f) != 0; };
    auto unknown = [](char32_t f, const char* otherwise) {
      return is_ascii_letter(f) || f >= 0x80 ? std::string("unknown flag") : std::string(otherwise);
    };
    if (c != '-') {
      for (;;) {
        const unsigned flag = python_flag(c);
        if (flag == PY_LOCALE) {
          fail_at("bad inline flags: cannot use 'L' flag with a str pattern", m_at);
        }
        if (flag == PY_TEMPLATE) fail_at("the TEMPLATE flag is not supported", m_at);
        add |= flag;
        if ((flag & PY_TYPE_FLAGS) && (add & PY_TYPE_FLAGS) != flag) {
          fail_at("bad inline flags: flags 'a', 'u' and 'L' are incompatible", m_at);
        }
        if (at_end()) fail_at("missing -, : or )", m_at);
        c = get();
        if (c == ')' || c == '-' || c == ':') break;
        if (!is_flag(c)) fail_at(unknown(c, "missing -, : or )"), m_at - 1);
      }
    }
    if (c == ')') {
      m_flags |= add;
      check_type_flags();
      return std::nullopt;
    }
    if (c == '-') {
      if (at_end()) fail_at("missing flag", m_at);
      c = get();
      if (!is_flag(c)) fail_at(unknown(c, "missing flag"), m_at - 1);
      for (;;) {
        const unsigned flag = python_flag(c);
        if (flag & PY_TYPE_FLAGS) {
          fail_at("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", m_at);
        }
        if (flag == PY_TEMPLATE) fail_at("bad inline flags: cannot turn off global flag", m_at);
        del |= flag;
        if (at_end()) fail_at("missing :", m_at);
        c = get();
        if (c == ':') break;
        if (!is_flag(c)) fail_at(unknown(c, "missing :"), m_at - 1);
      }
    }
    if (add & del) fail_at("bad inline flags: flag turned on and off", pos);
    return std::make_pair(add, del);
  }

  static std::string pcre2_flags(const Mode& m) {
    std::string on, off;
    (m.is_pcre2_caseless() ? on : off) += 'i';
    (m.multiline ? on : off) += 'm';
    (m.dotall ? on : off) += 's';
    return off.empty() ? on : on + "-" + off;
  }

  // Python's Tokenizer.getuntil.
  std::string read_name(char32_t terminator, const char* what) {
    const std::size_t start = m_at;
    for (;;) {
      if (at_end()) {
        if (m_at == start) fail_at(std::string("missing ") + what, m_at);
        fail_at(std::string("missing ") + char(terminator) + ", unterminated name", start);
      }
      const char32_t c = get();
      if (c == terminator) {
        if (m_at - 1 == start) fail_at(std::string("missing ") + what, start);
        return text(start, m_at - 1);
      }
    }
  }

  static bool is_identifier(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const unsigned char c = name[i];
      if (c >= 0x80) return true;  // judged by check_group_name
      if (!(is_ascii_letter(c) || c == '_' || (i > 0 && is_ascii_digit(c)))) return false;
    }
    return true;
  }

  void check_group_name(const std::string& name, std::size_t pos) const {
    if (std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c >= 0x80; })) {
      fail_at("group names outside ASCII are not supported: '" + name + "'", pos);
    }
    if (!is_identifier(name)) fail_at("bad character in group name '" + name + "'", pos);
  }

  std::optional<std::size_t> find_name(const std::string& name) const {
    for (const auto& [known, group] : m_names) {
      if (known == name) return group;
    }
    return std::nullopt;
  }

  void check_lookbehind_reference(std::size_t group, std::size_t pos) const {
    if (!m_lookbehind_groups) return;
    if (group >= m_group_shapes.size() || !m_group_shapes[group]) {
      fail_at("cannot refer to an open group", pos);
    }
    if (group >= *m_lookbehind_groups) {
      fail_at("cannot refer to group defined in the same lookbehind subpattern", pos);
    }
  }

  // Checks for a back-reference to `group`, in Python's order, then what PCRE2 cannot match
  // as Python does.
  void check_reference(std::size_t group, const Mode& mode, std::size_t pos) const {
    if (!m_group_shapes[group]) fail_at("cannot refer to an open group", pos);
    check_lookbehind_reference(group, pos);
    // PCRE2 10.42 refuses back-references inside look-behind, which Python accepts.
    if (m_lookbehind_groups) fail_at("back-references inside look-behind are not supported", pos);
    // Under IGNORECASE Python compares a back-reference by simple lower case (s and the long s
    // differ, I and the dotted capital I agree), PCRE2 by case folding (the other way round),
    // and under ASCII Python folds a-z only. They agree on text without case, such as the
    // quotes and backslashes that the secret rules refer back to.
    if (mode.ignorecase && m_group_shapes[group]->may_be_cased) {
      fail_at(
          "a back-reference under IGNORECASE to a group that may match letters is not "
          "supported",
          pos);
    }
  }

  void emit_backreference(std::size_t group) { m_out += "\\g{" + std::to_string(group) + "}"; }

  void emit_literal(char32_t cp, const Mode& mode, std::size_t pos) {
    if (is_surrogate(cp)) fail_at("a surrogate code point cannot occur in UTF-8 text", pos);
    if (mode.is_pcre2_caseless()) {
      for (const auto& group : EXTRA_CASE_GROUPS) {
        if (std::find(group.begin(), group.end(), cp) == group.end()) continue;
        m_out += '[';
        for (char32_t member : group) {
          if (member != 0) append_pcre2_char(m_out, member);
        }
        m_out += ']';
        return;
      }
    }
    if (mode.is_ascii_caseless() && is_ascii_letter(cp)) {
      m_out += '[';
      m_out += char(cp | 0x20);
      m_out += char(cp & ~0x20);
      m_out += ']';
      return;
    }
    append_pcre2_char(m_out, cp);
  }

  // `\` at `here`, already taken, outside a class.
  Item parse_escape(const Mode& mode, std::size_t here) {
    if (at_end()) fail_at("bad escape (end of pattern)", here);
    const char32_t c = get();
    switch (c) {
      case 'A': m_out += "\\A"; return {Kind::anchor, ZERO_WIDTH};
      case 'Z':
        // Python's \Z is the very end; PCRE2's \Z also matches before a final newline.
        m_out += "\\z";
        return {Kind::anchor, ZERO_WIDTH};
      case 'b': m_out += mode.ascii ? ASCII_BOUNDARY : "\\b"; return {Kind::anchor, ZERO_WIDTH};
      case 'B':
        // Python 3.11's \B never matches in an empty text; PCRE2's does.
        m_out += "(?:(?!\\A\\z)";
        m_out += mode.ascii ? ASCII_NON_BOUNDARY : "\\B";
        m_out += ")";
        return {Kind::anchor, ZERO_WIDTH};
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S': emit_category(c, mode); return {Kind::other, one_character(c != 'd' && c != 's')};
      case 'N': fail_at("\\N{...} escapes are not supported", here);
      default: break;
    }
    if (c >= '1' && c <= '9') {
      std::string digits(1, char(c));
      if (!at_end() && is_ascii_digit(m_src[m_at])) {
        digits += char(get());
        if (is_octal_digit(digits[0]) && is_octal_digit(digits[1]) && !at_end() && is_octal_digit(m_src[m_at])) {
          digits += char(get());
          const unsigned value = std::stoul(digits, nullptr, 8);
          if (value > 0377) {
            fail_at("octal escape value \\" + digits + " outside of range 0-0o377", here);
          }
          emit_literal(value, mode, here);
          return {Kind::other, one_character(may_have_case(value))};
        }
      }
      const std::size_t group = std::stoul(digits);
      if (group < m_group_shapes.size()) {
        check_reference(group, mode, here);
        emit_backreference(group);
        return {Kind::other, *m_group_shapes[group]};
      }
      fail_at("invalid group reference " + digits, here + 1);
    }
    const char32_t value = parse_character_escape(c, here, false);
    emit_literal(value, mode, here);
    return {Kind::other, one_character(may_have_case(value))};
  }

  // The escapes that stand for one character, `c` being the letter after the backslash.
  char32_t parse_character_escape(char32_t c, std::size_t here, bool is_in_class) {
    switch (c) {
      case 'a': return 0x07;
      case 'b': return 0x08;  // only reached inside a class
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case '\\': return '\\';
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        char32_t value = 0;
        std::size_t taken = 0;
        while (taken < digits && !at_end() && is_hex_digit(m_src[m_at])) {
          value = value * 16 + hex_value(get());
          ++taken;
        }
        if (taken != digits) fail_at("incomplete escape " + text(here, m_at), here);
        if (value > LAST_CODE_POINT) fail_at("bad escape " + text(here, m_at), here);
        return value;
      }
      case '0': {
        // Outside a class: \0 and up to two more octal digits. Inside: up to three in all.
        char32_t value = 0;
        for (int i = 0; i < 2 && !at_end() && is_octal_digit(m_src[m_at]); ++i) {
          value = value * 8 + (get() - '0');
        }
        return value;
      }
      default: break;
    }
    if (is_in_class && is_octal_digit(c)) {
      char32_t value = c - '0';
      for (int i = 0; i < 2 && !at_end() && is_octal_digit(m_src[m_at]); ++i) {
        value = value * 8 + (get() - '0');
      }
      if (value > 0377) {
        fail_at("octal escape value " + text(here, m_at) + " outside of range 0-0o377", here);
      }
      return value;
    }
    if (is_ascii_letter(c) || is_ascii_digit(c)) fail_at("bad escape " + text(here, m_at), here);
    return c;
  }

  // With UCP, PCRE2's \d, \D, \w and \W equal Python 3.11's (both Unicode 14; compared over
  // every code point). Its \s does not, and ASCII mode needs explicit sets, since UCP is on
  // for the whole pattern.
  static bool is_pcre2_class_escape(char32_t c, const Mode& mode) {
    return !mode.ascii && (c == 'd' || c == 'D' || c == 'w' || c == 'W');
  }

  // A capital escape (\S, and \D and \W in ASCII mode) is written as the negated class of its
  // small set rather than as the ranges of its complement: the same characters, but under
  // CASELESS PCRE2 looks up the other case of every code point in a class's ranges while
  // compiling, and the complement's ranges reach U+10FFFF (over 10 ms for one pattern).
  void emit_category(char32_t c, const Mode& mode) {
    if (is_pcre2_class_escape(c, mode)) {
      m_out += '\\';
      m_out += char(c);
      return;
    }
    const bool is_complement = c == 'D' || c == 'W' || c == 'S';
    m_out += is_complement ? "[^" : "[";
    append_ranges(m_out, category_ranges(is_complement ? char32_t(c - 'A' + 'a') : c, mode));
    m_out += ']';
  }

  static RangeList category_ranges(char32_t c, const Mode& mode) {
    switch (c) {
      case 'd': return ranges_of(ASCII_DIGIT);
      case 'D': return complement(ranges_of(ASCII_DIGIT));
      case 'w': return ranges_of(ASCII_WORD);
      case 'W': return complement(ranges_of(ASCII_WORD));
      case 's': return mode.ascii ? ranges_of(ASCII_SPACE) : ranges_of(UNICODE_SPACE);
      default: return complement(mode.ascii ? ranges_of(ASCII_SPACE) : ranges_of(UNICODE_SPACE));
    }
  }

  // `[` at `here`, already taken.
  Item parse_class(const Mode& mode, std::size_t here) {
    RangeList chars;
    std::string categories;
    bool has_cased_category = false;
    std::size_t members = 0;
    auto add = [&](const Member& m) {
      ++members;
      if (m.is_category && m.first != 'd' && m.first != 's') has_cased_category = true;
      if (!m.is_category) {
        if (is_surrogate(m.first) || is_surrogate(m.last)) {
          fail_at("a surrogate code point cannot occur in UTF-8 text", here);
        }
        chars.push_back({m.first, m.last});
      } else if (is_pcre2_class_escape(m.first, mode)) {
        categories += '\\';
        categories += char(m.first);
      } else {
        append_ranges(categories, category_ranges(m.first, mode));
      }
    };
    const bool is_negated = take('^');
    for (;;) {
      if (at_end()) fail_at("unterminated character set", here);
      const std::size_t this_pos = m_at;
      const char32_t c = get();
      if (c == ']' && members > 0) break;
      const Member first = c == '\\' ? parse_class_escape(this_pos) : Member{false, c, c};
      if (!take('-')) {
        add(first);
        continue;
      }
      if (at_end()) fail_at("unterminated character set", here);
      const std::size_t that_pos = m_at;
      const char32_t d = get();
      if (d == ']') {
        add(first);
        add(Member{false, '-', '-'});
        break;
      }
      const Member second = d == '\\' ? parse_class_escape(that_pos) : Member{false, d, d};
      if (first.is_category || second.is_category || second.first < first.first) {
        fail_at("bad character range " + text(this_pos, m_at), this_pos);
      }
      add(Member{false, first.first, second.first});
    }

    if (mode.is_pcre2_caseless()) {
      for (const auto& group : EXTRA_CASE_GROUPS) {
        const bool is_touched = std::any_of(chars.begin(), chars.end(), [&](const CodeRange& r) {
          return std::any_of(group.begin(), group.end(),
                             [&](char32_t g) { return g != 0 && g >= r.first && g <= r.last; });
        });
        if (!is_touched) continue;
        for (char32_t g : group) {
          if (g != 0) chars.push_back({g, g});
        }
      }
    }
    if (mode.is_ascii_caseless()) {
      // Python's ASCII IGNORECASE lower-cases a-z only: add the other case of every ASCII
      // letter in the class, and nothing for other characters.
      const RangeList own = chars;
      for (const CodeRange& r : own) {
        for (const auto& [from, to] : {std::pair<char32_t, char32_t>{'a', 'A'}, {'A', 'a'}}) {
          const char32_t lo = std::max<char32_t>(r.first, from);
          const char32_t hi = std::min<char32_t>(r.last, from + 25);
          if (lo <= hi) chars.push_back({lo - from + to, hi - from + to});
        }
      }
    }
    m_out += is_negated ? "[^" : "[";
    append_ranges(m_out, chars);
    m_out += categories;
    m_out += ']';
    const bool may_be_cased =
        is_negated || has_cased_category || std::any_of(chars.begin(), chars.end(), [](const CodeRange& r) {
          return r.last >= 0x80 || (r.first <= 'z' && r.last >= 'A' && !(r.first > 'Z' && r.last < 'a'));
        });
    return {Kind::other, one_character(may_be_cased)};
  }

  // `\` at `here`, already taken, inside a class.
  Member parse_class_escape(std::size_t here) {
    if (at_end()) fail_at("bad escape (end of pattern)", here);
    const char32_t c = get();
    switch (c) {
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': return Member{true, c, c};
      case 'N': fail_at("\\N{...} escapes are not supported", here);
      default: break;
    }
    const char32_t value = parse_character_escape(c, here, true);
    return Member{false, value, value};
  }

  std::u32string m_src;
  std::size_t m_at = 0;
  unsigned m_flags;
  bool m_with_marks;
  std::string m_out;
  std::vector<std::optional<Shape>> m_group_shapes;  // no value while the group is open
  std::vector<std::pair<std::string, std::size_t>> m_names;
  std::optional<std::size_t> m_lookbehind_groups;                     // groups opened before the outer look-behind
  std::vector<std::pair<std::size_t, std::size_t>> m_condition_refs;  // group, position
};

// ---------------------------------------------------------------------------------------------
// Matching.

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
    return "PCRE2 error " + std::to_string(code);
  }
  return reinterpret_cast<const char*>(buffer);
}

std::uint32_t default_match_limit() {
  static const std::uint32_t limit = [] {
    std::uint32_t value = 10'000'000;
    (void)pcre2_config(PCRE2_CONFIG_MATCHLIMIT, &value);  // keeps the fallback on failure
    return value;
  }();
  return limit;
}

bool is_jit_available() {
  static const bool available = [] {
    std::uint32_t value = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &value) >= 0 && value == 1;
  }();
  return available;
}

// Match context, JIT stack and match data of one thread, made on first use. Reusing them
// saves an allocation per match; nothing of them outlives a single pcre2_match call's use.
class ThreadMatcher {
 public:
  ThreadMatcher() = default;
  ThreadMatcher(const ThreadMatcher&) = delete;
  ThreadMatcher& operator=(const ThreadMatcher&) = delete;
  ~ThreadMatcher() {
    if (m_data) pcre2_match_data_free(m_data);
    if (m_context) pcre2_match_context_free(m_context);
    if (m_stack) pcre2_jit_stack_free(m_stack);
  }

  pcre2_match_context* context() {
    if (m_context) return m_context;
    m_context = pcre2_match_context_create(nullptr);
    if (!m_context) throw RegexError("cannot allocate a PCRE2 match context");
    if (is_jit_available()) {
      m_stack = pcre2_jit_stack_create(JIT_STACK_START_BYTES, JIT_STACK_MAX_BYTES, nullptr);
      if (!m_stack) throw RegexError("cannot reserve the PCRE2 JIT stack");
      pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    }
    return m_context;
  }

  pcre2_match_data* data(std::uint32_t pairs) {
    if (m_data && m_pairs >= pairs) return m_data;
    if (m_data) pcre2_match_data_free(m_data);
    m_pairs = std::max<std::uint32_t>(pairs, 16);
    m_data = pcre2_match_data_create(m_pairs, nullptr);
    if (!m_data) {
      m_pairs = 0;
      throw RegexError("cannot allocate PCRE2 match data");
    }
    return m_data;
  }

 private:
  pcre2_jit_stack* m_stack = nullptr;
  pcre2_match_context* m_context = nullptr;
  pcre2_match_data* m_data = nullptr;
  std::uint32_t m_pairs = 0;
};

thread_local ThreadMatcher t_matcher;

// Subjects shorter than this many bytes are matched by the interpreter even where the JIT
// could be had: most texts a short-lived process matches are a few words, and compiling
// every pattern to machine code costs more than it saves there.
constexpr std::size_t JIT_FROM_BYTES = 4096;

// The machine-code copy of one compiled pattern for one way of matching (PCRE2_JIT_COMPLETE,
// or PCRE2_JIT_PARTIAL_HARD for heads of texts), made the first time a long subject comes.
class JitForm {
 public:
  explicit JitForm(std::uint32_t mode) : m_mode(mode) {}
  JitForm(const JitForm&) = delete;
  JitForm& operator=(const JitForm&) = delete;
  ~JitForm() {
    if (m_code) pcre2_code_free(m_code);
  }

  // The JIT-compiled copy of `code`, or nullptr when the JIT refuses it. Safe from any thread.
  const pcre2_code* get(const pcre2_code* code) {
    std::call_once(m_once, [&] {
      pcre2_code* copy = pcre2_code_copy(code);
      if (copy && pcre2_jit_compile(copy, m_mode) == 0) {
        m_code = copy;
      } else if (copy) {
        pcre2_code_free(copy);
      }
    });
    return m_code;
  }

 private:
  std::uint32_t m_mode;
  std::once_flag m_once;
  pcre2_code* m_code = nullptr;
};

struct CompiledCode {
  pcre2_code* code = nullptr;    // run by the interpreter
  std::shared_ptr<JitForm> jit;  // set when long subjects may use the JIT
  // The same for matches over heads of texts: PCRE2 runs partial matching only in code
  // compiled for it and would quietly take the interpreter instead, whose limits count
  // otherwise than the JIT's.
  std::shared_ptr<JitForm> jit_partial;
};

CompiledCode compile_code(const Translation& t, std::uint32_t extra_options, Engine engine,
                          const std::string& pattern) {
  std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!context) throw RegexError("cannot allocate a PCRE2 compile context");
  // LF only: `.` stops at \n alone and `$` matches only before a final \n, as in Python.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pcre2_pattern.data()), t.pcre2_pattern.size(),
                                   t.compile_options | extra_options, &error, &error_offset, context.get());
  if (!code) {
    throw RegexError("cannot compile pattern " + shown_pattern(pattern) + ": " + pcre2_message(error));
  }
  CompiledCode compiled{code, nullptr};
  if (engine == Engine::jit_when_available && is_jit_available()) {
    compiled.jit = std::make_shared<JitForm>(PCRE2_JIT_COMPLETE);
    compiled.jit_partial = std::make_shared<JitForm>(PCRE2_JIT_PARTIAL_HARD);
  }
  return compiled;
}

}  // namespace

// The compiled forms of one pattern. Only the searching form is made at once (so that every
// compile error shows in the constructor); the anchored forms, and the forms with marks that
// lastindex() needs, are made on first use. All are read-only once made.
class Program {
 public:
  Program(std::string_view pattern, Flags flags, const Options& options)
      : m_pattern(pattern), m_flags(flags), m_options(options) {
    Translation t = Translator(pattern, flags, false).translate();
    m_groups = t.groups;
    m_names = t.names;
    m_search = compile_code(t, 0, options.engine, m_pattern);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (m_search.code) pcre2_code_free(m_search.code);
    for (const CompiledCode& c : m_lazy) {
      if (c.code) pcre2_code_free(c.code);
    }
  }

  const std::string& pattern() const { return m_pattern; }
  Flags flags() const { return m_flags; }
  const Options& options() const { return m_options; }
  std::size_t groups() const { return m_groups; }
  // Whether long subjects are matched by JIT-compiled code (compiling it now, once).
  bool uses_jit() const { return m_search.jit && m_search.jit->get(m_search.code) != nullptr; }

  // Makes the JIT-compiled copy of the code for `anchoring` that heads of texts are run by.
  void compile_head_jit(Anchoring anchoring) const {
    const CompiledCode& c = code(anchoring, false);
    if (c.jit_partial) (void)c.jit_partial->get(c.code);
  }

  std::optional<std::size_t> group_index(std::string_view name) const {
    for (const auto& [known, group] : m_names) {
      if (known == name) return group;
    }
    return std::nullopt;
  }

  // Anchoring at compile time keeps the JIT in use: pcre2_match falls back to the interpreter
  // when PCRE2_ANCHORED or PCRE2_ENDANCHORED is passed at match time.
  const CompiledCode& code(Anchoring anchoring, bool with_marks) const {
    if (anchoring == Anchoring::none && !with_marks) return m_search;
    const std::size_t slot = (anchoring == Anchoring::both ? 1 : 0) + (with_marks ? 2 : 0);
    std::call_once(m_once[slot], [&] {
      const Translation t = Translator(m_pattern, m_flags, with_marks).translate();
      std::uint32_t extra = PCRE2_ANCHORED;
      if (anchoring == Anchoring::both) extra |= PCRE2_ENDANCHORED;
      m_lazy[slot] = compile_code(t, extra, m_options.engine, m_pattern);
    });
    return m_lazy[slot];
  }

  // Runs one match. Returns false for no match and fills `offsets` (start and end of every
  // group, -1 when unset) otherwise; throws RegexError for any engine failure.
  bool run(const CompiledCode& code, const Subject& subject, std::size_t start, std::size_t endpos,
           std::uint32_t match_options, std::vector<std::ptrdiff_t>& offsets, std::string* mark = nullptr) const {
    return attempt(code, subject, start, endpos, endpos, match_options, offsets, mark) == Outcome::match;
  }

  enum class Outcome { no_match, match, partial };

  // run() with the engine chosen as for a subject that ends at `engine_end` (>= endpos); with
  // PCRE2_PARTIAL_HARD among the options it may give `partial`, with offsets[0] where the
  // attempt that reached the end began.
  Outcome attempt(const CompiledCode& code, const Subject& subject, std::size_t start, std::size_t endpos,
                  std::size_t engine_end, std::uint32_t match_options, std::vector<std::ptrdiff_t>& offsets,
                  std::string* mark = nullptr) const {
    pcre2_match_context* context = t_matcher.context();
    pcre2_set_match_limit(context, m_options.match_limit != 0 ? m_options.match_limit : default_match_limit());
    pcre2_match_data* data = t_matcher.data(static_cast<std::uint32_t>(m_groups + 1));
    static const char EMPTY[] = "";
    const char* text = subject.text().data() ? subject.text().data() : EMPTY;
    // The subject was checked once, when the Subject was made; without NO_UTF_CHECK PCRE2
    // would check the whole text again on every call.
    const pcre2_code* chosen = code.code;
    const bool is_partial = (match_options & PCRE2_PARTIAL_HARD) != 0;
    const std::shared_ptr<JitForm>& jit_form = is_partial ? code.jit_partial : code.jit;
    if (jit_form && engine_end - start >= JIT_FROM_BYTES) {
      if (const pcre2_code* jit = jit_form->get(code.code)) chosen = jit;
    }
    const int rc = pcre2_match(chosen, reinterpret_cast<PCRE2_SPTR>(text), endpos, start,
                               match_options | PCRE2_NO_UTF_CHECK, data, context);
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::no_match;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (rc == PCRE2_ERROR_PARTIAL && is_partial) {
      offsets.assign(2 * (m_groups + 1), -1);
      offsets[0] = static_cast<std::ptrdiff_t>(ovector[0]);
      offsets[1] = static_cast<std::ptrdiff_t>(ovector[1]);
      return Outcome::partial;
    }
    if (rc <= 0) {
      throw RegexError("regex engine error in pattern " + shown_pattern(m_pattern) + ": " + pcre2_message(rc));
    }
    offsets.assign(2 * (m_groups + 1), -1);
    for (std::size_t g = 0; g <= m_groups && g < std::size_t(rc); ++g) {
      if (ovector[2 * g] == PCRE2_UNSET) continue;
      offsets[2 * g] = static_cast<std::ptrdiff_t>(ovector[2 * g]);
      offsets[2 * g + 1] = static_cast<std::ptrdiff_t>(ovector[2 * g + 1]);
    }
    if (mark) {
      const PCRE2_SPTR name = pcre2_get_mark(data);
      *mark = name ? reinterpret_cast<const char*>(name) : "";
    }
    return Outcome::match;
  }

 private:
  std::string m_pattern;
  Flags m_flags;
  Options m_options;
  std::size_t m_groups = 0;
  std::vector<std::pair<std::string, std::size_t>> m_names;
  CompiledCode m_search;
  mutable std::array<std::once_flag, 4> m_once;
  mutable std::array<CompiledCode, 4> m_lazy;
};

namespace {

// Clamps `pos` and `endpos` to the text as Python does and refuses offsets inside a character,
// which would hand PCRE2 a broken sequence behind NO_UTF_CHECK.
void clamp_positions(const Subject& subject, std::size_t& pos, std::size_t& endpos) {
  pos = std::min(pos, subject.size());
  endpos = std::min(endpos, subject.size());
  if (!subject.is_boundary(pos) || !subject.is_boundary(endpos)) {
    throw std::out_of_range("regex position inside a UTF-8 character");
  }
}

// A replacement template, parsed as Python's parse_template does.
struct TemplatePart {
  std::string text;
  std::optional<std::size_t> group;
};

std::vector<TemplatePart> parse_template(std::string_view repl, const Program& program) {
  const std::size_t bad = text::valid_utf8_prefix(repl);
  if (bad != repl.size()) {
    throw RegexError("replacement template is not valid UTF-8 at byte " + std::to_string(bad));
  }
  auto fail = [&](const std::string& message) -> void {
    throw RegexError(message + " in replacement template '" + std::string(repl) + "'");
  };
  std::vector<TemplatePart> parts;
  std::string literal;
  auto add_group = [&](std::size_t group, const std::string& shown) {
    if (group > program.groups()) fail("invalid group reference " + shown);
    if (!literal.empty()) parts.push_back({std::move(literal), std::nullopt});
    literal.clear();
    parts.push_back({"", group});
  };
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < repl.size()) {
    const char c = repl[i++];
    if (c != '\\') {
      literal += c;
      continue;
    }
    if (i >= repl.size()) fail("bad escape (end of pattern)");
    const char e = repl[i++];
    if (e == 'g') {
      if (i >= repl.size() || repl[i] != '<') fail("missing <");
      ++i;
      const std::size_t close = repl.find('>', i);
      if (close == i || (close == std::string_view::npos && i == repl.size())) {
        fail("missing group name");
      }
      if (close == std::string_view::npos) fail("missing >, unterminated name");
      const std::string name(repl.substr(i, close - i));
      i = close + 1;
      const bool is_number = std::all_of(name.begin(), name.end(), is_digit);
      if (is_number) {
        // Beyond any possible group; Python says the same for these.
        if (name.size() > 9) fail("invalid group reference " + name);
        add_group(std::stoul(name), name);
      } else if (const auto group = program.group_index(name)) {
        add_group(*group, name);
      } else {
        const bool is_identifier = !is_digit(name[0]) && std::all_of(name.begin(), name.end(), [](char n) {
          return (unsigned char)n >= 0x80 || n == '_' || std::isalnum((unsigned char)n);
        });
        fail(is_identifier ? "unknown group name '" + name + "'" : "bad character in group name '" + name + "'");
      }
    } else if (e == '0') {
      unsigned value = 0;
      for (int k = 0; k < 2 && i < repl.size() && is_octal(repl[i]); ++k) {
        value = value * 8 + (repl[i++] - '0');
      }
      text::append_code_point(literal, value & 0xFF);
    } else if (is_digit(e)) {
      std::string digits(1, e);
      if (i < repl.size() && is_digit(repl[i])) {
        digits += repl[i++];
        if (is_octal(e) && is_octal(digits[1]) && i < repl.size() && is_octal(repl[i])) {
          digits += repl[i++];
          const unsigned value = std::stoul(digits, nullptr, 8);
          if (value > 0377) fail("octal escape value \\" + digits + " outside of range 0-0o377");
          text::append_code_point(literal, value);
          continue;
        }
      }
      add_group(std::stoul(digits), digits);
    } else {
      static const std::string_view FROM = "abfnrtv\\";
      static const std::string_view TO = "\a\b\f\n\r\t\v\\";
      const std::size_t known = FROM.find(e);
      if (known != std::string_view::npos) {
        literal += TO[known];
      } else if (is_ascii_letter(static_cast<unsigned char>(e))) {
        fail(std::string("bad escape \\") + e);
      } else {
        // Python keeps the backslash of an escape it does not know.
        literal += '\\';
        literal += e;
      }
    }
  }
  if (!literal.empty()) parts.push_back({std::move(literal), std::nullopt});
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Subject

Subject::Subject(std::string_view text) : m_text(text) {
  const std::size_t n = text.size();
  const std::size_t valid = text::valid_utf8_prefix(text);
  if (valid != n) throw RegexError("text is not valid UTF-8 at byte " + std::to_string(valid));
  // In valid UTF-8 each code point has exactly one byte that is no continuation byte, so the
  // code points that begin in a block are counted byte by byte, without decoding any: a
  // straight loop the compiler turns into vector code, where decoding took a branch a byte.
  std::size_t code_points = 0;
  m_blocks.reserve(n / INDEX_BLOCK_BYTES);
  for (std::size_t from = 0; from < n; from += INDEX_BLOCK_BYTES) {
    const std::size_t to = std::min(n, from + INDEX_BLOCK_BYTES);
    std::size_t starts = 0;
    for (std::size_t i = from; i < to; ++i) starts += !text::is_continuation_byte(static_cast<unsigned char>(text[i]));
    code_points += starts;
    if (to - from == INDEX_BLOCK_BYTES) m_blocks.push_back(code_points);  // whole blocks only
  }
  m_code_points = code_points;
}

bool Subject::is_boundary(std::size_t byte_offset) const {
  if (byte_offset == m_text.size()) return true;
  return byte_offset < m_text.size() && !text::is_continuation_byte(static_cast<unsigned char>(m_text[byte_offset]));
}

std::size_t Subject::code_point_offset(std::size_t byte_offset) const {
  if (!is_boundary(byte_offset)) {
    throw std::out_of_range("byte offset " + std::to_string(byte_offset) + " is not a character boundary of the text");
  }
  const std::size_t block = byte_offset / INDEX_BLOCK_BYTES;
  std::size_t count = block == 0 ? 0 : m_blocks[block - 1];
  for (std::size_t i = block * INDEX_BLOCK_BYTES; i < byte_offset; ++i) {
    if (!text::is_continuation_byte(static_cast<unsigned char>(m_text[i]))) ++count;
  }
  return count;
}

std::size_t Subject::byte_offset(std::size_t code_point_offset) const {
  if (code_point_offset > m_code_points) {
    throw std::out_of_range("code point offset " + std::to_string(code_point_offset) + " is past the end of the text");
  }
  if (code_point_offset == m_code_points) return m_text.size();
  // The last block that begins with fewer code points before it than wanted.
  const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), code_point_offset);
  const std::size_t block = static_cast<std::size_t>(after - m_blocks.begin());
  std::size_t count = block == 0 ? 0 : m_blocks[block - 1];
  for (std::size_t i = block * INDEX_BLOCK_BYTES; i < m_text.size(); ++i) {
    if (text::is_continuation_byte(static_cast<unsigned char>(m_text[i]))) continue;
    if (count == code_point_offset) return i;
    ++count;
  }
  return m_text.size();
}

// ---------------------------------------------------------------------------------------------
// Match

Match::Match(std::shared_ptr<const Program> program, const Subject* subject, std::vector<std::ptrdiff_t> offsets,
             std::size_t search_pos, std::size_t endpos, Anchoring anchoring, bool is_empty_at_start_refused)
    : m_program(std::move(program)),
      m_subject(subject),
      m_offsets(std::move(offsets)),
      m_search_pos(search_pos),
      m_endpos(endpos),
      m_anchoring(anchoring),
      m_is_empty_at_start_refused(is_empty_at_start_refused) {}

void Match::check_group(std::size_t group) const {
  if (group > group_count()) throw std::out_of_range("no such group: " + std::to_string(group));
}

std::ptrdiff_t Match::start(std::size_t group) const {
  check_group(group);
  return m_offsets[2 * group];
}

std::ptrdiff_t Match::end(std::size_t group) const {
  check_group(group);
  return m_offsets[2 * group + 1];
}

std::optional<std::string_view> Match::group(std::size_t group) const {
  check_group(group);
  if (m_offsets[2 * group] < 0) return std::nullopt;
  return m_subject->text().substr(m_offsets[2 * group], m_offsets[2 * group + 1] - m_offsets[2 * group]);
}

std::optional<std::string_view> Match::group(std::string_view name) const { return group(group_index(name)); }

std::size_t Match::group_index(std::string_view name) const {
  const auto group = m_program->group_index(name);
  if (!group) throw std::out_of_range("no such group: " + std::string(name));
  return *group;
}

std::optional<std::size_t> Match::lastindex() const {
  if (group_count() == 0) return std::nullopt;
  // The same match once more, anchored where it began, with (*MARK:n) after every group: the
  // last mark on the matching path names the group that closed last.
  const Anchoring anchoring = m_anchoring == Anchoring::both ? Anchoring::both : Anchoring::start;
  const CompiledCode& code = m_program->code(anchoring, true);
  const std::size_t start = static_cast<std::size_t>(m_offsets[0]);
  const std::uint32_t options = m_is_empty_at_start_refused && start == m_search_pos ? PCRE2_NOTEMPTY_ATSTART : 0;
  std::vector<std::ptrdiff_t> again;
  std::string mark;
  if (!m_program->run(code, *m_subject, start, m_endpos, options, again, &mark) || again != m_offsets) {
    throw RegexError("repeating a match of " + shown_pattern(m_program->pattern()) +
                     " for lastindex gave another match");
  }
  if (mark.empty()) return std::nullopt;
  return std::stoul(mark);
}

std::ptrdiff_t Match::code_point_start(std::size_t group) const {
  const std::ptrdiff_t at = start(group);
  return at < 0 ? -1 : static_cast<std::ptrdiff_t>(m_subject->code_point_offset(at));
}

std::ptrdiff_t Match::code_point_end(std::size_t group) const {
  const std::ptrdiff_t at = end(group);
  return at < 0 ? -1 : static_cast<std::ptrdiff_t>(m_subject->code_point_offset(at));
}

// ---------------------------------------------------------------------------------------------
// MatchIterator

MatchIterator::MatchIterator(std::shared_ptr<const Program> program, const Subject* subject, std::size_t pos,
                             std::size_t endpos)
    : m_program(std::move(program)), m_subject(subject), m_at(pos), m_endpos(endpos) {
  find_next();
}

MatchIterator& MatchIterator::operator++() {
  find_next();
  return *this;
}

void MatchIterator::find_next() {
  m_current.reset();
  if (!m_program || m_at > m_endpos) return;
  std::vector<std::ptrdiff_t> offsets;
  // Python's scanner: a match right after an empty match may not be empty at the same place,
  // which is what PCRE2_NOTEMPTY_ATSTART says.
  const std::uint32_t options = m_must_advance ? PCRE2_NOTEMPTY_ATSTART : 0;
  if (!m_program->run(m_program->code(Anchoring::none, false), *m_subject, m_at, m_endpos, options, offsets)) {
    m_program.reset();
    return;
  }
  const std::size_t search_pos = m_at;
  const bool is_empty_at_start_refused = m_must_advance;
  m_must_advance = offsets[0] == offsets[1];
  m_at = static_cast<std::size_t>(offsets[1]);
  m_current.emplace(Match(m_program, m_subject, std::move(offsets), search_pos, m_endpos, Anchoring::none,
                          is_empty_at_start_refused));
}

// ---------------------------------------------------------------------------------------------
// Regex

struct Regex::Pending {
  std::string pattern;
  Flags flags;
  Options options;
  std::once_flag once;
  std::shared_ptr<const Program> program;
  std::exception_ptr error;  // what compiling threw, given to every use
};

Regex::Regex(std::string_view pattern, Flags flags, const Options& options)
    : m_program(std::make_shared<const Program>(pattern, flags, options)) {}

Regex::Regex(OnFirstUse, std::string_view pattern, Flags flags, const Options& options)
    : m_pending(std::make_shared<Pending>()) {
  m_pending->pattern = pattern;
  m_pending->flags = flags;
  m_pending->options = options;
}

const std::shared_ptr<const Program>& Regex::program() const {
  if (m_program) return m_program;
  Pending& p = *m_pending;
  // call_once would run a throwing compile again at the next use; the error is kept instead.
  std::call_once(p.once, [&p] {
    try {
      p.program = std::make_shared<const Program>(p.pattern, p.flags, p.options);
    } catch (...) {
      p.error = std::current_exception();
    }
  });
  if (p.error) std::rethrow_exception(p.error);
  return p.program;
}

const std::string& Regex::pattern() const { return program()->pattern(); }
Flags Regex::flags() const { return program()->flags(); }
std::size_t Regex::groups() const { return program()->groups(); }
bool Regex::uses_jit() const { return program()->uses_jit(); }

void Regex::compile_head_jit() const {
  const Program& p = *program();
  p.compile_head_jit(Anchoring::none);
  p.compile_head_jit(Anchoring::start);
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const { return program()->group_index(name); }

std::optional<Match> Regex::find(const Subject& subject, std::size_t pos, std::size_t endpos,
                                 Anchoring anchoring) const {
  clamp_positions(subject, pos, endpos);
  if (pos > endpos) return std::nullopt;
  std::vector<std::ptrdiff_t> offsets;
  if (!program()->run(program()->code(anchoring, false), subject, pos, endpos, 0, offsets)) {
    return std::nullopt;
  }
  return Match(program(), &subject, std::move(offsets), pos, endpos, anchoring, false);
}

HeadMatch Regex::find_head(const Subject& subject, std::size_t pos, std::size_t whole_size, Anchoring anchoring) const {
  std::size_t endpos = subject.size();
  clamp_positions(subject, pos, endpos);
  std::vector<std::ptrdiff_t> offsets;
  const Program& p = *program();
  switch (p.attempt(p.code(anchoring, false), subject, pos, endpos, std::max(whole_size, endpos), PCRE2_PARTIAL_HARD,
                    offsets)) {
    case Program::Outcome::no_match: return {};
    case Program::Outcome::partial: return {std::nullopt, static_cast<std::size_t>(offsets[0])};
    case Program::Outcome::match: break;
  }
  return {Match(program(), &subject, std::move(offsets), pos, endpos, anchoring, false), std::nullopt};
}

HeadMatch Regex::search_head(const Subject& subject, std::size_t pos, std::size_t whole_size) const {
  return find_head(subject, pos, whole_size, Anchoring::none);
}

HeadMatch Regex::match_head(const Subject& subject, std::size_t pos, std::size_t whole_size) const {
  return find_head(subject, pos, whole_size, Anchoring::start);
}

std::optional<Match> Regex::search(const Subject& subject, std::size_t pos, std::size_t endpos) const {
  return find(subject, pos, endpos, Anchoring::none);
}

std::optional<Match> Regex::match(const Subject& subject, std::size_t pos, std::size_t endpos) const {
  return find(subject, pos, endpos, Anchoring::start);
}

std::optional<Match> Regex::fullmatch(const Subject& subject, std::size_t pos, std::size_t endpos) const {
  return find(subject, pos, endpos, Anchoring::both);
}

Matches Regex::finditer(const Subject& subject, std::size_t pos, std::size_t endpos) const {
  clamp_positions(subject, pos, endpos);
  return Matches(program(), &subject, pos, endpos);
}

std::vector<std::vector<std::string_view>> Regex::findall(const Subject& subject, std::size_t pos,
                                                          std::size_t endpos) const {
  std::vector<std::vector<std::string_view>> found;
  const std::size_t groups = program()->groups();
  for (const Match& m : finditer(subject, pos, endpos)) {
    std::vector<std::string_view> item;
    if (groups == 0) {
      item.push_back(*m.group(0));
    } else {
      for (std::size_t g = 1; g <= groups; ++g) item.push_back(m.group(g).value_or(""));
    }
    found.push_back(std::move(item));
  }
  return found;
}

std::string Regex::sub(std::string_view repl, const Subject& subject, std::size_t count) const {
  const std::vector<TemplatePart> parts = parse_template(repl, *program());
  return sub(
      [&](const Match& m) {
        std::string out;
        for (const TemplatePart& part : parts) {
          if (part.group) {
            out += m.group(*part.group).value_or("");
          } else {
            out += part.text;
          }
        }
        return out;
      },
      subject, count);
}

std::string Regex::sub(const std::function<std::string(const Match&)>& repl, const Subject& subject,
                       std::size_t count) const {
  const std::string_view text = subject.text();
  std::string out;
  std::size_t last = 0;
  std::size_t done = 0;
  // Advanced by hand: the search after the last allowed replacement must not run, since an
  // engine error there would fail a call that Python completes.
  MatchIterator it = finditer(subject).begin();
  while (it != MatchIterator() && (count == 0 || done < count)) {
    const Match& m = *it;
    out.append(text, last, static_cast<std::size_t>(m.start()) - last);
    out += repl(m);
    last = static_cast<std::size_t>(m.end());
    ++done;
    if (count != 0 && done == count) break;
    ++it;
  }
  out.append(text.substr(last));
  return out;
}

std::vector<std::optional<std::string_view>> Regex::split(const Subject& subject, std::size_t maxsplit) const {
  const std::string_view text = subject.text();
  std::vector<std::optional<std::string_view>> pieces;
  std::size_t last = 0;
  std::size_t done = 0;
  MatchIterator it = finditer(subject).begin();
  while (it != MatchIterator() && (maxsplit == 0 || done < maxsplit)) {
    const Match& m = *it;
    pieces.emplace_back(text.substr(last, static_cast<std::size_t>(m.start()) - last));
    for (std::size_t g = 1; g <= m.group_count(); ++g) pieces.push_back(m.group(g));
    last = static_cast<std::size_t>(m.end());
    ++done;
    if (maxsplit != 0 && done == maxsplit) break;
    ++it;
  }
  pieces.emplace_back(text.substr(last));
  return pieces;
}

}  // namespace base::regex
