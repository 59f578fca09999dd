// core/start/cutting.cpp
#include "core/start/cutting.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/start/head.hpp"
#include "core/talks/secrets.hpp"

namespace core::start {

namespace {

using talks::SecretSpan;

constexpr std::string_view CUT = "\u2026";
constexpr std::string_view STARS = "***";

// Runs of white space, line feeds included, become one space and the ends are trimmed; text of
// white space alone gives an empty result.
std::string one_line(std::string_view text) {
  std::string out;
  for (const std::string_view word : base::text::split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The begin boundary of an unclosed key block and " ***" in place of the rest.
std::string without_open_key(std::string text) {
  // PCRE2 refuses lone surrogates and stray bytes; the matchable copy keeps every code point
  // at its place, so the cut found there holds for the text itself.
  const std::string fixed = talks::matchable(text);
  const base::regex::Subject subject(fixed);
  const auto found = _OPEN_KEY.search(subject);
  if (!found) return text;
  // The end of group 1 is counted in code points, not bytes, so the cut must go through
  // first_code_points.
  const auto kept = static_cast<std::size_t>(found->code_point_end(1));
  std::string out(base::text::first_code_points(text, kept));
  out += " ***";
  return out;
}

}  // namespace

// The lookahead skips a begin boundary that has an end boundary anywhere after it, without
// comparing their labels. In a closed block followed by an unclosed one, the match starts at the
// second. DOTALL lets both the lookahead and the tail run across line feeds.
const base::regex::Regex _OPEN_KEY(base::regex::ON_FIRST_USE,
                                   R"((-----BEGIN[^\-\r\n]*-----)(?!.*-----END[^\-\r\n]*-----).*)",
                                   base::regex::DOTALL);

std::string _hidden(std::string_view text, const std::string& secrets) {
  if (base::text::length(text) <= MASKED) return without_open_key(talks::mask_secrets(text, secrets));
  // Only the head is masked. The list search reaches one listed word past MASKED, so it sees
  // every listed secret that begins inside the head.
  const talks::SecretList words = talks::load_secret_list(secrets);
  // Taking the front word as the longest relies on the list being ordered longest first. The
  // minimum of 1 keeps the reach from falling below MASKED.
  const std::size_t longest = words->empty() ? 1 : std::max<std::size_t>(base::text::length(words->front()), 1);
  // With MASKED at 100 and a longest word of 8, the reach is 107 code points: a word starting at
  // the last place of the head, 99, ends exactly there.
  const std::string_view reach = base::text::first_code_points(text, MASKED + longest - 1);
  const std::vector<SecretSpan> listed = talks::secrets_by_list(reach, words);
  std::size_t cut = MASKED;
  for (const SecretSpan& span : talks::joined(listed)) {
    // A listed secret that straddles the limit moves the cut back to its start, so no part of it
    // is left in the head: a span from 95 to 105 with MASKED at 100 cuts at 95.
    if (span.start < MASKED && MASKED < span.end) cut = span.start;
  }
  const bool is_across_secret = cut < MASKED;
  const std::string_view head = base::text::first_code_points(text, cut);
  const std::size_t head_length = base::text::length(head);
  // A quoted value whose closing quote lies past the cut: the rules that need that quote see it.
  std::vector<SecretSpan> spans = talks::secrets_by_rule(head);
  // Each quote is tried on its own, and the first that changes the spans found is used.
  for (const char quote : {'"', '\''}) {
    std::string closed(head);
    closed += quote;
    std::vector<SecretSpan> tried = talks::secrets_by_rule(closed);
    if (tried != spans) {
      spans = std::move(tried);
      break;
    }
  }
  // A span may take in the added quote, which is not part of the head, so its end is pulled back.
  for (SecretSpan& span : spans) span.end = std::min(span.end, head_length);
  for (const SecretSpan& span : listed) {
    if (span.end <= cut) spans.push_back(span);
  }
  std::string out = without_open_key(talks::masked(head, talks::joined(std::move(spans))));
  // The secret left out at the cut still shows as stars, but not twice when the head already ends
  // in them.
  if (is_across_secret && !out.ends_with(STARS)) out += STARS;
  return out;
}

std::string _plain(std::string_view text, const std::string& secrets, std::optional<std::size_t> limit,
                   Wrapped wrapped) {
  std::string out = _hidden(text, secrets);
  if (wrapped == Wrapped::yes) out = _unwrapped(out);
  out = one_line(out);
  // Unprintable code points become spaces, stepping by whole code points so that no UTF-8 sequence
  // is split; the new spaces are then collapsed again.
  if (!base::text::isprintable(out)) {
    std::string blanked;
    for (std::size_t i = 0; i < out.size();) {
      const auto cp = base::text::code_point_at(out, i);
      if (base::text::is_printable(cp.value)) {
        blanked.append(out, i, cp.size_bytes);
      } else {
        blanked += ' ';
      }
      i += cp.size_bytes;
    }
    out = one_line(blanked);
  }
  // The text has changed since the first masking, as joined lines and blanked characters can bring
  // a listed word together, so the list is applied again.
  out = talks::mask_listed(out, secrets, READ);
  out.resize(base::text::rstrip(out).size());
  if (!limit || base::text::length(out) <= *limit) return out;
  // Trimming before the mark turns "ab cd" with a limit of 3 into "ab…". The mark comes on top of
  // the limit.
  std::string cut(base::text::rstrip(base::text::first_code_points(out, *limit)));
  cut += CUT;
  return talks::mask_listed(cut, secrets);
}

std::string _file(std::string_view path, const std::vector<FolderMark>& folders, const std::string& secrets) {
  std::string whole = _plain(path, secrets);
  for (const FolderMark& folder : folders) {
    const std::string_view base = base::text::rstrip(folder.base, "/");
    // The size test guards the index after it, and the slash test keeps "/a/b" from matching
    // "/a/bc/x". A base of only slashes is empty by now and is passed over.
    if (base.empty() || path.size() <= base.size() || !path.starts_with(base) || path[base.size()] != '/') continue;
    const std::string_view rest = path.substr(base.size() + 1);
    std::string joined = _hidden(std::string(base) + "/", secrets);
    joined += _hidden(rest, secrets);
    // The path is shortened only when masking the two pieces gives the same as masking it whole;
    // otherwise a secret recognised only across the join could show once the base is gone.
    if (joined == _hidden(path, secrets)) whole = _plain(folder.mark + std::string(rest), secrets);
    // The first folder that holds the path decides, even when it was not shortened, so the order
    // of `folders` matters.
    break;
  }
  if (base::text::length(whole) <= FILE_MAX) return whole;
  std::string out(CUT);
  // The end is kept because the file name stands there.
  out += base::text::slice(whole, -static_cast<std::ptrdiff_t>(FILE_MAX));
  return talks::mask_listed(out, secrets);
}

std::string _when(const base::json::Value* value) {
  if (value == nullptr || !value->is_string()) return {};
  return _when(std::string_view(value->as_string()));
}

std::string _when(std::string_view stamp) {
  std::string out;
  // "10T20Z" becomes "10 20"; the stamp is not parsed, so other text passes with the same
  // replacements.
  for (const char c : base::text::strip(stamp)) out += c == 'T' ? ' ' : c;
  out.resize(base::text::rstrip(out, "Z").size());
  return out;
}

}  // namespace core::start
