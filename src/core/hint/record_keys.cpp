/*
 * Turns record stamps, rows, question words and wanted states into text keys, sort keys and day
 * spans. The day span is built from both ends of the stamps: an end first tries its extreme stamp
 * in one pass and picks further candidates only when that one gives no day. No state is shared
 * between calls, and stamps are ordered by their text, not by moment.
 */
#include "core/hint/record_keys.hpp"

#include <algorithm>
#include <functional>
#include <iterator>

#include "base/text.hpp"
#include "core/search/ids.hpp"
#include "core/talks/record.hpp"

namespace core::hint {

namespace {

// The smallest (with std::less) or largest (std::greater) stamps, at most EDGES distinct ones,
// in that order: a bounded pick, not a sort of them all.
template <class Order>
std::vector<std::string_view> edge(const std::vector<std::string_view>& stamps, Order order) {
  std::set<std::string_view, Order> kept(order);
  for (const auto stamp : stamps) {
    // A full pick skips a stamp that does not come before its last one; a repeated stamp that
    // passes is dropped by the set.
    if (kept.size() == EDGES && !order(stamp, *kept.rbegin())) continue;
    kept.insert(stamp);
    if (kept.size() > EDGES) kept.erase(std::prev(kept.end()));
  }
  return {kept.begin(), kept.end()};
}

// The day of the first stamp at one end that gives one, "" when none of the EDGES does.
template <class Order>
std::string end_day(const std::vector<std::string_view>& stamps, Order order) {
  // Needs at least one stamp, which _span checks before it calls.
  const auto extreme = *std::min_element(stamps.begin(), stamps.end(), order);
  std::string day = _day(extreme);
  if (!day.empty()) return day;
  const auto nearest = edge(stamps, order);
  // Starts at 1 because nearest[0] equals the extreme stamp already tried.
  for (std::size_t i = 1; i < nearest.size(); ++i) {
    day = _day(nearest[i]);
    if (!day.empty()) return day;
  }
  return "";
}

}  // namespace

std::string _address(const index::Row& row, const std::set<std::string>& clash) {
  const int width = clash.contains(search::path_id(row.path)) ? talks::ID_LONG : talks::ID_SHORT;
  return search::record_id(row.path, row.idx, row.sub, width);
}

std::tuple<std::string_view, std::string_view, std::int64_t, std::int64_t> _order(const index::Row& row) {
  return {row.ts, row.path, row.idx, row.sub};
}

std::optional<DaySpan> _span(const std::vector<std::string_view>& stamps) {
  if (stamps.empty()) return std::nullopt;
  std::string first = end_day(stamps, std::less<std::string_view>());
  if (first.empty()) return std::nullopt;
  std::string last = end_day(stamps, std::greater<std::string_view>());
  if (last.empty()) return std::nullopt;
  // Stamps are compared as text, so with different zones the smallest text can give the later day.
  if (last < first) std::swap(first, last);
  return DaySpan{std::move(first), std::move(last)};
}

std::string _key(const std::vector<std::string>& words) {
  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  for (const auto& word : words) lowered.push_back(base::text::lower(word));
  std::sort(lowered.begin(), lowered.end());
  std::string key;
  for (std::size_t i = 0; i < lowered.size(); ++i) key += (i ? " " : "") + lowered[i];
  return key;
}

std::string _scope(const states::Wanted& want) {
  if (!want.kinds.empty()) {
    std::vector<std::string> kinds = want.kinds;
    std::sort(kinds.begin(), kinds.end());
    std::string scope;
    for (std::size_t i = 0; i < kinds.size(); ++i) scope += (i ? "," : "") + kinds[i];
    return scope;
  }
  return want.status_only ? "status" : "";
}

}  // namespace core::hint
