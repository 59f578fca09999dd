#include "core/talks/secrets.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace core::talks {

namespace {

namespace rx = base::regex;
namespace text = base::text;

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
