// core/search/query.hpp
//
// The small rules the chat index and the search commands share: what a search query means and
// when a text matches it, the local calendar day of a journal time stamp, the UTC moment of a
// local midnight that date filters compare against, and the kind under which a record is shown.
// None of it keeps state; the local time zone is the one TZ names at the moment of the call.
// The texts the search prints live in core/search/texts.hpp, record ids in
// core/search/ids.hpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/record.hpp"

namespace core::search {

// ---- Queries ----

struct Query {
  std::vector<std::string> musts;  // each must be contained in a finding (may hold blanks)
  std::vector<std::string> nots;   // none may be contained in it
};

// The words of a query, lower-cased (full mappings, final sigma), duplicates kept in query
// order. Blank, tab, CR and LF separate words; a word that begins with ' or " runs to the next
// same quote, which it loses with its opening one. A quote left open makes the whole query
// split at any white space instead, quotes kept as characters. A word "-x" (more than the
// minus) goes to `nots` without its minus; an empty word is dropped. Never fails.
Query parse_query(std::string_view query);

// True when no word of `nots` and every word of `musts` occurs in the lower-cased `text`,
// anywhere (plain containment, not whole words). True for empty `musts`.
bool matches(std::string_view text, const std::vector<std::string>& musts, const std::vector<std::string>& nots);

// ---- Days ----

struct Date {
  int year;   // 1..9999
  int month;  // 1..12
  int day;    // 1..31
};

// The date of an ISO 8601 date text as Python 3.11's date.fromisoformat reads it: YYYY-MM-DD,
// YYYYMMDD, or a week date YYYY-Www-D / YYYYWwwD (no day: the Monday), 7, 8 or 10 characters;
// years 1..9999; but the whole text must be the date (Python passes over what follows a
// ten-character text's date: "20250101xx"). None for anything else.
std::optional<Date> parse_iso_date(std::string_view text);

// "YYYY-MM-DD" of `date`.
std::string format_date(const Date& date);

// The local calendar day of a moment, "YYYY-MM-DD" (years below 1000 padded to four digits).
std::string local_day(std::int64_t unix_seconds);

// The local day of a journal time stamp: each "Z" read as "+00:00", the text read as Python
// 3.11's datetime.fromisoformat reads it, a moment with an offset moved into the local zone,
// one without taken as local already. A text that does not read (or whose moment leaves the
// years 1..9999) gives its first 10 characters; "" gives "".
std::string local_date(std::string_view ts);

// "YYYY-MM-DD HH:MM" of the local wall clock at a moment.
std::string local_minute(std::int64_t unix_seconds);

// A journal time stamp placed in time.
struct StampTime {
  std::int64_t utc_us;  // the instant, microseconds since the Unix epoch: what stamps compare by
  std::string minute;   // "YYYY-MM-DD HH:MM" of the local wall clock at that instant
};

// The time of a journal stamp, read as local_date reads it. With an offset it is the instant
// the stamp names, shown in the local zone; without one it is a local wall clock, shown as
// written, whose instant is placed as Python's datetime.astimezone places a naive time. So the
// stamps of one chat compare as instants whether or not they carry a zone. None for a text that
// does not read, and for an instant or wall clock outside the years 1..9999.
std::optional<StampTime> stamp_time(std::string_view ts);

// The instant, in microseconds since the Unix epoch, of a date and time that carries a UTC
// offset, read as stamp_time reads it (each "Z" as "+00:00"). None for a text that does not
// read and for one without an offset (a date alone, a time without a zone): those name no
// instant by themselves.
std::optional<std::int64_t> aware_instant_us(std::string_view ts);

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

// ---- Kinds ----

// The kind a record is shown, counted and stored under: "retelling" for the speech of a
// compaction summary (origin "summary"), else its kind.
std::string kind_of(const talks::Record& rec);

}  // namespace core::search
