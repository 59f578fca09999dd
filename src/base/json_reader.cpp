#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json {

namespace {

struct Position {
  std::size_t char_pos;
  std::size_t lineno;
  std::size_t colno;
};

// Python counts positions in characters and lines at '\n' only. Counting the bytes that do not
// continue a UTF-8 sequence gives the same numbers for UTF-8 and WTF-8 text.
Position locate(std::string_view doc, std::size_t pos) {
  if (pos > doc.size()) pos = doc.size();
  std::size_t chars = 0;
  std::size_t lineno = 1;
  std::size_t line_start = 0;  // characters before the current line
  for (std::size_t i = 0; i < pos; ++i) {
    const auto c = static_cast<unsigned char>(doc[i]);
    if ((c & 0xC0) != 0x80) ++chars;
    if (c == '\n') {
      ++lineno;
      line_start = chars;
    }
  }
  return {chars, lineno, chars - line_start + 1};
}

std::string with_position(const std::string& msg, const Position& at) {
  char tail[96];
  std::snprintf(tail, sizeof tail, ": line %zu column %zu (char %zu)", at.lineno, at.colno, at.char_pos);
  return msg + tail;
}

constexpr const char* EXPECTING_VALUE = "Expecting value";
constexpr const char* UNTERMINATED = "Unterminated string starting at";
constexpr const char* BAD_UNICODE_ESCAPE = "Invalid \\uXXXX escape";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// JSON white space only; Python's json skips exactly these four.
bool is_space(char c) noexcept {
  constexpr std::uint64_t SPACES = (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((SPACES >> u) & 1) != 0;
}

const char* skip_space(const char* p, const char* end) noexcept {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// Bytes that end a plain run inside a string: the closing quote, a backslash and, when
// `with_controls`, a raw control character.
template <bool with_controls>
constexpr bool ends_run(unsigned char c) noexcept {
  return (with_controls && c < 0x20) || c == '"' || c == '\\';
}

// First byte in [p, end) that ends a plain run, or `end`. Strings in journals are mostly long
// runs without escapes, so this loop is where reading spends its time.
template <bool with_controls>
const char* scan_run(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i highest_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
    if constexpr (with_controls) {
      // unsigned c <= 0x1F exactly when max(c, 0x1F) == 0x1F
      const __m128i low = _mm_max_epu8(chunk, highest_control);
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(low, highest_control));
    }
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !ends_run<with_controls>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

const char* scan_plain(const char* p, const char* end) noexcept { return scan_run<true>(p, end); }

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p, or -1.
int hex4(const char* p) noexcept {
  const int a = hex_digit(p[0]);
  const int b = hex_digit(p[1]);
  const int c = hex_digit(p[2]);
  const int d = hex_digit(p[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// Generalized UTF-8: a surrogate code point gets the 3-byte form, which is what WTF-8 keeps.
char* put_code_point(char* out, std::uint32_t cp) noexcept {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Elements and members of the containers still open, kept on two stacks shared by all
// nesting levels, so that each finished container is allocated once at its exact size instead
// of growing by doubling. Kept per thread so their capacity is reused from line to line.
struct Scratch {
  std::vector<Value> values;
  std::vector<Member> members;
  std::vector<const char*> key_quotes;  // beside `members` when twins are refused
};

thread_local Scratch t_scratch;

// Empties the stacks after a parse, also after an error, and gives memory back after a
// document with huge containers instead of holding it for the life of the thread.
class ScratchLease {
 public:
  ScratchLease() noexcept : m_scratch(t_scratch) {
    m_scratch.values.clear();
    m_scratch.members.clear();
    m_scratch.key_quotes.clear();
  }
  ~ScratchLease() {
    constexpr std::size_t KEEP = 4096;
    m_scratch.values.clear();
    m_scratch.members.clear();
    m_scratch.key_quotes.clear();
    if (m_scratch.values.capacity() > KEEP) std::vector<Value>().swap(m_scratch.values);
    if (m_scratch.members.capacity() > KEEP) std::vector<Member>().swap(m_scratch.members);
    if (m_scratch.key_quotes.capacity() > KEEP) {
      std::vector<const char*>().swap(m_scratch.key_quotes);
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& scratch() noexcept { return m_scratch; }

 private:
  Scratch& m_scratch;
};

// SIZED_FROM: through the shared stacks a container of many tiny values would be held twice at
// its close (on the stack, grown by doubling, and in its own vector), well over the tree
// itself; below it the stacks cost less than a second pass. Only parse() counts first:
// raw_decode reads one value out of a longer text, and would count past it.

// The element and member counts of the containers of `doc`, in the order they open, as a pass
// that follows only strings, brackets and commas reads them; exact for a well-formed document.
// None when the containers nest deeper than the reader accepts (the parse refuses the
// document anyway). Asks `should_stop` now and then, as the parse does, and gives up with
// Stopped when it answers true.
std::vector<std::uint32_t> container_sizes(std::string_view doc, const std::function<bool()>& should_stop) {
  struct Open {
    std::size_t index;
    bool has_item;
  };
  std::vector<std::uint32_t> sizes;
  std::vector<Open> open;
  const char* p = doc.data();
  const char* const end = p + doc.size();
  constexpr std::size_t STOP_CHECK_BYTES = std::size_t{1} << 20;
  const char* next_check = p + std::min<std::size_t>(STOP_CHECK_BYTES, doc.size());
  while (p < end) {
    if (p >= next_check) {
      if (should_stop && should_stop()) throw Stopped();
      next_check = p + std::min<std::size_t>(STOP_CHECK_BYTES, static_cast<std::size_t>(end - p));
    }
    switch (*p) {
      case '"':
        if (!open.empty()) open.back().has_item = true;
        // To the closing quote: a backslash takes the byte after it along.
        for (++p; p < end;) {
          p = scan_run<false>(p, end);
          if (p == end || *p == '"') break;
          p += end - p >= 2 ? 2 : 1;  // the backslash and what it escapes
        }
        break;
      case '[':
      case '{':
        if (!open.empty()) open.back().has_item = true;
        if (open.size() >= static_cast<std::size_t>(MAX_DEPTH)) return {};
        open.push_back({sizes.size(), false});
        sizes.push_back(0);
        break;
      case ']':
      case '}':
        if (!open.empty()) {
          if (open.back().has_item && sizes[open.back().index] < UINT32_MAX) ++sizes[open.back().index];
          open.pop_back();
        }
        break;
      case ',':
        if (!open.empty() && sizes[open.back().index] < UINT32_MAX) ++sizes[open.back().index];
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':': break;
      default:
        if (!open.empty()) open.back().has_item = true;
        break;
    }
    if (p < end) ++p;
  }
  return sizes;
}

class Reader {
 public:
  Reader(std::string_view doc, const ParseOptions& options, Scratch& scratch) noexcept
      : m_doc(doc),
        m_begin(doc.data()),
        m_end(doc.data() + doc.size()),
        m_refuse_twins(options.duplicate_keys == DuplicateKeys::refuse),
        m_options(options),
        m_scratch(scratch) {}

  // Builds every container in place at the size `sizes` gives it (container_sizes of the
  // document, from its start) instead of through the shared stacks.
  void build_at(std::vector<std::uint32_t> sizes) noexcept {
    m_sizes = std::move(sizes);
    m_is_sized = true;
  }

  // One value starting exactly at `pos`; `pos` is left just after it. `depth` counts the
  // containers already open around it.
  Value value(const char*& pos, int depth);

  const char* begin() const noexcept { return m_begin; }
  const char* end() const noexcept { return m_end; }

 private:
  [[noreturn]] void fail(const char* msg, const char* at) const {
    throw ParseError(msg, m_doc, static_cast<std::size_t>(at - m_begin));
  }
  // A string whose opening quote is just before `pos`, into `out` (which it replaces).
  void string(const char*& pos, std::string& out);
  Value string_value(const char*& pos);
  void string_with_escapes(const char*& pos, const char* stop, std::string& out);
  const char* escape(const char* p, const char* quote, char*& out);
  Value number(const char*& pos);
  Value array(const char*& pos, int depth);
  Value object(const char*& pos, int depth);
  // The count the next container to open was given; 0 past the counted ones (a malformed
  // document that the parse is about to refuse).
  std::size_t next_size() noexcept { return m_next_size < m_sizes.size() ? m_sizes[m_next_size++] : 0; }
  Value constant(const char*& pos, std::string_view word, double value);

  std::string_view m_doc;
  const char* m_begin;
  const char* m_end;
  bool m_refuse_twins;
  const ParseOptions& m_options;
  Scratch& m_scratch;
  unsigned m_values_to_check = STOP_CHECK_VALUES;
  bool m_is_sized = false;
  std::vector<std::uint32_t> m_sizes;
  std::size_t m_next_size = 0;
};

void Reader::string(const char*& pos, std::string& out) {
  const char* const p = pos;
  const char* const stop = scan_plain(p, m_end);
  if (stop != m_end && *stop == '"') {
    out.assign(p, stop);
    pos = stop + 1;
    return;
  }
  string_with_escapes(pos, stop, out);
}

// Built in place when there is no escape: no temporary string to move.
Value Reader::string_value(const char*& pos) {
  const char* const p = pos;
  const char* const stop = scan_plain(p, m_end);
  if (stop != m_end && *stop == '"') {
    pos = stop + 1;
    return Value(std::string_view(p, static_cast<std::size_t>(stop - p)));
  }
  std::string out;
  string_with_escapes(pos, stop, out);
  return Value(std::move(out));
}

// The rest of string(), from the first byte that ends a plain run.
void Reader::string_with_escapes(const char*& pos, const char* stop, std::string& out) {
  const char* const end = m_end;
  const char* const quote = pos - 1;
  const char* p = pos;
  // No escape decodes to more bytes than it takes, so the raw length up to the closing quote
  // bounds the result: size the string once instead of growing it escape by escape. Errors
  // are left to the decoding pass, which meets them in Python's order.
  const char* raw_end = stop;
  for (;;) {
    raw_end = scan_run<false>(raw_end, end);
    if (raw_end == end || *raw_end == '"') break;
    raw_end += end - raw_end >= 2 ? 2 : 1;
  }
  out.resize(static_cast<std::size_t>(raw_end - p));
  char* const first = out.data();
  char* w = first;
  std::memcpy(w, p, static_cast<std::size_t>(stop - p));
  w += stop - p;
  p = stop;
  for (;;) {
    if (p == end) fail(UNTERMINATED, quote);
    if (*p == '"') break;
    if (*p != '\\') fail("Invalid control character at", p);
    p = escape(p, quote, w);
    stop = scan_plain(p, end);
    std::memcpy(w, p, static_cast<std::size_t>(stop - p));
    w += stop - p;
    p = stop;
  }
  out.resize(static_cast<std::size_t>(w - first));
  pos = p + 1;
}

// Decodes the escape whose backslash is at `p` (in the string opened at `quote`) to `out`,
// advancing `out`; returns the byte after the escape. The bounds tests copy Python's scanner,
// whose choice between "Unterminated string" and "Invalid \uXXXX escape" depends on how many
// characters follow.
const char* Reader::escape(const char* p, const char* quote, char*& out) {
  const char* const end = m_end;
  if (end - p < 2) fail(UNTERMINATED, quote);
  char simple;
  switch (p[1]) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': simple = 0; break;
    default: fail("Invalid \\escape", p);
  }
  if (simple != 0) {
    *out++ = simple;
    return p + 2;
  }
  // Python wants at least one character after the four digits.
  if (end - p <= 6) fail(BAD_UNICODE_ESCAPE, p + 1);
  int cp = hex4(p + 2);
  if (cp < 0) fail(BAD_UNICODE_ESCAPE, p + 1);
  const char* next = p + 6;
  // A high surrogate joins the low surrogate escape right after it into one code point; any
  // other pairing leaves both alone, to be kept as lone surrogates.
  if (cp >= 0xD800 && cp <= 0xDBFF && end - next > 6 && next[0] == '\\' && next[1] == 'u') {
    const int low = hex4(next + 2);
    if (low < 0) fail(BAD_UNICODE_ESCAPE, next + 1);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      next += 6;
    }
  }
  out = put_code_point(out, static_cast<std::uint32_t>(cp));
  return next;
}

// Python's number grammar: an incomplete fraction or exponent ("1.", "1e+") is not part of the
// number, which then ends before it (and "Extra data" follows). Integers are exact at any size;
// anything with a fraction or exponent is a double, rounded as float() does, with overflow
// giving an infinity and underflow a zero.
Value Reader::number(const char*& pos) {
  const char* const end = m_end;
  const char* const start = pos;
  const char* p = start;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const int_begin = p;
  std::uint64_t magnitude = 0;
  if (p != end && *p == '0') {
    ++p;
  } else if (p != end && *p >= '1' && *p <= '9') {
    do {
      magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');  // wraps past 19 digits
      ++p;
    } while (p != end && is_digit(*p));
  } else {
    fail(EXPECTING_VALUE, start);
  }
  const char* const int_end = p;
  bool is_float = false;
  if (end - p >= 2 && p[0] == '.' && is_digit(p[1])) {
    is_float = true;
    p += 2;
    while (p != end && is_digit(*p)) ++p;
  }
  const char* exponent = nullptr;
  if (end - p >= 2 && (p[0] | 0x20) == 'e') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    const char* const digits = q;
    while (q != end && is_digit(*q)) ++q;
    if (q != digits) {
      is_float = true;
      exponent = p + 1;
      p = q;
    }
  }
  pos = p;

  if (!is_float) {
    // 19 digits never wrap a uint64; more are always outside int64.
    if (int_end - int_begin <= 19) {
      constexpr auto INT64_LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!negative && magnitude <= INT64_LIMIT) return Value(static_cast<std::int64_t>(magnitude));
      if (negative && magnitude <= INT64_LIMIT + 1) {
        return Value(static_cast<std::int64_t>(0 - magnitude));  // "-0" is the integer 0
      }
    }
    return Value::integer(std::string_view(start, static_cast<std::size_t>(int_end - start)));
  }

  double d = 0;
  const auto [stop, ec] = std::from_chars(start, p, d);
  (void)stop;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `d` alone here; decide between an infinity and a zero from the
    // decimal magnitude, which is far above 308 or far below -323 in this case.
    long long scale;
    if (int_end - int_begin > 1 || *int_begin != '0') {
      scale = int_end - int_begin - 1;
    } else {
      const char* f = int_end + 1;  // first fraction digit (the value is not zero)
      while (f != p && *f == '0') ++f;
      scale = -(f - int_end);
    }
    if (exponent != nullptr) {
      const bool down = *exponent == '-';
      const char* q = exponent + ((*exponent == '+' || *exponent == '-') ? 1 : 0);
      long long e = 0;
      for (; q != p; ++q) {
        if (e < 1000000000LL) e = e * 10 + (*q - '0');  // saturates; any such value decides
      }
      scale += down ? -e : e;
    }
    const double inf = std::numeric_limits<double>::infinity();
    d = scale > 0 ? inf : 0.0;
    if (negative) d = -d;
  }
  if (m_options.check_float) {
    m_options.check_float(std::string_view(start, static_cast<std::size_t>(p - start)), d);
  }
  return Value(d);
}

Value Reader::constant(const char*& pos, std::string_view word, double value) {
  if (m_options.check_constant) m_options.check_constant(word);
  pos += word.size();
  return Value(value);
}

Value Reader::array(const char*& pos, int depth) {
  if (depth >= MAX_DEPTH) {
    fail("maximum recursion depth exceeded while decoding a JSON array from a unicode string", pos);
  }
  const std::size_t count = m_is_sized ? next_size() : 0;  // an empty one was counted too
  const char* const end = m_end;
  const char* p = skip_space(pos + 1, end);
  if (p != end && *p == ']') {
    pos = p + 1;
    return Value(Array());
  }
  // Counted containers are read straight into their own vector, the others onto the stack.
  Array elements;
  if (m_is_sized) elements.reserve(count);
  std::vector<Value>& stack = m_is_sized ? elements : m_scratch.values;
  const std::size_t mark = stack.size();
  for (;;) {
    stack.push_back(value(p, depth + 1));
    p = skip_space(p, end);
    if (p != end && *p == ']') break;
    if (p == end || *p != ',') fail("Expecting ',' delimiter", p);
    p = skip_space(p + 1, end);
  }
  pos = p + 1;
  if (m_is_sized) return Value(std::move(elements));
  const auto first = stack.begin() + static_cast<std::ptrdiff_t>(mark);
  elements.assign(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return Value(std::move(elements));
}

Value Reader::object(const char*& pos, int depth) {
  if (depth >= MAX_DEPTH) {
    fail("maximum recursion depth exceeded while decoding a JSON object from a unicode string", pos);
  }
  const std::size_t count = m_is_sized ? next_size() : 0;
  const char* const end = m_end;
  const char* p = skip_space(pos + 1, end);
  if (p != end && *p == '}') {
    pos = p + 1;
    return Value(Object());
  }
  std::vector<Member> own;
  std::vector<const char*> own_quotes;
  if (m_is_sized) own.reserve(count);
  std::vector<Member>& stack = m_is_sized ? own : m_scratch.members;
  std::vector<const char*>& quotes = m_is_sized ? own_quotes : m_scratch.key_quotes;
  const std::size_t mark = stack.size();
  for (;;) {
    if (p == end || *p != '"') fail("Expecting property name enclosed in double quotes", p);
    if (m_refuse_twins) quotes.push_back(p);
    ++p;
    // The key goes straight into its slot: parsing a string never grows the stack.
    const std::size_t slot = stack.size();
    string(p, stack.emplace_back().key);
    p = skip_space(p, end);
    if (p == end || *p != ':') fail("Expecting ':' delimiter", p);
    p = skip_space(p + 1, end);
    Value member = value(p, depth + 1);  // may grow the stack: no reference held across it
    stack[slot].value = std::move(member);
    p = skip_space(p, end);
    if (p != end && *p == '}') break;
    if (p == end || *p != ',') fail("Expecting ',' delimiter", p);
    p = skip_space(p + 1, end);
  }
  pos = p + 1;
  const auto first = stack.begin() + static_cast<std::ptrdiff_t>(mark);
  if (m_refuse_twins) {
    // Twins are looked for only now that the object is closed: Python hands the pairs to its
    // hook at this point, so an inner object's twin is reported before an outer one.
    const std::size_t quotes_mark = quotes.size() - (stack.size() - mark);
    Object seen;
    for (std::size_t i = mark; i < stack.size(); ++i) {
      if (seen.contains(stack[i].key)) {
        throw DuplicateKey(stack[i].key, m_doc, static_cast<std::size_t>(quotes[quotes_mark + i - mark] - m_begin));
      }
      seen.set(stack[i].key, Value());
    }
    quotes.resize(quotes_mark);
  }
  if (m_is_sized) return Value(Object(std::move(own)));
  std::vector<Member> members(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
  stack.erase(first, stack.end());
  return Value(Object(std::move(members)));
}

Value Reader::value(const char*& pos, int depth) {
  if (--m_values_to_check == 0) {
    m_values_to_check = STOP_CHECK_VALUES;
    if (m_options.should_stop && m_options.should_stop()) throw Stopped();
  }
  const char* p = pos;
  const std::size_t left = static_cast<std::size_t>(m_end - p);
  if (left == 0) fail(EXPECTING_VALUE, p);
  switch (*p) {
    case '"': ++pos; return string_value(pos);
    case '{': return object(pos, depth);
    case '[': return array(pos, depth);
    case 'n':
      if (left >= 4 && std::memcmp(p, "null", 4) == 0) {
        pos = p + 4;
        return Value();
      }
      break;
    case 't':
      if (left >= 4 && std::memcmp(p, "true", 4) == 0) {
        pos = p + 4;
        return Value(true);
      }
      break;
    case 'f':
      if (left >= 5 && std::memcmp(p, "false", 5) == 0) {
        pos = p + 5;
        return Value(false);
      }
      break;
    case 'N':
      if (left >= 3 && std::memcmp(p, "NaN", 3) == 0) {
        return constant(pos, "NaN", std::numeric_limits<double>::quiet_NaN());
      }
      break;
    case 'I':
      if (left >= 8 && std::memcmp(p, "Infinity", 8) == 0) {
        return constant(pos, "Infinity", std::numeric_limits<double>::infinity());
      }
      break;
    case '-':
      if (left >= 9 && std::memcmp(p, "-Infinity", 9) == 0) {
        return constant(pos, "-Infinity", -std::numeric_limits<double>::infinity());
      }
      return number(pos);
    default:
      if (is_digit(*p)) return number(pos);
      break;
  }
  fail(EXPECTING_VALUE, p);
}

}  // namespace

ParseError::ParseError(std::string msg, std::string_view doc, std::size_t pos)
    : Error(with_position(msg, locate(doc, pos))), m_msg(std::move(msg)), m_pos(pos) {
  const Position at = locate(doc, pos);
  m_char_pos = at.char_pos;
  m_lineno = at.lineno;
  m_colno = at.colno;
}

DuplicateKey::DuplicateKey(std::string key, std::string_view doc, std::size_t pos)
    : Error(with_position("Duplicate key \"" + key + "\"", locate(doc, pos))), m_key(std::move(key)), m_pos(pos) {
  const Position at = locate(doc, pos);
  m_lineno = at.lineno;
  m_colno = at.colno;
}

Value parse(std::string_view text, const ParseOptions& options) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    throw ParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)", text, 0);
  }
  ScratchLease lease;
  Reader reader(text, options, lease.scratch());
  if (text.size() >= SIZED_FROM) reader.build_at(container_sizes(text, options.should_stop));
  const char* p = skip_space(reader.begin(), reader.end());
  Value result = reader.value(p, 0);
  p = skip_space(p, reader.end());
  if (p != reader.end()) {
    throw ParseError("Extra data", text, static_cast<std::size_t>(p - reader.begin()));
  }
  return result;
}

std::pair<Value, std::size_t> raw_decode(std::string_view text, std::size_t pos, const ParseOptions& options) {
  if (pos > text.size()) throw std::out_of_range("raw_decode: position past the end");
  ScratchLease lease;
  Reader reader(text, options, lease.scratch());
  const char* p = reader.begin() + pos;
  Value result = reader.value(p, 0);
  return {std::move(result), static_cast<std::size_t>(p - reader.begin())};
}

}  // namespace base::json
