#include "core/hint/record_keys.hpp"

#include <algorithm>
#include <functional>
#include <iterator>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/search/ids.hpp"
#include "core/search/query.hpp"
#include "core/talks/record.hpp"

namespace core::hint {

namespace {

// Groups: year, month, day, hour, minute, second, fraction, zone sign, zone hours, zone minutes.
const base::regex::Regex STAMP(
    base::regex::ON_FIRST_USE,
    R"((\d{4})-(\d\d)-(\d\d)(?:[T ]([01]\d|2[0-3]):([0-5]\d)(?::([0-5]\d)(?:\.(\d+))?)?(?:Z|([+-])(\d\d):?([0-5]\d))?)?\Z)",
    base::regex::ASCII);

int number_of(std::optional<std::string_view> digits) {
  int value = 0;
  if (digits) {
    for (const char c : *digits) value = value * 10 + (c - '0');
  }
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// The proleptic Gregorian day number, 1 January of year 1 being day 1 (date.toordinal()).
std::int64_t ordinal(int year, int month, int day) {
  const std::int64_t y = year - 1;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day;
}

// The smallest (with std::less) or largest (std::greater) stamps, at most EDGES distinct ones,
// in that order: a bounded pick, not a sort of them all.
template <class Order>
std::vector<std::string_view> edge(const std::vector<std::string_view>& stamps, Order order) {
  std::set<std::string_view, Order> kept(order);
  for (const auto stamp : stamps) {
    if (kept.size() == EDGES && !order(stamp, *kept.rbegin())) continue;
    kept.insert(stamp);
    if (kept.size() > EDGES) kept.erase(std::prev(kept.end()));
  }
  return {kept.begin(), kept.end()};
}

// The day of the first stamp at one end that gives one, "" when none of the EDGES does.
template <class Order>
std::string end_day(const std::vector<std::string_view>& stamps, Order order) {
  const auto extreme = *std::min_element(stamps.begin(), stamps.end(), order);
  std::string day = _day(extreme);
  if (!day.empty()) return day;
  const auto nearest = edge(stamps, order);
  for (std::size_t i = 1; i < nearest.size(); ++i) {
    day = _day(nearest[i]);
    if (!day.empty()) return day;
  }
  return "";
}

}  // namespace

std::optional<Moment> _moment(std::string_view ts) {
  if (!base::text::is_valid_utf8(ts)) return std::nullopt;  // no stamp holds such bytes
  const base::regex::Subject subject(ts);
  const auto match = STAMP.match(subject);
  if (!match) return std::nullopt;
  const int year = number_of(match->group(1));
  const int month = number_of(match->group(2));
  const int day = number_of(match->group(3));
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  std::int64_t offset = 0;
  if (const auto sign = match->group(8)) {
    offset = number_of(match->group(9)) * 60 + number_of(match->group(10));
    if (offset > ZONE_MAX * 60) return std::nullopt;
    if (*sign == "-") offset = -offset;
  }
  const std::int64_t minutes =
      (ordinal(year, month, day) * 24 + number_of(match->group(4))) * 60 + number_of(match->group(5)) - offset;
  Moment moment{minutes * 60 + number_of(match->group(6)), std::string(match->group(7).value_or(""))};
  while (!moment.fraction.empty() && moment.fraction.back() == '0') moment.fraction.pop_back();
  return moment;
}

bool _is_time(std::string_view ts) { return _moment(ts).has_value(); }

std::string _day(std::string_view ts) {
  try {
    const auto date = search::parse_iso_date(search::local_date(ts));
    return date ? search::format_date(*date) : std::string();
  } catch (const std::exception&) {
    return "";  // no day rather than a failed hint
  }
}

std::string _address(const Row& row, const std::set<std::string>& clash) {
  const int width = clash.contains(search::path_id(row.path)) ? talks::ID_LONG : talks::ID_SHORT;
  return search::record_id(row.path, row.idx, row.sub, width);
}

std::tuple<std::string_view, std::string_view, std::int64_t, std::int64_t> _order(const Row& row) {
  return {row.ts, row.path, row.idx, row.sub};
}

std::optional<DaySpan> _span(const std::vector<std::string_view>& stamps) {
  if (stamps.empty()) return std::nullopt;
  std::string first = end_day(stamps, std::less<std::string_view>());
  if (first.empty()) return std::nullopt;
  std::string last = end_day(stamps, std::greater<std::string_view>());
  if (last.empty()) return std::nullopt;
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
