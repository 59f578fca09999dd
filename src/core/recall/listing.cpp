/*
 * Narrows the index's rows in passes, so that the costly work falls on few of them. Fetched rows
 * are kept when each word stands whole in them, then tested for closeness, sorted and, with a
 * state, tested for that; only rows within the limit have their full text read and a snippet cut.
 * The passes hand on positions into `rows` and `row_texts`, which must stay parallel until the
 * shown rows are picked. One clock and deadline serve the index and the loops alike.
 */
#include "core/recall/listing.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/word_match.hpp"
#include "core/index/reader.hpp"
#include "core/recall/snippets.hpp"
#include "core/search/texts.hpp"

namespace core::recall {

namespace {

// The deadline is checked before the rows numbered LIST_STEP - 1, 2 * LIST_STEP - 1, ...
bool is_check_due(std::size_t row_number) { return row_number % LIST_STEP == LIST_STEP - 1; }

}  // namespace

Listing listed(const config::Config& cfg, const std::vector<std::string>& words, const ListCall& call) {
  const hint::Rules& rules = call.rules ? *call.rules : hint::RULES;
  const hook::Clock clock = call.clock ? call.clock : hook::Clock(hook::monotonic_seconds);
  // Fixed before the index is opened, so opening and fetching spend the same budget as the loops.
  const double deadline = clock() + call.budget;
  std::vector<std::u32string> low;
  for (const auto& word : words) low.push_back(hint::_code_points(base::text::lower(word)));

  const std::string cache =
      call.cache && !call.cache->empty() ? *call.cache : base::path_text::join(cfg.data_dir, "cache", "talks.db");
  Listing listing;
  std::vector<index::Row> rows;
  std::set<std::string> clash;
  std::map<index::RecordKey, index::Origin> origins;
  std::map<index::RecordKey, std::string> texts;
  {
    index::Index index(cache, clock, deadline);  // closed by its destructor on every way out
    (void)index.state();                         // begins the read transaction; a stale index is listed too
    std::vector<std::u32string> row_texts;
    for (index::Row& row : index.fetch(words, call.session, call.compact)) {
      std::u32string text = hint::_code_points(row.low);
      const bool has_all = std::all_of(low.begin(), low.end(),
                                       [&](const std::u32string& word) { return hint::_whole(text, word) != -1; });
      if (!has_all) continue;
      // Row and text are pushed together, so one position names both.
      rows.push_back(std::move(row));
      row_texts.push_back(std::move(text));
    }

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A single word has no neighbour to be close to, so it skips this test and its deadline
      // checks.
      if (low.size() > 1) {
        if (is_check_due(i)) hook::_in_time(clock, deadline);
        if (!hint::close(row_texts[i], low, rules.near)) continue;
      }
      order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return hint::_order(rows[x]) > hint::_order(rows[y]); });

    if (call.state) {
      // For example, with hi 50 and scan 40, 45 matches are all tested, while 51 are cut to the
      // newest 40 and `read` becomes 40. As the threshold is never below scan, resize can only
      // shrink.
      if (order.size() > std::max(rules.hi, rules.scan)) {
        listing.read = rules.scan;
        order.resize(rules.scan);
      }
      std::vector<std::size_t> telling;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (is_check_due(i)) hook::_in_time(clock, deadline);
        const auto told = hint::tells(row_texts[order[i]], low, rules.win, rules.near);
        if (std::find(told.begin(), told.end(), *call.state) != told.end()) telling.push_back(order[i]);
      }
      order = std::move(telling);
    }

    listing.total = order.size();
    // A negative limit cast straight to size_t would be huge and list everything; clamped to 0 it
    // lists nothing, with `total` still set.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, call.limit));
    if (order.size() > limit) order.resize(limit);
    std::vector<index::Row> shown;
    for (const std::size_t i : order) shown.push_back(std::move(rows[i]));
    // From here `order` and `row_texts` no longer fit `rows`.
    rows = std::move(shown);

    if (!rows.empty()) clash = index.clashes();
    texts = index.texts(rows, call.with_origin == WithOrigin::yes ? &origins : nullptr);
    index.close();
  }

  const std::string secrets = base::path_text::join(cfg.data_dir, "secrets.txt");
  for (const index::Row& row : rows) {
    const index::RecordKey key{row.path, row.idx, row.sub};
    const auto text = texts.find(key);
    // A record whose text was not found keeps its line, with a snippet made from an empty text.
    Listed item{
        hint::_address(row, clash), hint::_day(row.ts),
        _piece(text == texts.end() ? std::string() : text->second, low, call.state, rules.win, secrets, rules.near),
        std::nullopt};
    if (call.with_origin == WithOrigin::yes) {
      const auto origin = origins.find(key);
      const index::Origin o = origin == origins.end() ? index::Origin{} : origin->second;
      item.origin = search::origin_label(o.source, o.kind, o.role, cfg.language);
    }
    listing.rows.push_back(std::move(item));
  }
  return listing;
}

}  // namespace core::recall
