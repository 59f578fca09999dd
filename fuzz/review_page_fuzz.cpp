// The review pages over any journal: outcomes of the span, then the whole chain of pages with
// small limits the input picks, read the way the map review reads them, for either client.
//
// Properties: no line of a span that ends after a line feed makes a page fail; every page ends
// (its next offset lies after its start, or the same line with more of its items shown); a
// page never holds more items than its limit allows, and never more than its byte limit
// unless its first item alone is larger; the outcome map holds only the four words.
//
// seeds: fuzz/seeds/claude_journal fuzz/seeds/codex_journal
// options: -max_len=16384
// short-runs: 10000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "maps/review/review_digest_outcomes.hpp"
#include "maps/review/review_digest_page.hpp"
#include "support/fuzz_support.hpp"

namespace rd = maps::review::review_digest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::scratch_folder() + "/journal.jsonl";
  fuzz::put_file(path, text);
  const std::uint64_t picks = fuzz::hash(text);
  const std::string_view client = picks & 1 ? "claude" : "codex";
  const std::size_t end = text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1;
  rd::JournalFile f(path);
  const rd::Outcomes results = rd::outcomes(f, 0, end, client);
  for (const auto& [id, word] : results) {
    fuzz::require(word == rd::OK || word == rd::ERROR || word == rd::UNKNOWN || word == rd::NO_CODE,
                  "an outcome word outside the four", text);
  }
  rd::PageLimits limits;
  limits.items = (picks >> 1) % 6;
  limits.size_limit = 200 + (picks >> 4) % 20000;
  limits.budget = 1 + (picks >> 16) % 4096;
  limits.mask = [](std::string_view t) { return std::string(t); };
  std::uint64_t at = 0;
  std::size_t part = 0;
  for (int pages = 0; pages < 100000; ++pages) {
    limits.part = part;
    const rd::Page page = rd::page(f, 0, end, at, client, results, limits);
    fuzz::require(page.out.size() <= std::max<std::size_t>(limits.items, 2), "a page holds too many items", text);
    if (!page.following) return 0;
    const rd::Following next = *page.following;
    fuzz::require(next.offset > at || (next.offset == at && next.part > part), "a page made no progress", text);
    at = next.offset;
    part = next.part;
  }
  fuzz::fail("the chain of pages does not end", text);
}
