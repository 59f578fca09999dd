#include "core/recall/snippets.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/word_match.hpp"
#include "core/talks/secrets.hpp"

namespace core::recall {

namespace {

constexpr std::u32string_view CUT = U"\u2026";

using Pos = std::ptrdiff_t;

Pos whole_length(std::u32string_view text) { return static_cast<Pos>(text.size()); }

// A sentence ends at `i`: one of STOPS there, a blank right after it.
bool ends_sentence(std::u32string_view clean, Pos i) {
  return i >= 0 && i + 1 < whole_length(clean) &&
         STOPS.find(clean[static_cast<std::size_t>(i)]) != std::u32string_view::npos &&
         clean[static_cast<std::size_t>(i) + 1] == U' ';
}

// The last i + shift for i in [from, to) where a sentence ends at i; none when there is none.
std::optional<Pos> last_sentence_edge(std::u32string_view clean, Pos from, Pos to, Pos shift) {
  for (Pos i = to - 1; i >= std::max<Pos>(from, 0); --i) {
    if (ends_sentence(clean, i)) return i + shift;
  }
  return std::nullopt;
}

// The text as the snippet reads it: secrets masked, only printable characters and white space
// kept, each run of white space one blank, the listed secrets masked once more.
std::u32string cleaned(std::string_view text, const std::string& secrets) {
  const std::u32string masked = hint::_code_points(talks::mask_secrets(text, secrets));
  std::u32string kept;
  kept.reserve(masked.size());
  bool is_blank_pending = false;
  for (const char32_t c : masked) {
    if (base::text::is_space(c)) {
      is_blank_pending = !kept.empty();
    } else if (base::text::is_printable(c)) {
      if (is_blank_pending) kept += U' ';
      is_blank_pending = false;
      kept += c;
    }
  }
  // Lone surrogates and stray bytes are not printable, so `kept` has a UTF-8 form.
  return hint::_code_points(talks::mask_listed(base::text::encode_utf8(kept), secrets));
}

// `clean` in lower case, one character for one, so that a position found in the copy is the
// same position in `clean`. The whole text is lowered at once (final sigma and all); only when
// some character's lower case is longer (İ gives i and a combining dot) is each character
// lowered alone and the first character of its lower case kept.
std::u32string lowered_alike(std::u32string_view clean) {
  std::u32string low = hint::_code_points(base::text::lower(base::text::encode_utf8(clean)));
  if (low.size() == clean.size()) return low;
  low.clear();
  for (const char32_t c : clean) {
    const std::u32string one = hint::_code_points(base::text::lower(base::text::encode_utf8(std::u32string(1, c))));
    low += one.empty() ? c : one.front();
  }
  return low;
}

// True when every word of `here` stands whole in `part` and, when a state is asked, that state
// is told near them there.
bool holds_all(std::u32string_view part, const std::vector<std::u32string>& here,
               const std::optional<std::string>& state, std::size_t win, std::optional<std::size_t> near) {
  for (const auto& word : here) {
    if (hint::_whole(part, word) == -1) return false;
  }
  if (!state) return true;
  const auto told = hint::tells(part, here, win, near);
  return std::find(told.begin(), told.end(), *state) != told.end();
}

}  // namespace

std::pair<std::size_t, std::size_t> _edges(std::u32string_view clean, std::size_t a_in, std::size_t b_in,
                                           std::size_t at_in, std::size_t name_end_in) {
  const Pos n = whole_length(clean);
  Pos a = static_cast<Pos>(a_in);
  Pos b = static_cast<Pos>(b_in);
  const Pos at = static_cast<Pos>(at_in);
  const Pos name_end = static_cast<Pos>(name_end_in);
  const auto blank_at = [&](Pos i) { return clean[static_cast<std::size_t>(i)] == U' '; };

  if (a > 0 && a < n && !blank_at(a - 1)) {
    const Pos upto = std::min({at, a + static_cast<Pos>(SNAP), n - 1});
    if (const auto begin = last_sentence_edge(clean, a, upto, 2)) {
      a = *begin;
    } else {
      const std::size_t back = clean.rfind(U' ', static_cast<std::size_t>(a - 1));
      const std::size_t forward = clean.find(U' ', static_cast<std::size_t>(a));
      if (back != std::u32string_view::npos && a - static_cast<Pos>(back) <= static_cast<Pos>(SNAP)) {
        a = static_cast<Pos>(back) + 1;
      } else if (forward != std::u32string_view::npos && static_cast<Pos>(forward) < at) {
        a = static_cast<Pos>(forward) + 1;
      }
    }
    b = std::min(n, a + static_cast<Pos>(PIECE));
  }

  if (b < n) {
    if (const auto end = last_sentence_edge(clean, std::max(name_end, b - static_cast<Pos>(SNAP)), b, 1)) {
      b = *end;
    } else if (b > 0 && !blank_at(b) && !blank_at(b - 1)) {
      std::optional<Pos> back;
      for (Pos i = b - 1; i >= std::max<Pos>(name_end, 0); --i) {
        if (blank_at(i)) {
          back = i;
          break;
        }
      }
      if (back) {
        b = *back;
      } else {
        const std::size_t forward = clean.find(U' ', static_cast<std::size_t>(b));
        b = forward == std::u32string_view::npos ? n : static_cast<Pos>(forward);
      }
    }
  }
  return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

std::string _piece(std::string_view text, const std::vector<std::u32string>& words,
                   const std::optional<std::string>& state, std::size_t win, const std::string& secrets,
                   std::optional<std::size_t> near) {
  const std::u32string clean = cleaned(text, secrets);
  const std::u32string low = lowered_alike(clean);
  const std::size_t n = clean.size();

  std::vector<std::u32string> here;
  for (const auto& word : words) {
    if (hint::_whole(low, word) != -1) here.push_back(word);
  }

  std::optional<std::size_t> at;
  std::size_t around_size = 0;
  if (!here.empty()) {
    const std::u32string around = hint::rarest(low, here);
    around_size = around.size();
    std::vector<std::u32string> ignore;
    for (const auto& word : here) {
      if (word != around) ignore.push_back(word);
    }
    auto mentions = hint::_mentions(low, around, ignore, win, near);
    while (const auto mention = mentions.next()) {
      if (!at) at = mention->at;
      const auto& got = mention->got;
      const bool tells_asked = state ? std::find(got.begin(), got.end(), *state) != got.end() : !got.empty();
      if (tells_asked) {
        at = mention->at;
        break;
      }
    }
  }
  const std::size_t anchor = at.value_or(0);

  std::size_t a = anchor > LEAD ? anchor - LEAD : 0;
  bool is_aligned = false;
  if (at && n > PIECE) {
    const auto begin = last_sentence_edge(clean, static_cast<Pos>(a), static_cast<Pos>(anchor), 2);
    if (begin && holds_all(std::u32string_view(low).substr(static_cast<std::size_t>(*begin)), here, state, win, near)) {
      a = static_cast<std::size_t>(*begin);
      is_aligned = true;
    }
  }
  std::size_t b = std::min(n, a + PIECE);
  const std::size_t name_end = here.empty() ? 0 : anchor + around_size;
  std::tie(a, b) = _edges(clean, a, b, anchor, name_end);

  if (is_aligned && b < n) {
    const auto end = last_sentence_edge(clean, static_cast<Pos>(anchor + around_size), static_cast<Pos>(b), 1);
    if (end &&
        holds_all(std::u32string_view(low).substr(a, static_cast<std::size_t>(*end) - a), here, state, win, near)) {
      b = static_cast<std::size_t>(*end);
    }
  }

  std::u32string piece;
  if (a > 0) piece += CUT;
  if (a < b) {
    const std::string middle = base::text::encode_utf8(std::u32string_view(clean).substr(a, b - a));
    piece += hint::_code_points(base::text::strip(middle));
  }
  if (b < n) piece += CUT;
  return talks::mask_listed(base::text::encode_utf8(piece), secrets);
}

}  // namespace core::recall
