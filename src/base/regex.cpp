// base/regex.cpp
//
// Python `re` patterns on PCRE2. base/regex_translate.cpp turns a pattern into PCRE2 syntax
// that matches the same texts; this file compiles it and matches by Python's rules for
// positions, empty matches and replacement templates.
#include "base/regex.hpp"

#include "base/regex_translate.hpp"
#include "base/text_utf8.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>

namespace base::regex {
namespace {

constexpr std::size_t INDEX_BLOCK_BYTES = 256;
// PCRE2's default JIT stack (32 KiB) runs out on a quoted value of about 10,000 characters.
// The stack is reserved, not committed, so an unused large maximum costs address space only.
constexpr std::size_t JIT_STACK_START_BYTES = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX_BYTES = 512 * 1024 * 1024;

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
    Translation t = translate(pattern, flags, false);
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
      const Translation t = translate(m_pattern, m_flags, with_marks);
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
  auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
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
      } else if (is_ascii_letter(e)) {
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
