// core/hint/record_keys.hpp
//
// How the hint names, orders, dates and keys the records it handles, the same way in the
// selection, the per-chat hint state, the hint pipeline and the hint commands: a fetched row's
// record id, its sort key, the local day of a time stamp and the day span of a finding, the
// keys of a word combination and of the wanted states, and the names under which the hint reads
// a time stamp into a moment that compares correctly across zones and fractions. Journal ids
// and record ids themselves are core/search/ids.hpp's, the readers of time stamps
// core/stamps/time_stamps.hpp's.
//
// Nothing here keeps state, writes a file or waits; any thread may call these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/hint/states.hpp"
#include "core/index/row.hpp"
#include "core/stamps/time_stamps.hpp"

namespace core::hint {

inline constexpr std::size_t EDGES = 20;  // distinct stamps _span tries at each end

// The hint reads its stamps as core/stamps/time_stamps.hpp's zoned_or_utc_moment reads them (a
// stamp without a zone counts as UTC), and days as zoned_or_local_real_day does.
using Moment = stamps::Moment;

// stamps::zoned_or_utc_moment(ts).
inline std::optional<Moment> _moment(std::string_view ts) { return stamps::zoned_or_utc_moment(ts); }

// True when _moment(ts) gives a moment.
inline bool _is_time(std::string_view ts) { return stamps::zoned_or_utc_moment(ts).has_value(); }

// The local calendar day "YYYY-MM-DD" of a time stamp (stamps::zoned_or_local_real_day: a stamp
// without a zone is local time already; an unreadable one gives its first ten characters when
// they are a date), "" when there is no day. Never throws.
inline std::string _day(std::string_view ts) { return stamps::zoned_or_local_real_day(ts); }

// The record id of `row` in the hint's form: 12 hex digits of its journal id when the first 6
// are in `clash` (shared by two journals of the index), else 6; no ".0" for sub 0. Throws
// config::ConfigError when an id registry on the way cannot be read.
std::string _address(const index::Row& row, const std::set<std::string>& clash);

// The sort key of fetched rows: time stamp text, journal path, line, sub-record. The views
// point into `row`.
std::tuple<std::string_view, std::string_view, std::int64_t, std::int64_t> _order(const index::Row& row);

// The first and the last local day of a finding's time stamps, ascending; none when there are
// no stamps or no stamp near one end gives a day. When the smallest (largest) stamp gives no
// day, the next distinct ones among the EDGES smallest (largest) are tried in turn.
using DaySpan = std::array<std::string, 2>;
std::optional<DaySpan> _span(const std::vector<std::string_view>& stamps);

// The key of a word combination: the words lower-cased, sorted by code point, joined by one
// space (duplicates kept; no words give "").
std::string _key(const std::vector<std::string>& words);

// The key of the states a question wants: its kinds sorted and joined by ","; else "status"
// when it asks about the state in general; else "".
std::string _scope(const states::Wanted& want);

}  // namespace core::hint
