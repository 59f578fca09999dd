// core/stamps/time_stamps.hpp
//
// Every way this program reads the ISO 8601 time stamps of the journals and of its own files,
// side by side, and the local calendar days and wall clocks they are compared with. The
// readers differ in the texts they accept and, above all, in what a stamp without a zone
// means; choose by that:
//
//   reader                    reads                                      no zone     gives
//   aware_instant_us          Python 3.11's datetime.fromisoformat,      no instant  microseconds since 1970
//                             each "Z" as "+00:00"
//   zoned_or_local_time       the same                                   local       instant and local minute
//   zoned_or_local_day        the same; else the text's first ten        local       local day
//                             characters
//   zoned_or_local_real_day   as zoned_or_local_day, "" for no real day  local       local day
//   zoned_or_utc_moment       YYYY-MM-DD[(T| )HH:MM[:SS[.f]]][Z|±HH[:]MM] UTC         seconds since year 1 and
//                             ASCII digits, zones up to ZONE_MAX hours                the fraction's digits
//   zulu_unix_ms              YYYY-MM-DDTHH:MM:SS[.f]Z only, the digits  (needs Z)   milliseconds since 1970
//                             of any script, 1970 on
//   written_to_the_second     dddd-dd-ddTdd:dd:dd at the start, the      not read    the text so far
//                             decimal digits of any script
//
// "local" is the local wall clock of the zone TZ names at the moment of the call
// (platform::local_time). Nothing here keeps state, writes a file or waits; any thread may
// call these.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::stamps {

// ---- Dates ----

struct Date {
  int year;   // 1..9999
  int month;  // 1..12
  int day;    // 1..31
};

// True when `year`-`month`-`day` is a day of the proleptic Gregorian calendar in the years
// 1..9999.
bool is_real_date(int year, int month, int day);

// The date of an ISO 8601 date text as Python 3.11's date.fromisoformat reads it: YYYY-MM-DD,
// YYYYMMDD, or a week date YYYY-Www-D / YYYYWwwD (no day: the Monday), 7, 8 or 10 characters;
// years 1..9999; but the whole text must be the date (Python passes over what follows a
// ten-character text's date: "20250101xx"). None for anything else.
std::optional<Date> parse_iso_date(std::string_view text);

// "YYYY-MM-DD" of `date`.
std::string format_date(const Date& date);

// ---- Moments in the local zone ----

// The local calendar day of a moment, "YYYY-MM-DD" (years below 1000 padded to four digits).
std::string local_day(std::int64_t unix_seconds);

// "YYYY-MM-DD HH:MM" of the local wall clock at a moment.
std::string local_minute(std::int64_t unix_seconds);

// ---- Stamps read as Python's datetime.fromisoformat reads them ----

// The instant, in microseconds since the Unix epoch, of a date and time that carries a UTC
// offset, each "Z" read as "+00:00". None for a text that does not read and for one without
// an offset (a date alone, a time without a zone): those name no instant by themselves.
std::optional<std::int64_t> aware_instant_us(std::string_view ts);

// A journal time stamp placed in time.
struct StampTime {
  std::int64_t utc_us;  // the instant, microseconds since the Unix epoch: what stamps compare by
  std::string minute;   // "YYYY-MM-DD HH:MM" of the local wall clock at that instant
};

// The time of a journal stamp, read as aware_instant_us reads it. With an offset it is the
// instant the stamp names, shown in the local zone; without one it is a local wall clock,
// shown as written, whose instant is placed as Python's datetime.astimezone places a naive
// time. So the stamps of one chat compare as instants whether or not they carry a zone. None
// for a text that does not read, and for an instant or wall clock outside the years 1..9999.
std::optional<StampTime> zoned_or_local_time(std::string_view ts);

// The local day of a journal time stamp, read as zoned_or_local_time reads it: a moment with
// an offset moved into the local zone, one without taken as local already. A text that does
// not read (or whose moment leaves the years 1..9999) gives its first 10 characters; "" gives
// "".
std::string zoned_or_local_day(std::string_view ts);

// zoned_or_local_day(ts) when it is a date parse_iso_date reads, written "YYYY-MM-DD" (so a
// text that does not read gives its first ten characters when they are a date), else "".
// Never throws.
std::string zoned_or_local_real_day(std::string_view ts);

// ---- Stamps whose missing zone is UTC ----

inline constexpr int ZONE_MAX = 14;  // largest zone offset zoned_or_utc_moment accepts, in hours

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
std::optional<Moment> zoned_or_utc_moment(std::string_view ts);

// ---- Stamps of one written form ----

// The milliseconds since 1970 (UTC) of a stamp written YYYY-MM-DDTHH:MM:SS[.fraction]Z, a final
// "\n" allowed after the Z: the digits of any script count with their value, the fraction has
// 1 to 9 digits and is cut to milliseconds, the year lies in 1..9999 and the month in 1..12; a
// day past the month's end runs on into the next. None for any other text and for a moment
// before 1970. Bytes that are not UTF-8 read as replacement characters.
std::optional<std::int64_t> zulu_unix_ms(std::string_view ts);

// The first 19 characters of `text` when it begins with a time stamp to the second
// (dddd-dd-ddTdd:dd:dd, the decimal digits of any script), else none. Nothing is checked
// beyond the shape.
std::optional<std::string> written_to_the_second(std::string_view text);

// written_to_the_second(text), followed by "Z" when `text` ends with one: a stored stamp shown
// to its second ("2026-03-01T10:20:30Z"), its offset dropped. None when it does not begin with
// a stamp to the second.
std::optional<std::string> shown_to_the_second(std::string_view text);

// ---- Local wall clocks to UTC ----

enum class NextDay { no, yes };

// The UTC moment of local midnight at the start of `day` (of the day after it with
// NextDay::yes), as "YYYY-MM-DDTHH:MM:SS". A midnight that the clock skips or passes twice is
// placed as Python's datetime.astimezone places it. Throws base::ValueError when `day` is no
// ISO date (parse_iso_date), and when the day after it, the local conversion or the result
// leaves the years 1..9999.
std::string utc_bound(std::string_view day, NextDay next_day = NextDay::no);

// The UTC moment of the local wall clock `date` `hour`:`minute`:`second`, as
// "YYYY-MM-DDTHH:MM:SS", placed as Python's datetime.astimezone places a naive time (a time
// the clock passes twice is the earlier one). Throws base::ValueError when the local
// conversion or the result leaves the years 1..9999.
std::string utc_of_local(const Date& date, int hour, int minute, int second = 0);

}  // namespace core::stamps
