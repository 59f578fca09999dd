// secrets.txt and masking: the fuzz bytes up to their first NUL are the list file, the rest
// is the text to mask (with no NUL, the same bytes are both, so the text always holds the
// entries). The list is loaded from a file as the program loads it.
//
// Properties:
// - no entry is left in the masked text, by mask_secrets (rules and list) or mask_listed (the
//   list only). Exactly: every occurrence of an entry in the masked text overlaps a marker
//   ("***", or " *** " for a key body) that masking put there. An occurrence that overlaps a
//   marker is made of the marker's own characters plus at most text that was kept because no
//   entry lay wholly in it (an entry "*" occurs in every marker), so it shows nothing of the
//   text that was not already shown;
// - masking twice gives the same text as masking once, for the list alone, whenever no entry
//   occurs in the masked text (an entry that overlaps a marker is rightly found again);
// - for the rules alone, a second masking begins no value on a line where the first put no
//   marker: each span it hides is one of the first pass's markers again, a key body, or
//   begins on a line (of the masked text) holding a marker. Strict idempotence cannot hold
//   for these rules, because replacing a value by "***" changes what the rules see next to
//   it: the marker is a scheme word after "Authorization:" (that case is mended: the scheme's
//   class now takes it, so the first pass hides the credential too), and a value that held a
//   dash or a line end may have been what kept a line from reading as a PEM marker line
//   ("-----BEGIN pw=- PRIVATE KEY-----" masks to a private key header). PEM blocks are not
//   local: a private key header without its footer makes a body of everything from an
//   earlier BEGIN on, so a new or re-paired block may hide lines far from any marker, and key
//   bodies of a second pass are left out of this check;
// - masking by the rules and the list together is not idempotent either, and is not checked: a
//   listed secret may swallow the blank that ended a rule's value ("pw=3 th" with the entry
//   "3 t" masks to "pw=***h", whose value a second pass reads as "***h");
// - mask_listed with a head gives the first `head` code points of mask_listed without one;
// - the list holds no empty entry, no entry with white space around it or beginning with
//   "#", and is ordered longest first.
//
// seeds: fuzz/seeds/secret_list tests/core/data
// options: -max_len=1024
// short-runs: 40000
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/secrets.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace talks = core::talks;
namespace text = base::text;

// Code-point spans [start, end) of the markers in the masked text, worked out from the spans
// masking hid (as joined() gives them): the output's own stars cannot tell a marker from a
// star the text already had.
std::vector<talks::SecretSpan> marker_spans(const std::vector<talks::SecretSpan>& hidden) {
  std::vector<talks::SecretSpan> markers;
  std::int64_t shift = 0;  // code points the markers so far added (or took away)
  for (const talks::SecretSpan& span : hidden) {
    const std::int64_t width = span.is_key_body ? 5 : 3;
    const auto start = static_cast<std::size_t>(static_cast<std::int64_t>(span.start) + shift);
    markers.push_back({start, start + static_cast<std::size_t>(width), span.is_key_body});
    shift += width - static_cast<std::int64_t>(span.end - span.start);
  }
  return markers;
}

// Every occurrence of each entry in `masked_text` lies across some marker.
void check_no_entry_left(std::string_view masked_text, const std::vector<talks::SecretSpan>& markers,
                         const std::vector<std::string>& list, std::string_view what) {
  // The code point at each byte offset, counted as the spans count them.
  std::vector<std::size_t> code_point_at(masked_text.size() + 1, 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < masked_text.size();) {
    const std::size_t size = text::code_point_at(masked_text, i).size_bytes;
    for (std::size_t k = 0; k < size && i + k <= masked_text.size(); ++k) code_point_at[i + k] = count;
    i += size;
    ++count;
  }
  code_point_at[masked_text.size()] = count;
  for (const std::string& entry : list) {
    const std::size_t length = text::length(entry);
    for (std::size_t at = masked_text.find(entry); at != std::string_view::npos; at = masked_text.find(entry, at + 1)) {
      const std::size_t start = code_point_at[at];
      // Markers are in text order and do not overlap: the first one ending after `start` is
      // the only one that can reach into the occurrence.
      const auto m = std::upper_bound(markers.begin(), markers.end(), start,
                                      [](std::size_t s, const talks::SecretSpan& span) { return s < span.end; });
      if (m == markers.end() || m->start >= start + length) {
        fuzz::fail(std::string(what) + " left an entry in the text", entry + " in " + std::string(masked_text));
      }
    }
  }
}

// What masking `once` by the rules again hides: a marker of the first pass again (which gives
// the same text), a key body, or what begins on a line where the first pass put a marker.
void check_second_pass(std::string_view once, const std::vector<talks::SecretSpan>& markers) {
  const std::vector<talks::SecretSpan> again = talks::joined(talks::secrets_by_rule(once));
  if (again.empty()) return;
  // Each code point's line, and whether that line holds a marker.
  std::vector<std::size_t> line_of;
  std::vector<bool> is_marked_line{false};
  for (std::size_t i = 0; i < once.size();) {
    const base::text::CodePoint cp = text::code_point_at(once, i);
    line_of.push_back(is_marked_line.size() - 1);
    if (cp.value == '\n') is_marked_line.push_back(false);
    i += cp.size_bytes;
  }
  line_of.push_back(is_marked_line.size() - 1);  // the end of the text
  for (const talks::SecretSpan& m : markers) is_marked_line[line_of[m.start]] = true;
  for (const talks::SecretSpan& span : again) {
    bool is_marker_again = false;
    for (const talks::SecretSpan& m : markers) {
      if (m.start == span.start && span.end == m.end && span.is_key_body == m.is_key_body) {
        is_marker_again = true;
      }
    }
    if (is_marker_again || span.is_key_body) continue;
    if (!is_marked_line[line_of[span.start]])
      fuzz::fail("a second masking hid text on a line the first left alone", std::string(once));
  }
}

// An empty secrets.txt, for masking by the rules alone.
[[maybe_unused]] const std::string& empty_list() {
  static const std::string path = [] {
    const std::string p = fuzz::scratch_folder() + "/empty-secrets.txt";
    fuzz::put_file(p, "");
    return p;
  }();
  return path;
}

bool holds_an_entry(std::string_view masked_text, const std::vector<std::string>& list) {
  for (const std::string& entry : list) {
    if (masked_text.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  const std::string_view list_bytes = nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
  const std::string_view input = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);

  const std::string path = fuzz::scratch_folder() + "/secrets.txt";
  fuzz::put_file(path, list_bytes);
  const talks::SecretList list = talks::load_secret_list(path);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string& entry = (*list)[i];
    fuzz::require(!entry.empty() && text::strip(entry) == entry && entry.front() != '#' && text::is_valid_utf8(entry),
                  "a list entry that is empty, unstripped, a comment or no UTF-8", entry);
    if (i > 0)
      fuzz::require(text::length((*list)[i - 1]) >= text::length(entry), "the list is not longest first", entry);
  }

  // The rules and the list, as mask_secrets combines them.
  const std::vector<talks::SecretSpan> by_rule = talks::secrets_by_rule(input);
  std::vector<talks::SecretSpan> found = by_rule;
  const std::vector<talks::SecretSpan> listed = talks::secrets_by_list(input, *list);
  found.insert(found.end(), listed.begin(), listed.end());
  const std::vector<talks::SecretSpan> hidden = talks::joined(found);
  const std::string once = talks::mask_secrets(input, path);
  // Only so that the markers' places are known: the check below must not read them from stars.
  fuzz::require(once == talks::masked(input, hidden), "mask_secrets is not the rules' and the list's spans masked",
                once);
  check_no_entry_left(once, marker_spans(hidden), *list, "mask_secrets");

  // The rules alone, twice.
  const std::vector<talks::SecretSpan> rule_hidden = talks::joined(by_rule);
  const std::string by_rules_once = talks::masked(input, rule_hidden);
  check_second_pass(by_rules_once, marker_spans(rule_hidden));

  // The list alone.
  const std::vector<talks::SecretSpan> hidden_listed = talks::joined(talks::secrets_by_list(input, *list));
  const std::string listed_once = talks::mask_listed(input, path);
  fuzz::require(listed_once == talks::masked(input, hidden_listed), "mask_listed is not the list's spans masked",
                listed_once);
  check_no_entry_left(listed_once, marker_spans(hidden_listed), *list, "mask_listed");
  if (!holds_an_entry(listed_once, *list)) {
    fuzz::require(talks::mask_listed(listed_once, path) == listed_once, "listed masking twice differs from once",
                  listed_once);
  }
  const std::size_t head = fuzz::hash(bytes) % (text::length(listed_once) + 2);
  fuzz::require(talks::mask_listed(input, path, head) == text::first_code_points(listed_once, head),
                "mask_listed's head is not the start of the whole masked text", listed_once);
  return 0;
}
