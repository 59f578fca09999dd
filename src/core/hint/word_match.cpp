/*
 * Finds whole-word mentions of terms in a chat text and reports which states the words around them
 * tell. Texts are handled mostly as code points, so positions and distances count characters, not
 * bytes. The search for one whole name carries the rest: the proximity tests build on it, and the
 * mention walker uses it to step from one occurrence to the next, cutting a window around each and
 * passing its words to the state rules. The searched text is not lower-cased here, so callers must
 * pass it in lower case. Earlier hints are blanked before mentions are read, so that they do not
 * count as the chat's own words.
 */
#include "core/hint/word_match.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/rules.hpp"
#include "core/hint/states.hpp"

namespace core::hint {

namespace {

constexpr char32_t HINT_MARK = U'\U0001F9E0';  // the brain that heads every hint
constexpr char32_t BLANK = U'\u00B7';          // middle dot, one for each blanked character

// Decides whether the character after a name glues to it. The character before a name is tested
// with the wider base::text::is_word instead.
bool is_ascii_word(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool is_blank_or_tab(char32_t c) { return c == U' ' || c == U'\t'; }

// Gives the position of the line break itself, or the text's size on the last line, so the result
// is a valid exclusive end.
std::size_t end_of_line(std::u32string_view text, std::size_t from) {
  const std::size_t lf = text.find(U'\n', from);
  return lf == std::u32string_view::npos ? text.size() : lf;
}

// Where a part boundary that begins at `at` ends, when one does and ends by `endpos`:
// "\n[ \t]*(?:#{1,6}[ \t]|\r?\n[ \t]*\d{1,3}[.)][ \t])", a line break followed by a heading line
// or by a blank line and a numbered item. Every piece stops at a character the next cannot
// take, so reading it straight through equals the pattern's backtracking.
std::optional<std::size_t> part_at(std::u32string_view text, std::size_t at, std::size_t endpos) {
  if (at >= endpos || text[at] != U'\n') return std::nullopt;
  std::size_t p = at + 1;
  while (p < endpos && is_blank_or_tab(text[p])) ++p;
  if (p < endpos && text[p] == U'#') {
    std::size_t hashes = 0;
    while (p < endpos && text[p] == U'#') ++p, ++hashes;
    // One to six marks and then a blank make a heading; "#tag" or seven marks do not, and since a
    // mark cannot begin a numbered item either, the answer is final.
    if (hashes > 6 || p >= endpos || !is_blank_or_tab(text[p])) return std::nullopt;
    return p + 1;
  }
  if (p < endpos && text[p] == U'\r') ++p;
  // A numbered item needs a blank line above it: "\n\n3. " is a boundary that ends five characters
  // after `at`, while "\n3. " is none. A lone carriage return is refused here as well.
  if (p >= endpos || text[p] != U'\n') return std::nullopt;
  ++p;
  while (p < endpos && is_blank_or_tab(text[p])) ++p;
  std::size_t digits = 0;
  while (p < endpos && base::text::is_decimal(text[p])) ++p, ++digits;
  // The limit of three digits keeps a line that opens with a year, such as "2024. ", from passing
  // as an item.
  if (digits == 0 || digits > 3 || p >= endpos || (text[p] != U'.' && text[p] != U')')) return std::nullopt;
  ++p;
  if (p >= endpos || !is_blank_or_tab(text[p])) return std::nullopt;
  return p + 1;
}

struct PartMatch {
  std::size_t start;
  std::size_t end;
};

// The first part boundary lying within [pos, endpos).
std::optional<PartMatch> find_part(std::u32string_view text, std::size_t pos, std::size_t endpos) {
  for (std::size_t at = text.find(U'\n', pos); at != std::u32string_view::npos && at < endpos;
       at = text.find(U'\n', at + 1)) {
    // The end is checked against endpos inside part_at, so a boundary that only begins in the
    // range is not reported.
    if (const auto end = part_at(text, at, endpos)) return PartMatch{at, *end};
  }
  return std::nullopt;
}

// The text with every earlier hint blanked: "(?m)^[ \t>]*🧠[^\n]*(?:\n[ \t>]+[^\n]*)*", each
// non-white-space character of a match turned into a middle dot, so positions keep their place.
std::u32string blank_hints(std::u32string_view low) {
  std::u32string out(low);
  std::size_t line = 0;
  while (line <= out.size()) {
    std::size_t p = line;
    while (p < out.size() && (is_blank_or_tab(out[p]) || out[p] == U'>')) ++p;
    std::size_t next = end_of_line(out, line);
    if (p < out.size() && out[p] == HINT_MARK) {
      std::size_t end = end_of_line(out, p);
      // Following lines belong to the hint as long as they begin with a blank, a tab or a quote
      // mark. An empty line or one that begins with other text ends it.
      while (end + 1 < out.size() && (is_blank_or_tab(out[end + 1]) || out[end + 1] == U'>')) {
        end = end_of_line(out, end + 1);
      }
      for (std::size_t i = line; i < end; ++i) {
        // White space stays as it is, so line breaks and the gaps between words survive the
        // blanking and the text keeps its length.
        if (!base::text::is_space(out[i])) out[i] = BLANK;
      }
      next = end;
    }
    // Leaving at the end of the text avoids a further pass once the last line is done.
    if (next >= out.size()) break;
    line = next + 1;
  }
  return out;
}

// The pieces of `text` between runs of white space, none empty.
std::vector<std::u32string_view> split_words(std::u32string_view text) {
  // The pieces are views into `text`, so they are valid only as long as the characters behind it.
  std::vector<std::u32string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && base::text::is_space(text[i])) ++i;
    const std::size_t from = i;
    while (i < text.size() && !base::text::is_space(text[i])) ++i;
    if (i > from) words.push_back(text.substr(from, i - from));
  }
  return words;
}

std::string utf8_of(std::u32string_view text) { return base::text::encode_wtf8(text); }

std::u32string lowered(std::u32string_view text) { return _code_points(base::text::lower(utf8_of(text))); }

bool has_separator(std::u32string_view text) {
  return text.find(U'/') != std::u32string_view::npos || text.find(U'\\') != std::u32string_view::npos;
}

std::size_t longest(const std::vector<std::u32string>& words) {
  std::size_t size = 0;
  for (const auto& word : words) size = std::max(size, word.size());
  return size;
}

// str.count: non-overlapping occurrences from the left; the empty text occurs len + 1 times.
std::size_t count_of(std::u32string_view low, std::u32string_view word) {
  // Mirrors what Python does for an empty text and also keeps the loop below from searching with a
  // step of zero.
  if (word.empty()) return low.size() + 1;
  std::size_t count = 0;
  // The step is the whole word, so "aa" occurs twice in "aaaa". Occurrences inside longer words
  // count too, which makes the result an upper estimate of the whole-word mentions.
  for (std::size_t at = low.find(word); at != std::u32string_view::npos; at = low.find(word, at + word.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::u32string _code_points(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = base::text::code_point_at(text, pos);
    out.push_back(cp.value);
    pos += cp.size_bytes;
  }
  return out;
}

// Returns the position of the first whole occurrence that begins at or after `start` and ends by
// `end`, or -1. In "concat cat" the name "cat" is refused at 3, glued to the "n" before it, and
// found at 7.
std::ptrdiff_t _whole(std::u32string_view low, std::u32string_view name, std::size_t start,
                      std::optional<std::size_t> end) {
  if (start > low.size()) return -1;
  const std::size_t stop = std::min(end.value_or(low.size()), low.size());
  for (std::size_t at = low.find(name, start); at != std::u32string_view::npos && at + name.size() <= stop;
       at = low.find(name, at + 1)) {
    // The neighbours are read from the full text, even outside the range; otherwise a range that
    // begins or ends inside a word would make a fragment look whole.
    const bool is_glued_before = at > 0 && base::text::is_word(low[at - 1]);
    const std::size_t after = at + name.size();
    const bool is_glued_after = after < low.size() && is_ascii_word(low[after]);
    if (!is_glued_before && !is_glued_after) return static_cast<std::ptrdiff_t>(at);
  }
  return -1;
}

// The same test as _whole, made directly on UTF-8 and without a range, for callers that need no
// position.
bool _stands_whole(std::string_view low, std::string_view name) {
  for (std::size_t at = low.find(name); at != std::string_view::npos; at = low.find(name, at + 1)) {
    // A name that is UTF-8 begins on a code point of `low` wherever its bytes are found.
    const bool is_glued_before = at > 0 && base::text::is_word(base::text::code_point_before(low, at).value);
    const std::size_t after = at + name.size();
    const bool is_glued_after = after < low.size() && is_ascii_word(static_cast<unsigned char>(low[after]));
    if (!is_glued_before && !is_glued_after) return true;
  }
  return false;
}

// Tells whether whole occurrences of all the words lie with their starts at most `near` characters
// apart. It sorts all occurrences by position and slides a window over them. With `near` 20 and
// spots a at 0, b at 50 and a at 60, the window 0 to 50 is too wide, its first spot is dropped,
// and 50 to 60 succeeds.
bool _together(std::u32string_view low, const std::vector<std::u32string>& words, std::size_t near, std::size_t start,
               std::optional<std::size_t> end) {
  if (words.empty()) return false;
  std::vector<std::pair<std::size_t, std::size_t>> spots;  // (position, word index)
  for (std::size_t n = 0; n < words.size(); ++n) {
    std::ptrdiff_t at = _whole(low, words[n], start, end);
    // One word missing from the range settles the answer before anything is sorted.
    if (at < 0) return false;
    while (at >= 0) {
      spots.emplace_back(static_cast<std::size_t>(at), n);
      at = _whole(low, words[n], static_cast<std::size_t>(at) + 1, end);
    }
  }
  std::sort(spots.begin(), spots.end());
  std::vector<std::size_t> counts(words.size(), 0);
  std::size_t covered = 0;  // word indices with a count above zero
  std::size_t first = 0;
  for (const auto& [position, n] : spots) {
    if (counts[n]++ == 0) ++covered;
    // While every word is covered, the window is narrowed from the left. Dropping spots must break
    // the coverage at the latest with the current one, so `first` cannot run past it.
    while (covered == words.size()) {
      if (position - spots[first].first <= near) return true;
      if (--counts[spots[first].second] == 0) --covered;
      ++first;
    }
  }
  return false;
}

// Picks the word with the fewest occurrences, the earlier one on a tie, to keep the number of
// places to examine small. The result refers into `words`, which must outlive it.
const std::u32string& rarest(std::u32string_view low, const std::vector<std::u32string>& words) {
  if (words.empty()) throw std::invalid_argument("rarest needs at least one word");
  const std::u32string* best = &words.front();
  std::size_t best_count = count_of(low, *best);
  // A count of zero cannot be beaten, so the search stops there.
  for (std::size_t i = 1; i < words.size() && best_count > 0; ++i) {
    const std::size_t count = count_of(low, words[i]);
    if (count < best_count) {
      best = &words[i];
      best_count = count;
    }
  }
  return *best;
}

bool close(std::u32string_view low, const std::vector<std::u32string>& words, std::size_t near) {
  if (words.empty()) throw std::invalid_argument("close needs at least one word");
  const std::u32string& anchor = rarest(low, words);
  // The range of _whole limits where a word ends, not where it begins. Adding the longest word's
  // length lets a word that starts `near` characters after the anchor still fit.
  const std::size_t reach = near + longest(words);
  std::ptrdiff_t at = _whole(low, anchor);
  // Any close group must contain the anchor, so looking around its occurrences is enough. At most
  // ANCHORS_MAX are examined, and a text that exceeds this without a match gives false.
  for (std::size_t examined = 0; at >= 0 && examined < ANCHORS_MAX; ++examined) {
    const auto here = static_cast<std::size_t>(at);
    // The lower bound is clamped because the positions are unsigned and would wrap near the start
    // of the text.
    if (_together(low, words, near, here > near ? here - near : 0, here + reach)) return true;
    at = _whole(low, anchor, here + 1);
  }
  return false;
}

Mentions::Mentions(std::u32string_view low, std::u32string_view term, const std::vector<std::u32string>& ignore,
                   std::optional<std::size_t> win, std::optional<std::size_t> near)
    : m_low(low), m_term(lowered(term)), m_win(win.value_or(RULES.win)), m_near(near) {
  // The term goes first and the other words follow. The proximity check reads this list and told
  // receives its UTF-8 copy, so both must hold the same names.
  m_names.push_back(m_term);
  for (const auto& word : ignore) m_names.push_back(lowered(word));
  for (const auto& name : m_names) m_names_utf8.push_back(utf8_of(name));
  if (low.find(HINT_MARK) != std::u32string_view::npos) m_blanked = blank_hints(low);
  m_reach = near.value_or(0) + longest(m_names);
  // The first mention is searched last, after the blanking and with the lower-cased term, so that
  // m_at is ready for next().
  m_at = _whole(text(), m_term);
}

// Each call continues at m_at and returns one mention, or none at the end. Occurrences skipped for
// lack of the other words also use up passes, so MENTIONS_MAX bounds the work rather than the
// number of mentions returned.
std::optional<Mention> Mentions::next() {
  const std::u32string_view low = text();
  const std::size_t size = low.size();
  while (m_at >= 0 && m_passes < MENTIONS_MAX) {
    ++m_passes;
    const auto at = static_cast<std::size_t>(m_at);
    const std::size_t term_end = at + m_term.size();
    std::size_t a = at > SPAN ? at - SPAN : 0;
    std::size_t b = std::min(size, term_end + SPAN);

    std::optional<std::size_t> last_above;
    // The last boundary before the term and the first one after it enclose the part the term
    // stands in; words beyond them belong to another heading or item.
    for (auto part = find_part(low, a, at); part; part = find_part(low, part->end, at)) {
      last_above = part->start;
    }
    const auto below = find_part(low, term_end, b);
    // These flags must be set before `a` and `b` move. A window cut at SPAN may have split a word,
    // while one that ends at a boundary stops at a line break.
    const bool is_cut_left = a > 0 && !last_above;
    const bool is_cut_right = b < size && !below;
    if (last_above) a = *last_above;
    if (below) b = below->start;

    const std::u32string_view before = low.substr(a, at - a);
    const std::u32string_view after = low.substr(term_end, b - term_end);
    std::vector<std::u32string_view> left = split_words(before);
    std::vector<std::u32string_view> right = split_words(after);
    std::u32string_view head;
    std::u32string_view rest;
    // Without white space between, the neighbouring piece is part of the same written word. For
    // the term "app" in "src/app.cpp" the head is "src/" and the rest ".cpp".
    if (!left.empty() && !base::text::is_space(before.back())) {
      head = left.back();
      left.pop_back();
    }
    if (!right.empty() && !base::text::is_space(after.front())) {
      rest = right.front();
      right.erase(right.begin());
    }

    if (m_near && m_names.size() > 1 &&
        !_together(low, m_names, *m_near, at > *m_near ? at - *m_near : 0, at + m_reach)) {
      m_at = _whole(low, m_term, term_end);
      continue;
    }

    // The outermost piece may be half a word after a cut, so it is dropped instead of being read
    // as a word.
    if (is_cut_left && !left.empty()) left.erase(left.begin());
    if (is_cut_right && !right.empty()) right.pop_back();
    const std::size_t keep = m_win + *states::LEAD;
    if (left.size() > keep) left.erase(left.begin(), left.end() - static_cast<std::ptrdiff_t>(keep));
    // Counts the words kept on the left beyond m_win, which told receives as `spare`. If m_win
    // were 8 and the lead 4, then 15 words on the left would leave 12 with 4 spare, and 10 would
    // all stay with 2 spare.
    const std::size_t spare = left.size() > m_win ? left.size() - m_win : 0;

    std::vector<std::string> pieces;
    pieces.reserve(left.size() + 1 + std::min(m_win, right.size()));
    for (const auto word : left) pieces.push_back(utf8_of(word));
    std::u32string own(head);
    own += m_term;
    own += rest;
    pieces.push_back(utf8_of(own));
    for (std::size_t i = 0; i < right.size() && i < m_win; ++i) pieces.push_back(utf8_of(right[i]));
    // These views point into `pieces`, which must not change from here until told has returned.
    const std::vector<std::string_view> words(pieces.begin(), pieces.end());

    Mention mention{at, states::told(words, m_names_utf8, spare)};
    // A term that ends a path (src/app) or holds a separator itself names a place; a path that
    // only goes on after the term (src/app after "src") does not.
    if ((has_separator(head) || has_separator(m_term)) &&
        std::find(mention.got.begin(), mention.got.end(), "place") == mention.got.end()) {
      mention.got.emplace_back("place");
    }
    // The search goes on after the glued rest, so "app/app" gives one mention of "app", not two.
    // Moving m_at before the return prepares the next call.
    m_at = _whole(low, m_term, term_end + rest.size());
    return mention;
  }
  return std::nullopt;
}

Mentions _mentions(std::u32string_view low, std::u32string_view term, const std::vector<std::u32string>& ignore,
                   std::optional<std::size_t> win, std::optional<std::size_t> near) {
  return Mentions(low, term, ignore, win, near);
}

// Collects the distinct states over all mentions, in the order they first appear.
std::vector<std::string> events_near(std::u32string_view low, std::u32string_view term,
                                     const std::vector<std::u32string>& ignore, std::optional<std::size_t> win,
                                     std::optional<std::size_t> near) {
  std::vector<std::string> found;
  Mentions mentions(low, term, ignore, win, near);
  while (auto mention = mentions.next()) {
    for (auto& state : mention->got) {
      if (std::find(found.begin(), found.end(), state) == found.end()) found.push_back(std::move(state));
    }
    // Once as many states are found as TOLD has, the remaining mentions are not read.
    if (found.size() >= states::TOLD->states.size()) break;
  }
  return found;
}

std::vector<std::string> tells(std::u32string_view low, const std::vector<std::u32string>& words,
                               std::optional<std::size_t> win, std::optional<std::size_t> near) {
  if (words.empty()) throw std::invalid_argument("tells needs at least one word");
  // The rarest word leads and the others go into `ignore`, where they serve as the words that must
  // stand near it. With a single word that list is empty and the proximity check does not apply.
  const std::u32string& around = rarest(low, words);
  std::vector<std::u32string> ignore;
  for (const auto& word : words) {
    if (word != around) ignore.push_back(word);
  }
  // Proximity gets a default here, while events_near called without `near` accepts mentions
  // wherever the other words are.
  return events_near(low, around, ignore, win, near.value_or(RULES.near));
}

}  // namespace core::hint
