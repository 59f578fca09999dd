#include "core/talks/secrets.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/talks/secret_tables.hpp"
#include "core/talks/settings.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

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

// Walks a text forward converting between byte and code-point offsets; going back restarts.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : m_text(s) {}

  std::size_t byte_at(std::size_t code_point) {
    if (code_point < m_code_point) m_byte = m_code_point = 0;
    while (m_code_point < code_point && m_byte < m_text.size()) step();
    return m_byte;
  }

 private:
  void step() {
    m_byte += text::code_point_at(m_text, m_byte).size_bytes;
    ++m_code_point;
  }

  std::string_view m_text;
  std::size_t m_byte = 0;
  std::size_t m_code_point = 0;
};

// ---- Many listed words in one pass ----

// One byte search per listed word reads the text once per word, so a list of thousands of
// words made each mask cost seconds. An Aho-Corasick automaton over the bytes of the distinct
// words reads the text once and reports every occurrence of every word.
class WordFinder {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  explicit WordFinder(const std::vector<std::string>& words) : m_nodes(1) {
    m_root_next.fill(0);
    std::map<std::string_view, std::size_t> distinct;
    for (const std::string& word : words) {
      if (word.empty()) {
        m_ids.push_back(NONE);
        continue;
      }
      const auto [hit, is_new] = distinct.emplace(word, m_distinct);
      if (is_new) insert(word, m_distinct++);
      m_ids.push_back(hit->second);
    }
    link();
  }

  std::size_t distinct() const { return m_distinct; }
  // The distinct word of each entry of the list it was made from; NONE for an empty entry.
  const std::vector<std::size_t>& ids() const { return m_ids; }

  // Calls found(distinct word, first byte) for every occurrence in `s`, in order of the
  // occurrences' ends.
  template <class Found>
  void each(std::string_view s, Found found) const {
    std::int32_t state = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto byte = static_cast<unsigned char>(s[i]);
      while (state != 0 && next(state, byte) < 0) state = m_nodes[state].fail;
      state = state == 0 ? m_root_next[byte] : next(state, byte);
      if (state < 0) state = 0;
      for (std::int32_t n = m_nodes[state].word != NONE ? state : m_nodes[state].dict; n >= 0; n = m_nodes[n].dict) {
        found(m_nodes[n].word, i + 1 - m_nodes[n].depth);
      }
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t dict = -1;   // the nearest node on the fail chain where a word ends
    std::size_t word = NONE;  // the distinct word that ends here
    std::size_t depth = 0;    // bytes from the root
  };

  std::int32_t next(std::int32_t node, unsigned char byte) const {
    const auto& edges = m_nodes[node].next;
    const auto hit = std::lower_bound(edges.begin(), edges.end(), byte,
                                      [](const auto& edge, unsigned char b) { return edge.first < b; });
    return hit != edges.end() && hit->first == byte ? hit->second : -1;
  }

  void insert(std::string_view word, std::size_t id) {
    std::int32_t node = 0;
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      std::int32_t child = next(node, byte);
      if (child < 0) {
        child = static_cast<std::int32_t>(m_nodes.size());
        m_nodes.push_back({});
        m_nodes[child].depth = m_nodes[node].depth + 1;
        auto& edges = m_nodes[node].next;
        edges.insert(std::lower_bound(edges.begin(), edges.end(), std::make_pair(byte, std::int32_t{-1})),
                     {byte, child});
      }
      node = child;
    }
    m_nodes[node].word = id;
  }

  // Fail and dictionary links, breadth first so that every shorter node is linked first.
  void link() {
    std::vector<std::int32_t> queue;
    for (const auto& [byte, child] : m_nodes[0].next) {
      m_root_next[byte] = child;
      queue.push_back(child);
    }
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const std::int32_t node = queue[at];
      for (const auto& [byte, child] : m_nodes[node].next) {
        std::int32_t f = m_nodes[node].fail;
        while (f != 0 && next(f, byte) < 0) f = m_nodes[f].fail;
        const std::int32_t target = f == 0 ? m_root_next[byte] : next(f, byte);
        m_nodes[child].fail = target > 0 && target != child ? target : 0;
        const Node& fail = m_nodes[m_nodes[child].fail];
        m_nodes[child].dict = fail.word != NONE ? m_nodes[child].fail : fail.dict;
        queue.push_back(child);
      }
    }
  }

  std::vector<Node> m_nodes;
  std::array<std::int32_t, 256> m_root_next{};
  std::vector<std::size_t> m_ids;
  std::size_t m_distinct = 0;
};

// The finder of the list last masked with: the hooks mask many texts with one list.
std::mutex g_finder_mutex;
std::weak_ptr<const std::vector<std::string>> g_finder_list;
std::shared_ptr<const WordFinder> g_finder;

std::shared_ptr<const WordFinder> finder_of(const SecretList& words) {
  {
    const std::lock_guard lock(g_finder_mutex);
    const bool is_same = !g_finder_list.owner_before(words) && !words.owner_before(g_finder_list);
    if (g_finder && is_same && !g_finder_list.expired()) return g_finder;
  }
  auto made = std::make_shared<const WordFinder>(*words);
  const std::lock_guard lock(g_finder_mutex);
  g_finder_list = words;
  g_finder = made;
  return made;
}

std::vector<SecretSpan> spans_of(std::string_view s, const std::vector<std::string>& words, const WordFinder& finder) {
  // Most people keep no list: nothing to find, and no reason to read a text of 300 KB.
  if (finder.distinct() == 0) return {};
  std::vector<std::vector<std::size_t>> starts(finder.distinct());
  std::vector<std::size_t> bytes;
  finder.each(s, [&](std::size_t word, std::size_t start) {
    starts[word].push_back(start);
    bytes.push_back(start);
  });
  std::vector<SecretSpan> found;
  if (bytes.empty()) return found;
  // Byte offsets to code points in one walk over the text, not one per word.
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  std::vector<std::size_t> code_points(bytes.size());
  std::size_t byte = 0, code_point = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    while (byte < bytes[k] && byte < s.size()) {
      byte += text::code_point_at(s, byte).size_bytes;
      ++code_point;
    }
    code_points[k] = code_point;
  }
  const auto code_point_at = [&](std::size_t at) {
    return code_points[static_cast<std::size_t>(std::lower_bound(bytes.begin(), bytes.end(), at) - bytes.begin())];
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t id = finder.ids()[i];
    if (id == WordFinder::NONE) continue;
    const std::size_t word_length = text::length(words[i]);
    std::size_t end = 0;
    bool is_first = true;
    for (const std::size_t at : starts[id]) {
      const std::size_t start = code_point_at(at);
      if (!is_first && start < end) {
        found.back().end = start + word_length;  // overlaps the previous occurrence
      } else {
        found.push_back({start, start + word_length, false});
      }
      end = start + word_length;
      is_first = false;
    }
  }
  return found;
}

// ---- The secret list's cache ----

struct CacheEntry {
  std::string bytes;
  SecretList list;
};

std::mutex g_cache_mutex;
std::map<std::string, CacheEntry, std::less<>> g_cache;

const SecretList& empty_list() {
  static const SecretList empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}

std::vector<std::string> parsed_list(std::string_view bytes) {
  std::string decoded = text::decode_utf8(bytes, text::Errors::ignore);
  // An editor that saves with a byte-order mark must not hide the first entry behind it (or
  // turn a first "#" line into an entry), so one leading U+FEFF is dropped; elsewhere U+FEFF
  // is an ordinary character, not white space.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  std::string_view rest = decoded;
  if (rest.substr(0, BOM.size()) == BOM) rest.remove_prefix(BOM.size());
  std::vector<std::string> words;
  for (std::string_view line : text::split_line_ends(rest)) {
    const std::string_view word = text::strip(line);
    if (word.empty() || word.front() == '#') continue;
    words.emplace_back(word);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return text::length(a) > text::length(b); });
  return words;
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

// How many code points past the settled point a head of a text reaches, for the rules' own
// scans of the text: a secret name's first word (13 letters) and the 45 bytes of the shortest
// stretch the recovery-code rule is searched in.
constexpr std::size_t HEAD_MARGIN = 64;
static_assert(HEAD_MARGIN > 0, "a head's window must grow when doubled");

// A head is given up for the whole text once it would hold this share of it (in bytes): the
// heads tried before cost about twice the last one, so a head that never settles early (a
// header credential that runs to the end of a long line) costs half more than the whole. A
// text of a few KB, matched by the interpreter, costs several times its head's masking.
constexpr std::size_t HEAD_SHARE = 4;

// The first `head` code points of a text masked by the spans `found` in its start `part`,
// when `found` holds, exactly, every span of the whole text that begins before code point
// `settled` (and maybe others that begin later). None when what they settle is shorter.
std::optional<std::string> settled_head(std::string_view part, std::vector<SecretSpan> found, std::size_t settled,
                                        std::size_t head) {
  std::erase_if(found, [&](const SecretSpan& span) { return span.start >= settled; });
  std::vector<SecretSpan> hidden = joined(std::move(found));
  // A span that reaches past `settled` may go on in the whole text, or merge there with a key
  // body and get its marker: the masked text is settled up to its start only.
  std::size_t shown = 0;  // code points of the masked text so far
  std::size_t at = 0;
  std::size_t kept = 0;
  for (const SecretSpan& span : hidden) {
    if (span.end > settled) {
      settled = span.start;
      break;
    }
    shown += span.start - at + (span.is_key_body ? 5 : 3);  // " *** " or "***"
    at = span.end;
    ++kept;
  }
  shown += settled - at;
  if (shown < head) return std::nullopt;
  hidden.resize(kept);
  return std::string(text::first_code_points(masked(text::first_code_points(part, settled), hidden), head));
}

// mask_secrets with a head, from a start of the text doubled until it settles the head; none
// when the whole text is to be masked (a short text, a head that never settles early, an
// engine failure). Loads the list into `words` once the rules have run.
std::optional<std::string> masked_head(const SecretRules& rules, std::string_view s, const std::string& secret_list,
                                       std::size_t head, SecretList& words) {
  if (head > s.size()) return std::nullopt;  // more code points than the text has bytes
  std::size_t reach = 1;                     // code points of the longest listed secret
  for (std::size_t window = 2 * head + HEAD_MARGIN;; window *= 2) {
    const std::string_view part = text::first_code_points(s, window);
    if (part.size() * HEAD_SHARE >= s.size()) return std::nullopt;
    SecretRules::HeadSpans found;
    try {
      found = rules.find_in_head(part, s.size(), window - HEAD_MARGIN);
    } catch (const rx::RegexError&) {
      return std::nullopt;
    }
    if (!words) {
      words = load_secret_list(secret_list);
      if (!words->empty()) reach = std::max<std::size_t>(text::length(words->front()), 1);
    }
    if (window < reach) continue;
    // A listed secret is whole in `part` when it begins before `window - reach + 1`.
    const std::vector<SecretSpan> listed = secrets_by_list(part, words);
    found.spans.insert(found.spans.end(), listed.begin(), listed.end());
    const std::size_t settled = std::min(found.settled, window - reach + 1);
    if (std::optional<std::string> shown = settled_head(part, std::move(found.spans), settled, head)) return shown;
  }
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

// ---------------------------------------------------------------------------------------------
// The user's list

SecretList load_secret_list(const std::string& path) {
  const std::string file = path.empty() ? default_secret_list() : path;
  std::string bytes;
  try {
    bytes = platform::read_regular(file);
  } catch (const platform::OsError& e) {
    // A missing file (or folder on its path) is an empty list. A file that is there but
    // cannot be read just now (permissions, a folder in its place, an I/O error part-way)
    // must not unmask what the list hid a moment ago, so the list last read from this path
    // serves until the file reads again. Partly read bytes are never parsed.
    if (platform::is_missing(e)) return empty_list();
    const std::lock_guard lock(g_cache_mutex);
    const auto hit = g_cache.find(file);
    return hit != g_cache.end() ? hit->second.list : empty_list();
  }
  {
    const std::lock_guard lock(g_cache_mutex);
    const auto hit = g_cache.find(file);
    if (hit != g_cache.end() && hit->second.bytes == bytes) return hit->second.list;
  }
  // Parsed outside the lock; two threads parsing the same new bytes make equal lists, and
  // the entry is replaced whole, so either pair may stay.
  SecretList list = std::make_shared<const std::vector<std::string>>(parsed_list(bytes));
  const std::lock_guard lock(g_cache_mutex);
  g_cache.insert_or_assign(file, CacheEntry{std::move(bytes), list});
  return list;
}

bool is_secret_list_unreadable(const std::string& path) {
  const std::string file = path.empty() ? default_secret_list() : path;
  try {
    (void)platform::file_info(file);
  } catch (const platform::OsError&) {
    return false;  // nothing there, or a place that cannot be looked at: no list was put there
  }
  try {
    (void)platform::read_regular(file);
  } catch (const platform::OsError&) {
    return true;
  }
  return false;
}

std::vector<SecretSpan> secrets_by_list(std::string_view s, const std::vector<std::string>& words) {
  return spans_of(s, words, WordFinder(words));
}

std::vector<SecretSpan> secrets_by_list(std::string_view s, const SecretList& words) {
  return spans_of(s, *words, *finder_of(words));
}

std::vector<SecretSpan> joined(std::vector<SecretSpan> found) {
  std::sort(found.begin(), found.end(), [](const SecretSpan& a, const SecretSpan& b) {
    return std::tie(a.start, a.end, a.is_key_body) < std::tie(b.start, b.end, b.is_key_body);
  });
  std::vector<SecretSpan> merged;
  for (const SecretSpan& span : found) {
    if (!merged.empty() && span.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
      merged.back().is_key_body = merged.back().is_key_body || span.is_key_body;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::string masked(std::string_view s, const std::vector<SecretSpan>& hidden) {
  std::string out;
  out.reserve(s.size());
  Cursor cursor(s);
  std::size_t at = 0;  // code points
  for (const SecretSpan& span : hidden) {
    if (span.start > at) {
      const std::size_t from = cursor.byte_at(at);
      out.append(s.substr(from, cursor.byte_at(span.start) - from));
    }
    out += span.is_key_body ? " *** " : "***";
    at = span.end;
  }
  out.append(s.substr(cursor.byte_at(at)));
  return out;
}

std::string mask_secrets(std::string_view s, const std::string& secret_list, std::optional<std::size_t> head) {
  return mask_secrets(secret_rules(), s, secret_list, head);
}

std::string mask_secrets(const SecretRules& rules, std::string_view s, const std::string& secret_list,
                         std::optional<std::size_t> head) {
  SecretList words;
  if (head) {
    if (std::optional<std::string> shown = masked_head(rules, s, secret_list, *head, words)) return *std::move(shown);
  }
  // The rules run before the list is read, so a rule's failure shows before a list's.
  std::vector<SecretSpan> found = rules.find(s);
  if (!words) words = load_secret_list(secret_list);
  std::vector<SecretSpan> listed = secrets_by_list(s, words);
  found.insert(found.end(), listed.begin(), listed.end());
  std::string out = masked(s, joined(std::move(found)));
  if (head) return std::string(text::first_code_points(out, *head));
  return out;
}

std::string mask_listed(std::string_view s, const std::string& secret_list, std::optional<std::size_t> head) {
  const SecretList words = load_secret_list(secret_list);
  if (words->empty()) return std::string(head ? text::first_code_points(s, *head) : s);
  if (!head) return masked(s, joined(secrets_by_list(s, words)));
  std::size_t reach = 1;
  if (!words->empty()) reach = std::max<std::size_t>(text::length(words->front()), 1);
  // Only a window of the text is searched, doubled until the first `head` output characters
  // are certain: every listed secret that starts before `sure` ends inside the window.
  for (std::size_t window = *head + reach;; window *= 2) {
    const std::string_view part = text::first_code_points(s, window);
    const std::vector<SecretSpan> hidden = joined(secrets_by_list(part, words));
    const std::size_t sure = window - reach + 1;
    std::ptrdiff_t printed = static_cast<std::ptrdiff_t>(sure);
    for (const SecretSpan& span : hidden) {
      if (span.start >= sure) continue;
      printed -= static_cast<std::ptrdiff_t>(std::min(span.end, sure) - span.start) - 3;
    }
    if (part.size() == s.size() || printed >= static_cast<std::ptrdiff_t>(*head)) {
      return std::string(text::first_code_points(masked(part, hidden), *head));
    }
  }
}

}  // namespace core::talks
