// base/regex.hpp
//
// Regular expressions written in Python's `re` syntax and matched the way Python 3.11 matches
// them, run by PCRE2 (8-bit, UTF, Unicode properties, JIT where the machine has it). A pattern
// is translated to PCRE2 syntax once, when a Regex is made; a construct that cannot be
// translated faithfully is refused with RegexError rather than matched differently.
//
// Offsets are byte offsets into the UTF-8 subject; Python counts code points, so a Match also
// gives code-point offsets. Turning raw bytes or WTF-8 into valid UTF-8 is the caller's job:
// a Subject accepts valid UTF-8 only, and a lone surrogate (WTF-8 ED A0 80) is not valid UTF-8,
// so the caller decides the subject's form (replace or drop such code points) before matching.
//
// Thread use: a Regex is immutable once made and may be shared by any number of threads (copies
// share the compiled code). Match data and the JIT stack belong to the calling thread.
//
// Known differences from Python, in corners the program's patterns avoid: a repeat whose body
// can match the empty string may stop after other iterations than Python's engine does; and
// where CPython has a fault we match as its documentation says: its search shortcut ignores a
// scoped (?a:...) or (?u:...) on a leading class, and under IGNORECASE a class that lists a
// single character above U+FFFF beside others does not match that character in any case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::regex {

// Thrown for a pattern or replacement template that cannot be compiled, for a text that is not
// valid UTF-8, and for every engine failure during a match (match limit, depth limit, JIT stack,
// memory). An engine failure is never reported as "no match": a rule that fails must not let
// its text through unexamined.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Python's flag values, so that they combine as in Python.
enum Flags : unsigned {
  NOFLAG = 0,
  IGNORECASE = 2,
  MULTILINE = 8,
  DOTALL = 16,
  VERBOSE = 64,
  ASCII = 256,
};
constexpr Flags operator|(Flags a, Flags b) { return Flags(unsigned(a) | unsigned(b)); }

enum class Engine { jit_when_available, interpreter };

struct Options {
  // The most backtracking steps one match attempt may take before it fails with RegexError;
  // 0 keeps PCRE2's default (10,000,000).
  std::uint32_t match_limit = 0;
  Engine engine = Engine::jit_when_available;
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Asks a Regex to translate and compile its pattern when it is first used, not when it is
// made: for the program's own fixed patterns kept in static objects, which every process would
// otherwise compile at its start whether it matches them or not.
struct OnFirstUse {
  explicit OnFirstUse() = default;
};
inline constexpr OnFirstUse ON_FIRST_USE{};

// A UTF-8 text checked once, so that the matches over it can tell PCRE2 to skip its own check
// (which would scan the whole text again on every call). It refers to `text`, which must
// outlive it and every Match found in it. It also keeps a sparse byte-to-code-point index
// (one entry per 256 bytes), so that code-point offsets cost little on long texts.
class Subject {
 public:
  // Throws RegexError naming the byte offset of the first invalid sequence when `text` is not
  // valid UTF-8 (overlong forms, surrogates U+D800..U+DFFF and values above U+10FFFF included).
  explicit Subject(std::string_view text);
  explicit Subject(const char* text) : Subject(std::string_view(text)) {}
  explicit Subject(const std::string& text) : Subject(std::string_view(text)) {}
  Subject(std::string&&) = delete;  // would refer to a temporary

  std::string_view text() const { return m_text; }
  std::size_t size() const { return m_text.size(); }  // in bytes
  std::size_t code_point_count() const { return m_code_points; }

  // True when `byte_offset` is the size or the offset of the first byte of a character.
  bool is_boundary(std::size_t byte_offset) const;
  // The number of code points before `byte_offset`. Throws std::out_of_range when
  // `byte_offset` > size() or is not a character boundary.
  std::size_t code_point_offset(std::size_t byte_offset) const;
  // The byte offset of code point number `code_point_offset` (size() for the count itself).
  // Throws std::out_of_range when `code_point_offset` > code_point_count().
  std::size_t byte_offset(std::size_t code_point_offset) const;

 private:
  std::string_view m_text;
  std::size_t m_code_points = 0;
  // Entry k: code points that begin before byte (k + 1) * 256.
  std::vector<std::size_t> m_blocks;
};

class Regex;
class Matches;
class MatchIterator;
class Program;  // the compiled forms of one pattern; internal to regex.cpp

// Where a match must begin and end: search, match and fullmatch.
enum class Anchoring : unsigned char { none, start, both };

// One match, as Python's Match object gives it. It refers to its Subject, which must outlive it.
// Group 0 is the whole match; a group that did not take part in the match has the offsets -1.
// A group number above group_count(), or an unknown name, throws std::out_of_range.
class Match {
 public:
  using Span = std::pair<std::ptrdiff_t, std::ptrdiff_t>;

  std::size_t group_count() const { return m_offsets.size() / 2 - 1; }

  // Byte offsets into the subject, -1 for an unmatched group.
  std::ptrdiff_t start(std::size_t group = 0) const;
  std::ptrdiff_t end(std::size_t group = 0) const;
  Span span(std::size_t group = 0) const { return {start(group), end(group)}; }

  // The text of a group, a view into the subject; no value for an unmatched group.
  std::optional<std::string_view> group(std::size_t group = 0) const;
  std::optional<std::string_view> group(std::string_view name) const;
  // The number of a named group.
  std::size_t group_index(std::string_view name) const;

  // Python's lastindex: the number of the capturing group that closed last on the matching
  // path, no value when none did. Worked out on request by matching once more at the same
  // place, so it may throw RegexError like any match.
  std::optional<std::size_t> lastindex() const;

  // Offsets in code points, as Python reports them; -1 for an unmatched group.
  std::ptrdiff_t code_point_start(std::size_t group = 0) const;
  std::ptrdiff_t code_point_end(std::size_t group = 0) const;
  Span code_point_span(std::size_t group = 0) const { return {code_point_start(group), code_point_end(group)}; }

  const Subject& subject() const { return *m_subject; }

 private:
  friend class Regex;
  friend class MatchIterator;
  Match(std::shared_ptr<const Program> program, const Subject* subject, std::vector<std::ptrdiff_t> offsets,
        std::size_t search_pos, std::size_t endpos, Anchoring anchoring, bool is_empty_at_start_refused);
  void check_group(std::size_t group) const;

  std::shared_ptr<const Program> m_program;
  const Subject* m_subject;
  std::vector<std::ptrdiff_t> m_offsets;  // start, end for groups 0..n
  // How the match was searched for, so that lastindex() can repeat it.
  std::size_t m_search_pos;
  std::size_t m_endpos;
  Anchoring m_anchoring;
  bool m_is_empty_at_start_refused;
};

// Python's finditer: successive non-overlapping matches; after an empty match the next one
// may not be empty at the same place (Python 3.7 and later). Searching happens as the iterator
// advances, so ++ may throw RegexError.
class MatchIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Match;
  using difference_type = std::ptrdiff_t;
  using pointer = const Match*;
  using reference = const Match&;

  MatchIterator() = default;  // the end
  const Match& operator*() const { return *m_current; }
  const Match* operator->() const { return &*m_current; }
  MatchIterator& operator++();
  bool operator==(const MatchIterator& other) const { return !m_current && !other.m_current; }

 private:
  friend class Matches;
  MatchIterator(std::shared_ptr<const Program> program, const Subject* subject, std::size_t pos, std::size_t endpos);
  void find_next();

  std::shared_ptr<const Program> m_program;
  const Subject* m_subject = nullptr;
  std::size_t m_at = 0;
  std::size_t m_endpos = 0;
  bool m_must_advance = false;
  std::optional<Match> m_current;
};

// What a search or match over the head of a longer text gives (Regex::search_head and
// match_head): either what the same call finds over the whole text (`match`, none for no match
// starting in the head), or, when an attempt needed to see past the head's end to decide,
// the byte offset where that attempt began; the attempts before it found nothing.
struct HeadMatch {
  std::optional<Match> match;
  std::optional<std::size_t> cut_from;  // set only when the head cannot tell
};

class Matches {
 public:
  MatchIterator begin() const { return {m_program, m_subject, m_pos, m_endpos}; }
  MatchIterator end() const { return {}; }

 private:
  friend class Regex;
  Matches(std::shared_ptr<const Program> program, const Subject* subject, std::size_t pos, std::size_t endpos)
      : m_program(std::move(program)), m_subject(subject), m_pos(pos), m_endpos(endpos) {}

  std::shared_ptr<const Program> m_program;
  const Subject* m_subject;
  std::size_t m_pos;
  std::size_t m_endpos;
};

// A compiled pattern. Positions `pos` and `endpos` are byte offsets on character boundaries
// (std::out_of_range otherwise); values past the end mean the end, as in Python. The search
// starts at `pos`, but look-behind, `\b` and multi-line `^` still see the text before it;
// the text is treated as ending at `endpos`. Every matching call throws RegexError for an
// engine failure.
class Regex {
 public:
  // Throws RegexError for a pattern that Python refuses, that cannot be translated faithfully
  // (`\N{...}`, back-references inside look-behind, a back-reference under IGNORECASE to a
  // group that may match letters, group names outside ASCII, surrogate code points, repeat
  // counts above 65535), or that PCRE2 refuses; the message names the reason.
  explicit Regex(std::string_view pattern, Flags flags = NOFLAG, const Options& options = {});
  // The same pattern compiled on its first use (by any thread, once). A pattern that cannot be
  // compiled then throws RegexError from that use and from every later one.
  Regex(OnFirstUse, std::string_view pattern, Flags flags = NOFLAG, const Options& options = {});

  const std::string& pattern() const;
  Flags flags() const;         // as given, inline flags not included
  std::size_t groups() const;  // the number of capturing groups
  std::optional<std::size_t> group_index(std::string_view name) const;
  bool uses_jit() const;  // whether the searching code was JIT-compiled
  // Compiles now the machine code that search_head and match_head run over the heads of texts
  // of at least a few KB, which is otherwise made where the first such head comes: a caller
  // can have it made on a thread of its own before long texts come. Matches run by the same
  // engine either way. Throws RegexError only for a pattern that cannot be compiled; a form
  // the JIT refuses stays with the interpreter.
  void compile_head_jit() const;

  // Python's search, match (anchored at pos) and fullmatch (anchored at pos and endpos).
  // A Match refers to the subject, so a temporary Subject is refused.
  std::optional<Match> search(const Subject& subject, std::size_t pos = 0, std::size_t endpos = npos) const;
  std::optional<Match> match(const Subject& subject, std::size_t pos = 0, std::size_t endpos = npos) const;
  std::optional<Match> fullmatch(const Subject& subject, std::size_t pos = 0, std::size_t endpos = npos) const;
  Matches finditer(const Subject& subject, std::size_t pos = 0, std::size_t endpos = npos) const;
  std::optional<Match> search(const Subject&&, std::size_t = 0, std::size_t = npos) const = delete;
  std::optional<Match> match(const Subject&&, std::size_t = 0, std::size_t = npos) const = delete;
  std::optional<Match> fullmatch(const Subject&&, std::size_t = 0, std::size_t = npos) const = delete;
  Matches finditer(const Subject&&, std::size_t = 0, std::size_t = npos) const = delete;

  // search and match over `subject` taken as the first bytes of a text `whole_size` bytes long
  // that goes on past the subject's end (see HeadMatch). An attempt counts as needing more as
  // soon as any of its paths reaches the head's end, where `$`, `\z`, `\b` and look-aheads
  // ask for more as well (PCRE2's hard partial matching). The engine is chosen as the whole
  // text would have it chosen, so that a match or depth limit fails the same attempts there.
  HeadMatch search_head(const Subject& subject, std::size_t pos, std::size_t whole_size) const;
  HeadMatch match_head(const Subject& subject, std::size_t pos, std::size_t whole_size) const;
  HeadMatch search_head(const Subject&&, std::size_t, std::size_t) const = delete;
  HeadMatch match_head(const Subject&&, std::size_t, std::size_t) const = delete;

  // Python's findall, one entry per match: with no group the whole match, with one group that
  // group's text, with more every group's text in order (Python's tuple). An unmatched group
  // gives "". Views into the subject's text.
  std::vector<std::vector<std::string_view>> findall(const Subject& subject, std::size_t pos = 0,
                                                     std::size_t endpos = npos) const;

  // Python's sub with a replacement template (`\1`, `\g<1>`, `\g<name>`, `\n` and the other
  // escapes, as Python expands them; an unmatched group gives ""). `count` 0 replaces every
  // match. A bad template throws RegexError before any matching, as in Python.
  std::string sub(std::string_view repl, const Subject& subject, std::size_t count = 0) const;
  // The same with a function that gives the replacement text of each match.
  std::string sub(const std::function<std::string(const Match&)>& repl, const Subject& subject,
                  std::size_t count = 0) const;

  // Python's split: the pieces between matches, each followed by the texts of all groups of
  // the match that ended it (no value for an unmatched group). `maxsplit` 0 splits at every
  // match. Views into the subject's text.
  std::vector<std::optional<std::string_view>> split(const Subject& subject, std::size_t maxsplit = 0) const;

 private:
  struct Pending;  // a pattern waiting for its first use

  std::optional<Match> find(const Subject& subject, std::size_t pos, std::size_t endpos, Anchoring anchoring) const;
  HeadMatch find_head(const Subject& subject, std::size_t pos, std::size_t whole_size, Anchoring anchoring) const;
  // The compiled pattern, compiling a pending one first. Throws RegexError.
  const std::shared_ptr<const Program>& program() const;

  std::shared_ptr<const Program> m_program;  // null while pending
  std::shared_ptr<Pending> m_pending;
};

}  // namespace base::regex
