// base/regex_translate.cpp
//
// The translator reads the pattern as a sequence of code points, keeps Python's flags in force
// at each place (scoped flags included), and writes each construct in PCRE2 syntax, spelling
// out the character sets and case pairs where the two engines differ.
#include "base/regex_translate.hpp"

#include "base/regex.hpp"
#include "base/text_utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace base::regex {
namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// The code points of a pattern; RegexError names the first byte that is not UTF-8.
std::u32string decode_utf8(std::string_view text, const char* what) {
  const std::size_t valid = text::valid_utf8_prefix(text);
  if (valid != text.size()) {
    throw RegexError(std::string(what) + " is not valid UTF-8 at byte " + std::to_string(valid));
  }
  return text::decode_code_points(text, text::Errors::strict);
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
}  // namespace

Translation translate(std::string_view pattern, unsigned flags, bool with_marks) {
  return Translator(pattern, flags, with_marks).translate();
}

// A pattern as error messages show it: whole when short, else its beginning.
std::string shown_pattern(const std::string& pattern) {
  constexpr std::size_t SHOWN_BYTES = 120;
  if (pattern.size() <= SHOWN_BYTES) return "'" + pattern + "'";
  std::size_t cut = SHOWN_BYTES;
  while (cut > 0 && text::is_continuation_byte(static_cast<unsigned char>(pattern[cut]))) --cut;
  return "'" + pattern.substr(0, cut) + "...'";
}

}  // namespace base::regex
