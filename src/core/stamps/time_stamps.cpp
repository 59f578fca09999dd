#include "core/stamps/time_stamps.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/errors.hpp"
#include "base/regex.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "platform/clock.hpp"

namespace core::stamps {
namespace {

// ---- Calendar arithmetic (proleptic Gregorian, days since 1970-01-01) ----

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t US_PER_SECOND = 1'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int days_in_month(std::int64_t y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

int weekday_of(std::int64_t days) { return static_cast<int>(days - floor_div(days + 3, 7) * 7 + 3); }  // Monday 0

// The first and the last moment datetime can hold: 0001-01-01 and just before 10000-01-01.
const std::int64_t FIRST_DAY = days_from_civil(1, 1, 1);
const std::int64_t END_DAY = days_from_civil(10000, 1, 1);

bool in_calendar_seconds(std::int64_t seconds) {
  return seconds >= FIRST_DAY * SECONDS_PER_DAY && seconds < END_DAY * SECONDS_PER_DAY;
}

// ---- Python 3.11's ISO 8601 reading, step for step ----
// Its C reader looks at fixed positions and may read one character past the part it was given
// (the string is NUL-terminated there); `at` gives that NUL past our end.

char at(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool read_digits(std::string_view s, size_t& pos, int& value, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = at(s, pos++);
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool week_date(int iso_year, int week, int weekday, int& year, int& month, int& day) {
  const std::int64_t first = days_from_civil(iso_year, 1, 1);
  const int first_weekday = weekday_of(first);
  if (week <= 0 || week >= 53) {
    // Years that begin on a Thursday, and leap years that begin on a Wednesday, have 53 weeks.
    const bool has_53 = first_weekday == 3 || (first_weekday == 2 && is_leap(iso_year));
    if (week != 53 || !has_53) return false;
  }
  if (weekday <= 0 || weekday >= 8) return false;
  std::int64_t monday = first - first_weekday;
  if (first_weekday > 3) monday += 7;
  const Civil c = civil_from_days(monday + (week - 1) * 7 + weekday - 1);
  if (c.year < 1 || c.year > 9999) return false;
  year = static_cast<int>(c.year);
  month = c.month;
  day = c.day;
  return true;
}

// The date part, `len` characters before the separator (or the whole text). `end` is set to
// where the date read ends, which may lie before `len`.
bool read_date_part(std::string_view s, size_t len, int& year, int& month, int& day, size_t& end) {
  size_t& p = end;
  p = 0;
  year = month = day = 0;
  if (!read_digits(s, p, year, 4)) return false;
  const bool has_dash = at(s, p) == '-';
  if (has_dash) ++p;
  if (at(s, p) == 'W') {
    ++p;
    int week = 0;
    int weekday = 0;
    if (!read_digits(s, p, week, 2)) return false;
    if (p < len) {
      if (has_dash && at(s, p++) != '-') return false;
      if (!read_digits(s, p, weekday, 1)) return false;
    } else {
      weekday = 1;
    }
    if (year == 0) return false;
    return week_date(year, week, weekday, year, month, day);
  }
  if (!read_digits(s, p, month, 2)) return false;
  if (has_dash && at(s, p++) != '-') return false;
  return read_digits(s, p, day, 2);
}

bool is_valid_date(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// Where the date ends and the one-character separator stands; none where no valid text has one.
std::optional<size_t> separator_at(std::string_view s) {
  if (s.size() == 7) return 7;
  if (s[4] == '-') {
    if (s[5] != 'W') return 10;  // YYYY-MM-DD
    if (s.size() < 8) return std::nullopt;
    if (s.size() > 8 && s[8] == '-') {  // YYYY-Www-D, or YYYY-Www and a "-HH" time
      if (s.size() == 9) return std::nullopt;
      if (s.size() > 10 && is_ascii_digit(s[10])) return 8;
      return 10;
    }
    return 8;  // YYYY-Www
  }
  if (s[4] == 'W') {  // YYYYWww or YYYYWwwD
    size_t i = 7;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    if (i < 9) return i;
    return i % 2 == 0 ? 7 : 8;
  }
  return 8;  // YYYYMMDD
}

// [HH[:?MM[:?SS[.fff]]]] from `p` up to `end`: -1 for a malformed text, 1 when something other
// than the text's end follows, else 0.
int read_clock(std::string_view s, size_t p, size_t end, int& hour, int& minute, int& second, int& micro) {
  hour = minute = second = micro = 0;
  int* const parts[3] = {&hour, &minute, &second};
  bool has_colons = true;
  for (int i = 0; i < 3; ++i) {
    if (!read_digits(s, p, *parts[i], 2)) return -1;
    const char c = at(s, p++);
    if (i == 0) has_colons = c == ':';
    if (p >= end) return c != '\0' ? 1 : 0;
    if (has_colons && c == ':') continue;
    if (c == '.' || c == ',') break;
    if (has_colons) return -1;
    --p;  // no colons: the next two digits follow at once
  }
  const size_t count = std::min<size_t>(end - p, 6);
  if (!read_digits(s, p, micro, count)) return -1;
  for (size_t i = count; i < 6; ++i) micro *= 10;
  while (is_ascii_digit(at(s, p))) ++p;  // digits past the sixth are dropped
  return at(s, p) != '\0' ? 1 : 0;
}

struct Stamp {
  int year, month, day, hour, minute, second, micro;
  std::optional<std::int64_t> offset_us;  // east of UTC; none: no offset given
};

std::optional<Stamp> read_iso_datetime(std::string_view s) {
  if (base::text::length(s) < 7) return std::nullopt;
  const auto sep = separator_at(s);
  if (!sep) return std::nullopt;
  Stamp st{};
  size_t date_end = 0;
  if (!read_date_part(s, *sep, st.year, st.month, st.day, date_end)) return std::nullopt;
  if (s.size() > *sep) {
    const size_t start = *sep + 1;
    size_t zone = start;
    do {
      const char c = at(s, zone);
      if (c == 'Z' || c == '+' || c == '-') break;
    } while (++zone < s.size());
    const int rv = read_clock(s, start, zone, st.hour, st.minute, st.second, st.micro);
    if (rv < 0) return std::nullopt;
    if (zone == s.size()) {
      if (rv == 1) return std::nullopt;
    } else if (at(s, zone) == 'Z') {
      if (at(s, zone + 1) != '\0') return std::nullopt;
      st.offset_us = 0;
    } else {
      const int sign = at(s, zone) == '-' ? -1 : 1;
      int h = 0, m = 0, sec = 0, us = 0;
      if (read_clock(s, zone + 1, s.size(), h, m, sec, us) != 0) return std::nullopt;
      const std::int64_t seconds = sign * (static_cast<std::int64_t>(h) * 3600 + m * 60 + sec);
      // A zero offset is UTC, its fraction dropped; any other must lie within one day.
      st.offset_us = seconds == 0 ? 0 : seconds * US_PER_SECOND + sign * us;
      if (*st.offset_us <= -SECONDS_PER_DAY * US_PER_SECOND || *st.offset_us >= SECONDS_PER_DAY * US_PER_SECOND) {
        return std::nullopt;
      }
    }
  }
  if (!is_valid_date(st.year, st.month, st.day) || st.hour > 23 || st.minute > 59 || st.second > 59) {
    return std::nullopt;
  }
  return st;
}

// The journals' own form, YYYY-MM-DDTHH:MM:SS, any fraction of digits, Z, read at fixed
// places: what read_iso_datetime gives for it, without rewriting the Z first. None for any
// other text, and for a form of it that names no valid moment (read_iso_datetime decides).
std::optional<Stamp> read_zulu_stamp(std::string_view s) {
  if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
  constexpr std::string_view FORM = "dddd-dd-ddTdd:dd:dd";
  for (std::size_t i = 0; i < FORM.size(); ++i) {
    if (FORM[i] == 'd' ? !is_ascii_digit(s[i]) : s[i] != FORM[i]) return std::nullopt;
  }
  const std::string_view fraction = s.substr(FORM.size(), s.size() - FORM.size() - 1);
  if (!fraction.empty() && (fraction[0] != '.' || !std::all_of(fraction.begin() + 1, fraction.end(), is_ascii_digit))) {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (s[i] - '0');
    return value;
  };
  Stamp st{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), 0, 0};
  for (std::size_t i = 1; i <= 6; ++i) st.micro = st.micro * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (!is_valid_date(st.year, st.month, st.day) || st.hour > 23 || st.minute > 59 || st.second > 59) {
    return std::nullopt;
  }
  return st;
}

// ---- Local time ----

std::string format_stamp(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
  const std::int64_t in_day = seconds - days * SECONDS_PER_DAY;
  const Civil c = civil_from_days(days);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(c.year), c.month, c.day,
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return out;
}

// The local wall clock at `u`, written as if it were a UTC moment (Python's local()); the wall
// clock must lie in the years 1..9999.
std::int64_t local_wall(std::int64_t u) {
  const platform::LocalTime t = platform::local_time(u);
  if (t.year < 1 || t.year > 9999) throw base::ValueError("year " + std::to_string(t.year) + " is out of range");
  return days_from_civil(t.year, t.month, t.day) * SECONDS_PER_DAY + t.hour * 3600 + t.minute * 60 + t.second;
}

// The moment whose local wall clock reads `t` (Python's local_to_seconds with fold 0): of two
// such moments the earlier; in a gap, the later of the two candidates.
std::int64_t moment_of_wall(std::int64_t t) {
  const std::int64_t a = local_wall(t) - t;
  const std::int64_t u1 = t - a;
  const std::int64_t t1 = local_wall(u1);
  std::int64_t b;
  if (t1 == t) {
    const std::int64_t probe = u1 - SECONDS_PER_DAY;
    b = local_wall(probe) - probe;
    if (a == b) return u1;
  } else {
    b = t1 - u1;
  }
  const std::int64_t u2 = t - b;
  if (local_wall(u2) == t) return u2;
  if (t1 == t) return u1;
  return std::max(u1, u2);
}

// The UTC moment of the local wall clock `wall` (written as if it were UTC), as astimezone
// finds it: the wall clock less the offset in force at the moment found, which differs from
// that moment inside a gap. Throws base::ValueError outside the years 1..9999.
std::int64_t utc_of_wall(std::int64_t wall) {
  const std::int64_t moment = moment_of_wall(wall);
  const std::int64_t utc = wall - platform::local_time(moment).utc_offset_seconds;
  if (!in_calendar_seconds(utc)) throw base::ValueError("date value out of range");
  return utc;
}

// `ts` with every "Z" written "+00:00", as the journals' stamps are read.
std::string zulu_as_offset(std::string_view ts) {
  std::string text;
  text.reserve(ts.size() + 5);
  for (std::size_t from = 0;;) {
    const std::size_t zulu = ts.find('Z', from);
    text.append(ts.substr(from, zulu - from));
    if (zulu == std::string_view::npos) return text;
    text += "+00:00";
    from = zulu + 1;
  }
}

// Writes `value` (0..10^width - 1) as `width` decimal digits at `out`.
void put_digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// ---- The reading whose missing zone is UTC ----

// Groups: year, month, day, hour, minute, second, fraction, zone sign, zone hours, zone minutes.
const base::regex::Regex UTC_WHEN_NO_ZONE(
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

// The proleptic Gregorian day number of 1970-01-01, 1 January of year 1 being day 1
// (date.toordinal()).
constexpr std::int64_t ORDINAL_OF_1970 = 719163;

}  // namespace

bool is_real_date(int year, int month, int day) { return is_valid_date(year, month, day); }

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() != 7 && text.size() != 8 && text.size() != 10) return std::nullopt;
  Date d{};
  size_t end = 0;
  if (!read_date_part(text, text.size(), d.year, d.month, d.day, end)) return std::nullopt;
  // Python 3.11 stops reading after the day and takes "20250101xx" for a date; a date given
  // by a person must be that date and nothing more.
  if (end != text.size()) return std::nullopt;
  if (!is_valid_date(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

std::string format_date(const Date& date) {
  // Every date a stamp or a person gives lies in the years 1..9999: written by hand, since a
  // summary writes one for each of 10^5 findings and snprintf costs ten times as much.
  if (date.year >= 0 && date.year <= 9999 && date.month >= 0 && date.month <= 99 && date.day >= 0 && date.day <= 99) {
    std::string out(10, '-');
    put_digits(out.data(), date.year, 4);
    put_digits(out.data() + 5, date.month, 2);
    put_digits(out.data() + 8, date.day, 2);
    return out;
  }
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", date.year, date.month, date.day);
  return out;
}

std::string local_day(std::int64_t unix_seconds) {
  const platform::LocalTime t = platform::local_time(unix_seconds);
  return format_date({t.year, t.month, t.day});
}

std::string zoned_or_local_day(std::string_view ts) {
  // Nearly every stamp has the journals' own form, read here for each of 10^5 findings.
  std::optional<Stamp> st = read_zulu_stamp(ts);
  if (!st) {
    std::string with_offsets;
    std::string_view text = ts;
    if (ts.find('Z') != std::string_view::npos) text = with_offsets = zulu_as_offset(ts);
    st = read_iso_datetime(text);
  }
  if (st) {
    if (!st->offset_us) return format_date({st->year, st->month, st->day});
    const std::int64_t wall_us = (days_from_civil(st->year, st->month, st->day) * SECONDS_PER_DAY + st->hour * 3600 +
                                  st->minute * 60 + st->second) *
                                     US_PER_SECOND +
                                 st->micro;
    const std::int64_t utc_us = wall_us - *st->offset_us;
    const std::int64_t utc_seconds = floor_div(utc_us, US_PER_SECOND);
    if (in_calendar_seconds(utc_seconds)) {
      const std::int64_t local_seconds = utc_seconds + platform::local_time(utc_seconds).utc_offset_seconds;
      if (in_calendar_seconds(local_seconds)) {
        const Civil c = civil_from_days(floor_div(local_seconds, SECONDS_PER_DAY));
        return format_date({static_cast<int>(c.year), c.month, c.day});
      }
    }
  }
  return std::string(base::text::first_code_points(ts, 10));
}

std::string zoned_or_local_real_day(std::string_view ts) {
  try {
    const auto date = parse_iso_date(zoned_or_local_day(ts));
    return date ? format_date(*date) : std::string();
  } catch (const std::exception&) {
    return "";  // no day rather than a failure of the caller
  }
}

std::string local_minute(std::int64_t unix_seconds) {
  const platform::LocalTime t = platform::local_time(unix_seconds);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return out;
}

std::optional<std::int64_t> aware_instant_us(std::string_view ts) {
  const auto st = read_iso_datetime(zulu_as_offset(ts));
  if (!st || !st->offset_us) return std::nullopt;
  const std::int64_t wall =
      days_from_civil(st->year, st->month, st->day) * SECONDS_PER_DAY + st->hour * 3600 + st->minute * 60 + st->second;
  return wall * US_PER_SECOND + st->micro - *st->offset_us;
}

std::optional<StampTime> zoned_or_local_time(std::string_view ts) {
  const auto st = read_iso_datetime(zulu_as_offset(ts));
  if (!st) return std::nullopt;
  const std::int64_t wall =
      days_from_civil(st->year, st->month, st->day) * SECONDS_PER_DAY + st->hour * 3600 + st->minute * 60 + st->second;
  char minute[32];
  if (!st->offset_us) {
    std::int64_t utc = 0;
    try {
      utc = utc_of_wall(wall);
    } catch (const base::ValueError&) {
      return std::nullopt;
    }
    std::snprintf(minute, sizeof minute, "%04d-%02d-%02d %02d:%02d", st->year, st->month, st->day, st->hour,
                  st->minute);
    return StampTime{utc * US_PER_SECOND + st->micro, minute};
  }
  const std::int64_t utc_us = wall * US_PER_SECOND + st->micro - *st->offset_us;
  const std::int64_t utc_seconds = floor_div(utc_us, US_PER_SECOND);
  if (!in_calendar_seconds(utc_seconds)) return std::nullopt;
  const std::int64_t local_seconds = utc_seconds + platform::local_time(utc_seconds).utc_offset_seconds;
  if (!in_calendar_seconds(local_seconds)) return std::nullopt;
  const std::int64_t days = floor_div(local_seconds, SECONDS_PER_DAY);
  const std::int64_t in_day = local_seconds - days * SECONDS_PER_DAY;
  const Civil c = civil_from_days(days);
  std::snprintf(minute, sizeof minute, "%04d-%02d-%02d %02d:%02d", static_cast<int>(c.year), c.month, c.day,
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60));
  return StampTime{utc_us, minute};
}

std::optional<Moment> zoned_or_utc_moment(std::string_view ts) {
  if (!base::text::is_valid_utf8(ts)) return std::nullopt;  // no stamp holds such bytes
  const base::regex::Subject subject(ts);
  const auto match = UTC_WHEN_NO_ZONE.match(subject);
  if (!match) return std::nullopt;
  const int year = number_of(match->group(1));
  const int month = number_of(match->group(2));
  const int day = number_of(match->group(3));
  if (!is_valid_date(year, month, day)) return std::nullopt;
  std::int64_t offset = 0;
  if (const auto sign = match->group(8)) {
    offset = number_of(match->group(9)) * 60 + number_of(match->group(10));
    if (offset > ZONE_MAX * 60) return std::nullopt;
    if (*sign == "-") offset = -offset;
  }
  const std::int64_t ordinal = days_from_civil(year, month, day) + ORDINAL_OF_1970;
  const std::int64_t minutes = (ordinal * 24 + number_of(match->group(4))) * 60 + number_of(match->group(5)) - offset;
  Moment moment{minutes * 60 + number_of(match->group(6)), std::string(match->group(7).value_or(""))};
  while (!moment.fraction.empty() && moment.fraction.back() == '0') moment.fraction.pop_back();
  return moment;
}

std::optional<std::int64_t> zulu_unix_ms(std::string_view ts) {
  std::u32string text = base::text::decode_code_points(ts, base::text::Errors::replace);
  if (!text.empty() && text.back() == U'\n') text.pop_back();  // Python's $ lets one pass
  std::size_t pos = 0;
  const auto number = [&](std::size_t digits) -> std::optional<std::int64_t> {
    std::int64_t out = 0;
    for (std::size_t i = 0; i < digits; ++i, ++pos) {
      if (pos >= text.size()) return std::nullopt;
      const int digit = base::text::decimal_value(text[pos]);
      if (digit < 0) return std::nullopt;
      out = out * 10 + digit;
    }
    return out;
  };
  const auto sign = [&](char32_t c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  const auto year = number(4);
  if (!year || !sign(U'-')) return std::nullopt;
  const auto month = number(2);
  if (!month || !sign(U'-')) return std::nullopt;
  const auto day = number(2);
  if (!day || !sign(U'T')) return std::nullopt;
  const auto hour = number(2);
  if (!hour || !sign(U':')) return std::nullopt;
  const auto minute = number(2);
  if (!minute || !sign(U':')) return std::nullopt;
  const auto second = number(2);
  if (!second) return std::nullopt;
  std::int64_t millis = 0;
  if (sign(U'.')) {
    std::size_t digits = 0;
    std::string fraction;
    while (pos < text.size() && base::text::decimal_value(text[pos]) >= 0) {
      if (++digits > 9) return std::nullopt;
      fraction += static_cast<char>('0' + base::text::decimal_value(text[pos++]));
    }
    if (digits == 0) return std::nullopt;
    fraction.resize(3, '0');
    millis = std::stoll(fraction.substr(0, 3));
  }
  if (!sign(U'Z') || pos != text.size()) return std::nullopt;
  if (*year < 1 || *year > 9999 || *month < 1 || *month > 12) return std::nullopt;
  const std::int64_t seconds = (days_from_civil(*year, static_cast<int>(*month), 1) + *day - 1) * SECONDS_PER_DAY +
                               *hour * 3600 + *minute * 60 + *second;
  const std::int64_t ms = seconds * 1000 + millis;
  if (ms < 0) return std::nullopt;
  return ms;
}

std::optional<std::string> written_to_the_second(std::string_view text) {
  static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:dd";
  std::size_t at = 0;
  for (const char want : SHAPE) {
    if (at >= text.size()) return std::nullopt;
    const base::text::CodePoint point = base::text::code_point_at(text, at);
    if (want == 'd' ? !base::text::is_decimal(point.value) : point.value != static_cast<unsigned char>(want)) {
      return std::nullopt;
    }
    at += point.size_bytes;
  }
  return std::string(text.substr(0, at));
}

std::optional<std::string> shown_to_the_second(std::string_view text) {
  std::optional<std::string> stamp = written_to_the_second(text);
  if (stamp && text.ends_with('Z')) *stamp += "Z";
  return stamp;
}

std::string utc_bound(std::string_view day, NextDay next_day) {
  const auto date = parse_iso_date(day);
  if (!date) throw base::ValueError("Invalid isoformat string: " + base::py_repr(day));
  std::int64_t days = days_from_civil(date->year, date->month, date->day);
  if (next_day == NextDay::yes && ++days >= END_DAY) throw base::ValueError("date value out of range");
  return format_stamp(utc_of_wall(days * SECONDS_PER_DAY));  // local midnight, written as if UTC
}

std::string utc_of_local(const Date& date, int hour, int minute, int second) {
  const std::int64_t wall =
      days_from_civil(date.year, date.month, date.day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  return format_stamp(utc_of_wall(wall));
}

}  // namespace core::stamps
