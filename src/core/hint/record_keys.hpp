// core/hint/record_keys.hpp
//
// How the hint names, orders, dates and keys the records it handles, the same way in the
// selection, the per-chat hint state, the hint pipeline and the hint commands: a fetched row's
// record id, its sort key, the local day of a time stamp and the day span of a finding, the
// keys of a word combination and of the wanted states, and the reading of a time stamp into a
// moment that compares correctly across zones and fractions.
// Journal ids and record ids themselves are core/search/ids.hpp's.
//
// Nothing here keeps state, writes a file or waits; any thread may call these.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/hint/row.hpp"
#include "core/hint/states.hpp"

namespace core::hint {

inline constexpr std::size_t EDGES = 20;  // distinct stamps _span tries at each end
inline constexpr int ZONE_MAX = 14;       // largest zone offset accepted, in hours

// A moment: whole seconds in UTC since the start of 1 January of year 1 (proleptic Gregorian,
// that day being day 1, so 0001-01-01 is 86,400), and the fraction digits of the seconds
// with trailing zeros removed. Compared as seconds, then fraction text: "5" after "25", and
// "" before any other.
struct Moment {
  std::int64_t seconds = 0;
  std::string fraction;
  friend auto operator<=>(const Moment&, const Moment&) = default;
};

// The moment of an ISO time stamp: a date (YYYY-MM-DD), optionally "T" or one space and HH:MM,
// optionally :SS and, after seconds, a fraction; after a time optionally "Z" or a zone
// +HH:MM, +HHMM, -HH:MM, -HHMM of at most ZONE_MAX hours. ASCII digits only; the whole text
// must be the stamp. No zone counts as UTC. None for anything else, a date that does not
// exist included. Never throws.
std::optional<Moment> _moment(std::string_view ts);

// True when _moment(ts) gives a moment.
bool _is_time(std::string_view ts);

// The local calendar day "YYYY-MM-DD" of a time stamp (core::search::local_date: a stamp
// without a zone is local time already; an unreadable one gives its first ten characters when
// they are a date), "" when there is no day. Never throws.
std::string _day(std::string_view ts);

// The record id of `row` in the hint's form: 12 hex digits of its journal id when the first 6
// are in `clash` (shared by two journals of the index), else 6; no ".0" for sub 0. Throws
// config::ConfigError when an id registry on the way cannot be read.
std::string _address(const Row& row, const std::set<std::string>& clash);

// The sort key of fetched rows: time stamp text, journal path, line, sub-record. The views
// point into `row`.
std::tuple<std::string_view, std::string_view, std::int64_t, std::int64_t> _order(const Row& row);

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
