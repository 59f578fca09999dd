#include "maps/hints/map_prompts_cleaning.hpp"

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hook/limits.hpp"

namespace maps::hints::map_prompts {
namespace {

// The tags of a pasted block, matched without regard to case.
constexpr std::string_view PASTE_OPEN = "<pasted_content";
constexpr std::string_view PASTE_CLOSE = "</pasted_content>";

// Where the tag `tag` (ASCII, its letters matched without regard to case, so also by the long s
// and the Kelvin sign) next starts from `from`; npos: nowhere. Returns the tag's end in `*end`.
std::size_t find_tag(std::string_view text, std::string_view tag, std::size_t from, std::size_t* end) {
  for (std::size_t at = text.find(tag.front(), from); at != std::string_view::npos;
       at = text.find(tag.front(), at + 1)) {
    std::size_t p = at + 1;
    bool same = true;
    for (std::size_t i = 1; i < tag.size() && same; ++i) {
      if (p >= text.size()) return std::string_view::npos;
      const auto byte = static_cast<unsigned char>(text[p]);
      const base::text::CodePoint c = byte < 0x80 ? base::text::CodePoint{byte, 1} : base::text::code_point_at(text, p);
      const int place = letter_index(static_cast<unsigned char>(tag[i]));
      same = place >= 0 ? letter_index(c.value) == place : c.value == static_cast<unsigned char>(tag[i]);
      p += c.size_bytes;
    }
    if (same) {
      *end = p;
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view readable_head(std::string_view prompt, std::string& kept) {
  // A text of no more bytes than that has no more characters either: it need not be counted.
  const std::string_view head =
      prompt.size() <= core::hook::EVENT_MAX ? prompt : base::text::first_code_points(prompt, core::hook::EVENT_MAX);
  if (!base::text::has_lone_surrogate(head)) return head;
  kept = base::text::replace_lone_surrogates(head);
  return kept;
}

bool may_hold_paste(std::string_view text) { return text.find('<') != std::string_view::npos; }

bool may_hold_quote(std::string_view text) {
  for (const QuoteEnds& q : QUOTE_ENDS) {
    if (text.find(q.open) != std::string_view::npos) return true;
  }
  return false;
}

std::string _unpasted(std::string_view text) {
  std::string kept;
  std::size_t at = 0;
  for (;;) {
    std::size_t open_end = 0, close_end = 0;
    const std::size_t open = find_tag(text, PASTE_OPEN, at, &open_end);
    if (open == std::string_view::npos) break;
    const std::size_t tag_end = text.find('>', open_end);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_tag(text, PASTE_CLOSE, tag_end + 1, &close_end);
    kept.append(text.substr(at, open - at));
    kept += ' ';
    at = close != std::string_view::npos ? close_end : text.size();
  }
  kept.append(text.substr(at));
  return kept;
}

std::string _unquoted(std::string_view text, const Put& put) {
  std::string kept;
  kept.reserve(text.size());
  GrowingText out(kept);
  unquote_into(text, out, [&](std::string_view span, const QuoteEnds&, GrowingText& into) { into.add(put(span)); });
  return kept;
}

}  // namespace maps::hints::map_prompts
