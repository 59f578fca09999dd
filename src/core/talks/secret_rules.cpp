// core/talks/secret_rules.cpp
//
// Each rule is a Python `re` pattern run by base::regex; the searches are confined to the
// places a match may begin (secret names, stretches that may hold a recovery code), and an
// engine failure hides the rest of its line rather than letting it through unexamined.
#include "core/talks/secret_rules.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/secret_tables.hpp"

namespace core::talks {

namespace {

namespace rx = base::regex;
namespace text = base::text;

// ---- The rules' texts, in Python `re` syntax (base::regex translates them for PCRE2) ----

// The most backslashes the field rule accepts before the quote of an escaped value.
constexpr int ESCAPES = 7;
// How many code points before the end of a found value a secret name may begin and still
// count as standing at its end.
constexpr std::size_t TAIL = 14 + ESCAPES;

constexpr std::string_view SECRET_NAME =
    R"re((?=[ptsac])(?:(?<![A-Za-z0-9_])(?:pw|pass)|(?:(?<![A-Za-z0-9])|(?-i:(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))(?:pass(?:wd|word|phrase)|pwd|token|secret|api[_-]?key|access[_-]?key|private[_-]?key|secret[_-]?key|client[_-]?secret|authorization)|(?<=[A-Za-z0-9])(?:(?<!no)passwd|pass(?:word|phrase)|api[_-]?key|access[_-]?key|private[_-]?key|secret[_-]?key|client[_-]?secret)|(?-i:(?<=[A-Z])(?:TOKEN|SECRET))))re";

// `%s\\n` is literal text: the format argument printf must be given.
constexpr std::string_view PRINTF = R"re((printf\s+(['"])%s\\n\2\s+)(['"])([^'"]+)\3)re";

constexpr std::string_view ASSIGNED_HEAD = R"re((?!authorization))re";
constexpr std::string_view ASSIGNED_TAIL = R"re(\s*=\s*(['"]?)(?!\\+['"])([^\s'";|&$]+(?:[;|&$]+[^\s'";|&$]+)*)\1)re";

// Both %d stand for ESCAPES.
constexpr std::string_view FIELD_HEAD = R"re(["']?)re";
constexpr std::string_view FIELD_TAIL =
    R"re((?:\\*["'])?\s*[:=]\s*(?:(['"])(?:((?:\\[^\n\r\u2028\u2029]|(?!\1)[^\\\n\r\u2028\u2029])+)|((?:(?!\1)[^\n\r\u2028\u2029])+))\1|(?:bearer|basic)\s+([^\s'",;|&}]+(?:[,;|&}]+[^\s'",;|&}]+)*)|((?!\\+['"])\$?[^\s'",;|&$}]+(?:[,;|&$}]+[^\s'",;|&$}]+)*)|(\\{1,%d})(['"])(?!\6\7)([^\n\r\u2028\u2029]+?)(?<!\\)\6\7|(\\{0,%d})(['"])(?!\9\10)([^\n\r\u2028\u2029]+)))re";

// The field rule reads the credential of an Authorization header only after Bearer or Basic;
// for any other scheme (Token, Digest, Negotiate, AWS4-HMAC-SHA256, ...) it takes the scheme
// word as the value and leaves the credential visible. This rule, run after it, takes the
// credential from the first non-blank after the scheme to the end of the line: a Digest
// header's parameters all carry the secret, so no shorter stop is safe. It is a rule of its
// own, not a wider field rule: the field rule's Bearer/Basic form applies to every secret name
// (`password: foo bar` would then show foo), and its group numbers feed the re-reading.
// The header stays on one line ([ \t], not \s); quoted header values are the field rule's.
// The scheme is any run of non-blanks but quotes, wider than the header grammar's token: the
// field rule masks that word, and "***" is itself a token, so with the narrow class a masked
// text could show a credential the text did not ("Authorization:: z" masked once leaves z, and
// "Authorization:*** z" then looks like scheme and credential); masking must be idempotent.
constexpr std::string_view AUTHORIZATION_SCHEME =
    R"re((?:(?<![A-Za-z0-9])|(?-i:(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))authorization(?:\\*["'])?[ \t]*[:=][ \t]*[^\s'"]+[ \t]+(\S(?:[^\n\r\u2028\u2029]*\S)?))re";

// Amazon's long-term access-key ids begin with AKIA; OpenAI's secret keys with sk-.
constexpr std::string_view ACCESS_KEY_ID = R"re((?<![A-Za-z0-9])(AKIA[A-Z0-9]{16})(?![A-Za-z0-9]))re";
constexpr std::string_view SECRET_KEY = R"re((?<![A-Za-z0-9])(sk-[A-Za-z0-9_-]{20,}))re";

constexpr std::string_view PROQUINT = R"re([bdfghjklmnprstvz][aiou][bdfghjklmnprstvz][aiou][bdfghjklmnprstvz])re";
constexpr std::string_view CODE_GAP_HEAD = R"re((?:\\[nrt]|\\u[0-9a-fA-F]{4}|)re";

constexpr std::string_view KEY_BEGIN = R"re(-----BEGIN[^\n-]*-----)re";
constexpr std::string_view KEY_END = R"re(-----END[^\n-]*-----)re";
constexpr std::string_view PRIVATE_KEY_BEGIN = R"re(-----BEGIN[^\n-]*PRIVATE KEY[^\n-]*-----)re";

constexpr std::size_t FIELD_GROUPS[] = {2, 3, 4, 5, 8, 11};
constexpr std::size_t SECOND_GROUP[] = {2};
constexpr std::size_t FOURTH_GROUP[] = {4};
constexpr std::size_t FIRST_GROUP[] = {1};

// For a value the field rule took from between quotes, the group of its opening quote.
std::optional<std::size_t> quote_group(std::size_t own) {
  if (own == 2) return 1;
  if (own == 8) return 7;
  return std::nullopt;
}

// After this many engine failures in one call, a failure masks the rest of the text: a text
// that keeps driving the engine into its limit would otherwise cost a full match limit per
// line, and nothing found after that is worth the time.
constexpr int MAX_ENGINE_FAILURES = 16;

std::string replaced_all(std::string_view pattern, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = pattern.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(pattern, at, hit - at);
    out += to;
  }
  out.append(pattern.substr(at));
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d", version[0], version[1], version[2]);
  return buffer;
}

using Run = std::pair<char32_t, char32_t>;

std::vector<Run> stored_not_letters() {
  std::vector<Run> runs;
  for (std::string_view item : text::split_whitespace(NOT_LETTERS)) {
    const std::size_t dash = item.find('-');
    const auto hex = [](std::string_view digits) {
      return static_cast<char32_t>(std::stoul(std::string(digits), nullptr, 16));
    };
    if (dash == std::string_view::npos) {
      runs.emplace_back(hex(item), hex(item));
    } else {
      runs.emplace_back(hex(item.substr(0, dash)), hex(item.substr(dash + 1)));
    }
  }
  return runs;
}

std::vector<Run> scanned_not_letters() {
  std::vector<Run> runs;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!text::is_alnum(c) || text::is_alpha(c)) continue;
    if (!runs.empty() && runs.back().second + 1 == c) {
      runs.back().second = c;
    } else {
      runs.emplace_back(c, c);
    }
  }
  return runs;
}

// ---- Offsets ----

bool is_line_break_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\n' || c == '\r') return true;
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  return c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The rules

struct SecretRules::Patterns {
  // How a rule's matches are looked for; each way finds exactly what searching the whole text
  // would, only faster (see Search).
  enum class Scan { whole_text, at_name_starts, within_code_stretches };

  struct Rule {
    const rx::Regex* pattern;
    std::vector<std::size_t> groups;
    Scan scan = Scan::whole_text;
  };

  // Each pattern is compiled when it is first run: a text without a name start, a code stretch
  // or a key header never needs the patterns that look there, and a hook masks a few texts.
  explicit Patterns(const rx::Options& options)
      : printf_rule(rx::ON_FIRST_USE, std::string(PRINTF), rx::NOFLAG, options),
        assigned(rx::ON_FIRST_USE, concat({ASSIGNED_HEAD, SECRET_NAME, ASSIGNED_TAIL}), rx::IGNORECASE, options),
        field(rx::ON_FIRST_USE,
              concat({FIELD_HEAD, SECRET_NAME, replaced_all(FIELD_TAIL, "%d", std::to_string(ESCAPES))}),
              rx::IGNORECASE, options),
        authorization(rx::ON_FIRST_USE, std::string(AUTHORIZATION_SCHEME), rx::IGNORECASE, options),
        access_key(rx::ON_FIRST_USE, std::string(ACCESS_KEY_ID), rx::NOFLAG, options),
        secret_key(rx::ON_FIRST_USE, std::string(SECRET_KEY), rx::NOFLAG, options),
        recovery_code(rx::ON_FIRST_USE, recovery_code_pattern(), rx::IGNORECASE, options),
        named(rx::ON_FIRST_USE, std::string(SECRET_NAME), rx::IGNORECASE, options),
        key_begin(rx::ON_FIRST_USE, std::string(KEY_BEGIN), rx::NOFLAG, options),
        key_end(rx::ON_FIRST_USE, std::string(KEY_END), rx::NOFLAG, options),
        private_key_begin(rx::ON_FIRST_USE, std::string(PRIVATE_KEY_BEGIN), rx::NOFLAG, options) {
    const auto groups = [](const auto& list) { return std::vector<std::size_t>(std::begin(list), std::end(list)); };
    rules = {
        {&printf_rule, groups(FOURTH_GROUP)},
        {&assigned, groups(SECOND_GROUP)},
        {&field, groups(FIELD_GROUPS), Scan::at_name_starts},
        {&authorization, groups(FIRST_GROUP)},
        {&access_key, groups(FIRST_GROUP)},
        {&secret_key, groups(FIRST_GROUP)},
        {&recovery_code, groups(FIRST_GROUP), Scan::within_code_stretches},
    };
    pairs = {{&assigned, groups(SECOND_GROUP)}, {&field, groups(FIELD_GROUPS)}};
    field_groups = groups(FIELD_GROUPS);
  }

  // Nine proquint words with gaps of written escapes or non-letters between them.
  static std::string recovery_code_pattern() {
    const std::string gap = concat({CODE_GAP_HEAD, "[\\W_", _not_letters(), "])*"});
    return concat({"((?:", PROQUINT, gap, "){8}", PROQUINT, ")"});
  }

  rx::Regex printf_rule;
  rx::Regex assigned;
  rx::Regex field;
  rx::Regex authorization;
  rx::Regex access_key;
  rx::Regex secret_key;
  rx::Regex recovery_code;
  rx::Regex named;
  rx::Regex key_begin;
  rx::Regex key_end;
  rx::Regex private_key_begin;
  std::vector<Rule> rules;  // in the order they run
  std::vector<Rule> pairs;  // tried at a secret name that ends a found value
  std::vector<std::size_t> field_groups;
};

namespace {

// ---- Where matches may begin ----

// The letter a text character stands for under IGNORECASE when it is to match one of the
// rules' ASCII letters: its lower case, or s for the long s (U+017F), k for the Kelvin sign
// (U+212A), i for the dotted and dotless I (U+0130, U+0131, which Python's engine pairs with
// i); 0 for anything else. Sets `size` to the character's length in bytes.
char folded_letter(std::string_view s, std::size_t i, std::size_t& size) {
  const auto b = static_cast<unsigned char>(s[i]);
  size = 1;
  if (b < 0x80) {
    const char lower = char(b | 0x20);
    return lower >= 'a' && lower <= 'z' ? lower : 0;
  }
  const auto next = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b == 0xC5 && next(1) == 0xBF) return size = 2, 's';
  if (b == 0xC4 && (next(1) == 0xB0 || next(1) == 0xB1)) return size = 2, 'i';
  if (b == 0xE2 && next(1) == 0x84 && next(2) == 0xAA) return size = 3, 'k';
  return 0;
}

// Every secret name begins with one of these words (pwd, passwd, password, passphrase,
// secret_key and the capital TOKEN and SECRET included).
constexpr std::string_view NAME_WORDS[] = {
    "pw", "pass", "private", "token", "secret", "api", "access", "authorization", "client",
};

bool begins_with_word(std::string_view s, std::size_t i, std::string_view word) {
  for (char letter : word) {
    if (i >= s.size()) return false;
    std::size_t size = 0;
    if (folded_letter(s, i, size) != letter) return false;
    i += size;
  }
  return true;
}

// The first two bytes of each word of NAME_WORDS in either case; a name's second letter is
// always plain ASCII, and a first s may be the long s (C5 BF), handled apart.
class NameStarts {
 public:
  NameStarts() {
    for (std::string_view word : NAME_WORDS) {
      const int first = static_cast<unsigned char>(word[0]);
      const int second = static_cast<unsigned char>(word[1]);
      for (int a : {first, first & ~0x20}) {
        for (int b : {second, second & ~0x20}) m_pairs.set(a * 256 + b);
      }
    }
    m_pairs.set(0xC5 * 256 + 0xBF);
  }
  bool may_start(std::string_view s, std::size_t i) const {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto next = static_cast<unsigned char>(s[i + 1]);
    return m_pairs[b * 256 + next];
  }

 private:
  std::bitset<65536> m_pairs;  // 8 KiB: stays in the first-level cache
};

// The first byte offset at or after `from` where a secret name may begin.
std::size_t next_name_start(std::string_view s, std::size_t from) {
  static const NameStarts starts;
  for (std::size_t i = from; i + 1 < s.size(); ++i) {
    if (!starts.may_start(s, i)) continue;
    for (std::string_view word : NAME_WORDS) {
      if (begins_with_word(s, i, word)) return i;
    }
  }
  return std::string_view::npos;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether the recovery-code rule can match across byte `i`. Its matches hold proquint letters
// (b d f g h j k l m n p r s t v z and a i o u, any case, and the long s, Kelvin sign and
// dotted or dotless I that match them), non-letters, and written escapes \n \r \t \uXXXX;
// so an ASCII c, e, q, w, x or y can stand in one only as a hex digit of a \u escape.
bool is_code_break(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case 'q':
    case 'w':
    case 'x':
    case 'y':
    case 'Q':
    case 'W':
    case 'X':
    case 'Y': return true;
    case 'c':
    case 'e':
    case 'C':
    case 'E':
      for (std::size_t back = 2; back <= 5 && back <= i; ++back) {
        if (s[i - back] == '\\' && (s[i - back + 1] | 0x20) == 'u') return false;
      }
      return true;
    default: return false;
  }
}

// Nine five-letter words make the shortest recovery code.
constexpr std::size_t SHORTEST_CODE_BYTES = 45;

// Calls `visit(from, to)` for each longest stretch of at least SHORTEST_CODE_BYTES bytes that
// holds no code break, in text order. Each step looks at the last byte of a window of that
// size and back from it, so a text with breaks every few bytes is mostly skipped over.
template <typename Visit>
void for_each_code_stretch(std::string_view s, Visit visit) {
  std::size_t from = 0;
  while (from + SHORTEST_CODE_BYTES <= s.size()) {
    std::size_t j = from + SHORTEST_CODE_BYTES;
    while (j > from && !is_code_break(s, j - 1)) --j;
    if (j > from) {
      from = j;  // no long stretch holds the break at j - 1
      continue;
    }
    std::size_t to = from + SHORTEST_CODE_BYTES;
    while (to < s.size() && !is_code_break(s, to)) ++to;
    visit(from, to);
    from = to + 1;
  }
}

// Byte offsets into the matchable text, until the end of a call.
struct ByteSpan {
  std::size_t start;
  std::size_t end;
  bool is_key_body;
};

// A match to read again. It owns its offsets (a copy of the match), never a view into match
// data that a later search reuses.
struct Found {
  const rx::Regex* pattern;
  rx::Match match;
  std::size_t group;
};

std::optional<std::size_t> first_group_with_text(const rx::Match& m, const std::vector<std::size_t>& groups) {
  for (std::size_t g : groups) {
    if (m.start(g) >= 0 && m.end(g) > m.start(g)) return g;
  }
  return std::nullopt;
}

std::size_t offset(std::ptrdiff_t at) { return static_cast<std::size_t>(at); }

// Where a Search looks: a whole text, or the head of a longer one.
struct Reach {
  std::size_t whole_size = 0;      // bytes of the whole text; 0: the subject is the whole text
  std::size_t settled = rx::npos;  // byte offset in the head: what begins before it must be exact
};

// One call of SecretRules::find or key_bodies: the spans found so far and the values already
// read again.
//
// Over a head, every span that begins before the settled point is found exactly as over the
// whole text, and spans that begin later may be missed or wrong; where the head cannot tell,
// the settled point moves back, and an engine failure throws its RegexError instead of being
// masked (how many failures a whole call meets is not known from a head). An engine call that
// may look at the head's end matches partially (Regex::search_head): a match it finds is the
// whole text's, and an attempt that needed more, and the attempts after it, can only find
// what begins where that attempt began or later, since nothing a rule finds begins before its
// match; so the settled point moves back to there. The rules' own scans of the text read at
// most a name's first word or a shortest recovery code past where they stand, which the
// head's margin beyond the settled point holds (see HEAD_MARGIN).
class Search {
 public:
  Search(const SecretRules::Patterns& p, const rx::Subject& subject, const Reach& reach = {})
      : m_p(p), m_subject(subject), m_text(subject.text()), m_reach(reach) {}

  void run_rules() {
    for (const auto& rule : m_p.rules) run_rule(rule);
  }

  void run_key_bodies() {
    std::size_t at = 0;
    while (at <= m_text.size()) {
      std::optional<rx::Match> begin;
      std::optional<rx::Match> end;
      std::optional<rx::Match> private_begin;
      std::size_t searched_from = at;
      // As for the rules: the line where the failed search began is masked, and the search
      // for blocks goes on after it.
      const auto failure = failure_of(
          [&] {
            begin = search(m_p.key_begin, at, m_text.size());
            if (!begin) return;
            if (offset(begin->end()) >= m_reach.settled) {
              begin.reset();  // this body and all later ones begin past the settled point
              return;
            }
            searched_from = offset(begin->end());
            end = search(m_p.key_end, searched_from, m_text.size());
            if (!end && is_head()) {
              // Whether the whole text has an end marker further on decides whether a body
              // begins here.
              m_reach.settled = std::min(m_reach.settled, offset(begin->end()));
              begin.reset();
              return;
            }
            searched_from = offset(begin->start());
            private_begin = search(m_p.private_key_begin, searched_from, end ? offset(end->start()) : m_text.size());
          },
          searched_from, m_text.size());
      if (failure) {
        if (!failure->resume) return;
        at = *failure->resume;
        continue;
      }
      if (!private_begin) {
        if (!end) return;
        add(offset(begin->end()), offset(end->start()), true);
        at = offset(end->end());
        continue;
      }
      // A private key block ends only at its own footer, so an END of another label inside
      // it cannot end its body early.
      std::string footer(*private_begin->group());
      footer.replace(footer.find("-----BEGIN"), 10, "-----END");
      const std::size_t stop = m_text.find(footer, offset(private_begin->end()));
      if (stop == std::string_view::npos) {
        // Over a head the footer may lie further on; a body up to the head's end reaches past
        // the settled point all the same, and only its start counts there.
        add(offset(begin->end()), m_text.size(), true);
        return;
      }
      add(offset(begin->end()), stop, true);
      at = stop + footer.size();
    }
  }

  // The byte offset before which the spans found are exact (over a head).
  std::size_t settled() const { return m_reach.settled; }

  std::vector<SecretSpan> spans() const {
    std::vector<SecretSpan> out;
    out.reserve(m_found.size());
    for (const ByteSpan& s : m_found) {
      out.push_back({m_subject.code_point_offset(s.start), m_subject.code_point_offset(s.end), s.is_key_body});
    }
    return out;
  }

 private:
  void add(std::size_t start, std::size_t end, bool is_key_body) { m_found.push_back({start, end, is_key_body}); }

  bool is_head() const { return m_reach.whole_size != 0; }

  // `rx` searched from `pos` to `endpos`, or matched at `pos`. Over a head an end at the
  // head's end is open: the whole text goes on there.
  std::optional<rx::Match> search(const rx::Regex& rx, std::size_t pos, std::size_t endpos) {
    if (!is_head() || endpos < m_text.size()) return rx.search(m_subject, pos, endpos);
    return settled(rx.search_head(m_subject, pos, m_reach.whole_size));
  }
  std::optional<rx::Match> match(const rx::Regex& rx, std::size_t pos) {
    if (!is_head()) return rx.match(m_subject, pos);
    return settled(rx.match_head(m_subject, pos, m_reach.whole_size));
  }
  // What an attempt that needed more than the head would find begins where it began or later:
  // no match, and the head is settled up to there at most.
  std::optional<rx::Match> settled(rx::HeadMatch found) {
    if (found.cut_from) m_reach.settled = std::min(m_reach.settled, *found.cut_from);
    return std::move(found.match);
  }

  // The engine failed (match, depth or heap limit, JIT stack, memory) on a search or match
  // that began at `from`. Python's engine has no such limits, so the rules promise nothing
  // here; letting the text through unexamined would show whatever secret made the engine
  // work that hard. So the text from `from` to the end of its line (or to `bound`, where the
  // search had to stop) is a secret, masked as "***" and not read again; after
  // MAX_ENGINE_FAILURES failures in one call, everything from `from` on is. Returns where the
  // masked stretch ends.
  std::size_t engine_failed(std::size_t from, std::size_t bound) {
    std::size_t stop = from;
    if (++m_failures > MAX_ENGINE_FAILURES) {
      stop = m_text.size();
    } else {
      while (stop < bound && !is_line_break_at(m_text, stop)) ++stop;
    }
    if (stop > from) add(from, stop, false);
    return stop;
  }

  // A failed call of the engine, masked by engine_failed: where a walk goes on, just past the
  // line break that ends the masked stretch; none when the stretch reached the walk's bound.
  struct EngineFailure {
    std::optional<std::size_t> resume;
  };

  // Runs `calls`, one or more calls of the engine, which keep `from` at where the call under
  // way began and may look as far as `bound`. Gives none when no call failed; when one did,
  // masks from its `from` (engine_failed) and gives the failure.
  template <typename Calls>
  std::optional<EngineFailure> failure_of(Calls&& calls, const std::size_t& from, std::size_t bound) {
    try {
      calls();
      return std::nullopt;
    } catch (const rx::RegexError&) {
      if (is_head()) throw;
      const std::size_t stop = engine_failed(from, bound);
      if (stop >= bound) return EngineFailure{};
      return EngineFailure{stop + text::code_point_at(m_text, stop).size_bytes};  // past the line break
    }
  }

  void run_rule(const SecretRules::Patterns::Rule& rule) {
    using Scan = SecretRules::Patterns::Scan;
    switch (rule.scan) {
      case Scan::whole_text: run_search(rule, 0, m_text.size()); break;
      case Scan::at_name_starts: run_at_name_starts(rule); break;
      case Scan::within_code_stretches:
        // No match crosses a code break, so the matches over the whole text are those within
        // the stretches between breaks; stretches too short for nine words are not searched.
        for_each_code_stretch(m_text, [&](std::size_t from, std::size_t to) { run_search(rule, from, to); });
        break;
    }
  }

  // Python's finditer over [from, to): the next search starts where the last match ended.
  void run_search(const SecretRules::Patterns::Rule& rule, std::size_t from, std::size_t to) {
    std::size_t at = from;
    while (at <= to && at < m_reach.settled) {
      std::optional<rx::Match> m;
      if (const auto failure = failure_of([&] { m = search(*rule.pattern, at, to); }, at, to)) {
        if (!failure->resume) return;
        at = *failure->resume;
        continue;
      }
      if (!m) return;
      // No rule matches the empty string, but an empty match must still not stall the walk.
      at = offset(m->end());
      if (m->end() == m->start()) at += at < to ? text::code_point_at(m_text, at).size_bytes : 1;
      take(rule, std::move(*m));
    }
  }

  // The same for a rule whose matches begin at a secret name or at a quote just before one:
  // instead of the engine trying its pattern at every p, t, s, a and c of the text, it is
  // tried only where a name's first word stands. The first match found this way is the one a
  // search would find, since no other place can begin a match.
  void run_at_name_starts(const SecretRules::Patterns::Rule& rule) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t name = next_name_start(m_text, at);
      if (name == std::string_view::npos || name > m_reach.settled) return;
      std::optional<rx::Match> m;
      std::size_t tried = name;
      // Nothing before `tried` can begin a match, so the masking starts there.
      const auto failure = failure_of(
          [&] {
            if (name > at && is_quote(m_text[name - 1])) {
              tried = name - 1;
              m = match(*rule.pattern, tried);
            }
            if (!m) {
              tried = name;
              m = match(*rule.pattern, tried);
            }
          },
          tried, m_text.size());
      if (failure) {
        if (!failure->resume) return;
        at = *failure->resume;
        continue;
      }
      if (!m) {
        at = name + 1;
        continue;
      }
      at = offset(m->end());
      take(rule, std::move(*m));
    }
  }

  // One match of a rule: its secret, then what reading it again finds.
  void take(const SecretRules::Patterns::Rule& rule, rx::Match m) {
    const auto g = first_group_with_text(m, rule.groups);
    if (!g) return;
    const std::size_t start = offset(m.start(*g));
    const std::size_t end = offset(m.end(*g));
    add(start, end, false);
    if (!m_seen.emplace(start, end).second) return;
    read_again(Found{rule.pattern, std::move(m), *g});
  }

  // The value in group `own` of a match, read again: a secret name at its end, or fields
  // nested in a quoted value, lead to further values; each newly found one is read again too.
  void read_again(Found first) {
    std::vector<Found> work;
    work.push_back(std::move(first));
    std::vector<Found> more;
    while (!work.empty()) {
      Found item = std::move(work.back());
      work.pop_back();
      more.clear();
      at_the_end(offset(item.match.start(item.group)), offset(item.match.end(item.group)), more);
      if (item.pattern == &m_p.field && quote_group(item.group)) {
        after_the_first_quote(item.match, item.group, more);
      }
      for (Found& next : more) {
        const std::size_t start = offset(next.match.start(next.group));
        const std::size_t end = offset(next.match.end(next.group));
        add(start, end, false);
        if (m_seen.emplace(start, end).second) work.push_back(std::move(next));
      }
    }
  }

  // Values introduced by a secret name that ends the value [a, b) and lying at or beyond b.
  void at_the_end(std::size_t a, std::size_t b, std::vector<Found>& out) {
    if (b >= m_reach.settled) return;  // what it finds begins at b or later
    std::size_t end = b;
    const auto drop_space = [&] {
      while (end > a) {
        const text::CodePoint cp = text::code_point_before(m_text, end);
        if (!text::is_space(cp.value)) break;
        end -= cp.size_bytes;
      }
    };
    drop_space();
    if (end > a && (m_text[end - 1] == ':' || m_text[end - 1] == '=')) {
      --end;
      drop_space();
    }
    std::size_t from = end;
    for (std::size_t n = 0; n < TAIL && from > a; ++n) {
      from -= text::code_point_before(m_text, from).size_bytes;
    }
    // The last of the names found left to right without overlap.
    std::optional<rx::Match> name;
    for (std::size_t at = from;;) {
      std::optional<rx::Match> next;
      if (failure_of([&] { next = search(m_p.named, at, b); }, at, b)) return;
      if (!next) break;
      at = offset(next->end());
      name = std::move(next);
    }
    if (!name) return;
    const std::size_t name_start = offset(name->start());
    for (const auto& pair : m_p.pairs) {
      std::optional<rx::Match> m;
      if (failure_of([&] { m = match(*pair.pattern, name_start); }, name_start, m_text.size())) return;
      if (!m) continue;
      const auto g = first_group_with_text(*m, pair.groups);
      if (g && offset(m->start(*g)) >= b) out.push_back(Found{pair.pattern, std::move(*m), *g});
    }
  }

  // Fields nested in the quoted value `own` of the field-rule match `outer`, for a value that
  // holds an escaped JSON object: the search begins after the first opening quote inside it.
  void after_the_first_quote(const rx::Match& outer, std::size_t own, std::vector<Found>& out) {
    const std::string_view quote = *outer.group(*quote_group(own));
    const std::size_t value_start = offset(outer.start(own));
    const std::size_t value_end = offset(outer.end(own));
    const std::size_t first = m_text.substr(0, value_end).find(quote, value_start);
    if (first == std::string_view::npos) return;
    for (std::size_t at = first + quote.size();;) {
      std::optional<rx::Match> name;
      if (failure_of([&] { name = search(m_p.named, at, value_end); }, at, value_end)) return;
      if (!name) return;
      std::optional<rx::Match> inner;
      const std::size_t name_start = offset(name->start());
      if (name_start >= m_reach.settled) return;  // what it finds begins there or later
      if (failure_of([&] { inner = match(m_p.field, name_start); }, name_start, m_text.size())) return;
      at = offset(inner ? inner->end() : name->end());
      if (!inner) continue;
      const auto g = first_group_with_text(*inner, m_p.field_groups);
      if (g) out.push_back(Found{&m_p.field, std::move(*inner), *g});
    }
  }

  const SecretRules::Patterns& m_p;
  const rx::Subject& m_subject;
  std::string_view m_text;
  Reach m_reach;
  std::vector<ByteSpan> m_found;
  std::set<std::pair<std::size_t, std::size_t>> m_seen;
  int m_failures = 0;
};

// Runs `walk` over `s` made matchable; over a head of a longer text with `whole_size` set,
// whose spans are wanted when they begin before code point `*settled`, which is moved back to
// where the head settles them.
template <typename Walk>
std::vector<SecretSpan> searched(const SecretRules::Patterns& p, std::string_view s, Walk walk,
                                 std::size_t whole_size = 0, std::size_t* settled = nullptr) {
  std::string fixed;
  std::optional<rx::Subject> subject;
  try {
    subject.emplace(s);  // checks the text once; no second check beforehand
  } catch (const rx::RegexError&) {
    fixed = matchable(s);
    subject.emplace(fixed);
  }
  Reach reach;
  if (settled) {
    reach.whole_size = whole_size;
    reach.settled = subject->byte_offset(std::min(*settled, subject->code_point_count()));
  }
  Search search(p, *subject, reach);
  walk(search);
  if (settled) *settled = subject->code_point_offset(search.settled());
  return search.spans();
}

}  // namespace

SecretRules::SecretRules(const rx::Options& options) : m_patterns(std::make_unique<const Patterns>(options)) {}

SecretRules::~SecretRules() = default;

std::vector<SecretSpan> SecretRules::find(std::string_view text) const {
  return searched(*m_patterns, text, [](Search& search) {
    search.run_rules();
    search.run_key_bodies();
  });
}

SecretRules::HeadSpans SecretRules::find_in_head(std::string_view head, std::size_t whole_size,
                                                 std::size_t settled) const {
  HeadSpans found;
  found.settled = settled;
  found.spans = searched(
      *m_patterns, head,
      [](Search& search) {
        search.run_rules();
        search.run_key_bodies();
      },
      std::max(whole_size, head.size() + 1), &found.settled);
  std::erase_if(found.spans, [&](const SecretSpan& span) { return span.start >= found.settled; });
  return found;
}

std::vector<SecretSpan> SecretRules::key_bodies(std::string_view text) const {
  return searched(*m_patterns, text, [](Search& search) { search.run_key_bodies(); });
}

void SecretRules::compile() const {
  const Patterns& p = *m_patterns;
  const rx::Subject nothing{std::string_view()};
  for (const rx::Regex* pattern :
       {&p.printf_rule, &p.assigned, &p.field, &p.authorization, &p.access_key, &p.secret_key, &p.recovery_code,
        &p.named, &p.key_begin, &p.key_end, &p.private_key_begin}) {
    try {
      (void)pattern->search(nothing);
      (void)pattern->match(nothing);
      pattern->compile_head_jit();
    } catch (const rx::RegexError&) {
      // Kept by the pattern and thrown again where it is run.
    }
  }
}

const SecretRules& secret_rules() {
  static const SecretRules rules;
  return rules;
}

// U+FFFD is, like a lone surrogate or a stray byte, no letter, digit, space, quote or line
// break for any of the rules, so the finds in the matchable text are the same.
std::string matchable(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const text::CodePoint cp = text::code_point_at(s, i);
    if (cp.value >= 0xD800 && cp.value <= 0xDFFF) {
      out += text::REPLACEMENT_CHARACTER;
    } else {
      out.append(s, i, cp.size_bytes);
    }
    i += cp.size_bytes;
  }
  return out;
}

std::vector<SecretSpan> secrets_by_rule(std::string_view text) { return secret_rules().find(text); }

std::vector<SecretSpan> key_bodies(std::string_view text) { return secret_rules().key_bodies(text); }

// The table stored beside this file was made for one Unicode version; under any other the
// characters are scanned from our tables (base::text, ICU's), the same source the stored
// table came from. ICU's u_isalnum would not do: it counts letters and Nd only, missing the
// Nl and No characters (Roman numerals, superscripts, circled digits).
std::string _not_letters() {
  const std::vector<Run> runs = unicode_version() == NOT_LETTERS_UNICODE ? stored_not_letters() : scanned_not_letters();
  std::string members;
  char buffer[32];
  for (const auto& [first, last] : runs) {
    if (first == last) {
      std::snprintf(buffer, sizeof buffer, "\\U%08X", unsigned(first));
    } else {
      std::snprintf(buffer, sizeof buffer, "\\U%08X-\\U%08X", unsigned(first), unsigned(last));
    }
    members += buffer;
  }
  return members;
}

}  // namespace core::talks
