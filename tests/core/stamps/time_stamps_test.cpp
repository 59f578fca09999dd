// The readers of time stamps, dates, local days and wall clocks, and the UTC bounds of local
// midnights. The expected days and bounds were made once with Python 3.11
// (datetime.fromisoformat, astimezone) under the same TZ values.
#include "core/stamps/time_stamps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "platform/environment.hpp"

namespace {

using core::stamps::Moment;
using core::stamps::NextDay;
using core::stamps::utc_bound;
using core::stamps::zoned_or_local_day;
using core::stamps::zoned_or_local_real_day;
using core::stamps::zoned_or_utc_moment;

// Puts TZ back as it was when the test ends.
class ZoneGuard {
 public:
  // An unset TZ is remembered as no value, apart from an empty one, so the destructor can remove
  // the variable again instead of leaving it empty.
  ZoneGuard() : m_saved(platform::get_env("TZ")) {}
  ~ZoneGuard() {
    if (m_saved) {
      platform::set_env("TZ", *m_saved);
    } else {
      platform::unset_env("TZ");
    }
  }
  // May be called many times in a test; the value put back is the one from before the guard.
  void set(const std::string& zone) { platform::set_env("TZ", zone); }

 private:
  std::optional<std::string> m_saved;
};

TEST(ZonedOrLocalDay, ReadsStampsAsPythonDoes) {
  ZoneGuard zone;
  zone.set("Europe/Moscow");  // UTC+3 all year
  // The offset is applied before the day is taken: 01:30 on the 10th at +05:00 is 20:30 UTC on the
  // 9th and 23:30 in Moscow, so the 9th. 20:30 on the 9th at -05:00 is 01:30 UTC on the 10th, so
  // the 10th. Week dates work alike: day 7 of week 10 is Sunday the 9th, and a week without a day
  // means its Monday, the 3rd.
  struct Case {
    std::string ts, want;
  };
  // Most moments lie after 21:00 UTC, so a stamp that reads gives the next day and one that
  // does not gives its own first ten characters.
  const Case cases[] = {
      {"2025-03-09T22:30:00.123Z", "2025-03-10"},
      {"2025-03-09T20:59:59.999Z", "2025-03-09"},
      {"2025-03-09T21:00:00Z", "2025-03-10"},
      // The journals' own form and texts that only look like it.
      {"2025-03-09T21:00:00.1234567890Z", "2025-03-10"},
      {"2025-12-31T22:30:00.190Z", "2026-01-01"},
      {"2025-03-09T22:30:00.19oZ", "2025-03-09"},
      {"2025-03-09T22:30:00.190Zx", "2025-03-09"},
      {"2025-03-09T22:30:00.190ZZ", "2025-03-09"},
      {"2025-03-09T22:30:00,190Z", "2025-03-10"},
      {"2025-03-09t22:30:00.190Z", "2025-03-10"},
      {"2025-03-09T22:30:00 190Z", "2025-03-09"},
      {"2025-13-09T22:30:00.190Z", "2025-13-09"},
      {"2025-03-09T23:60:00.190Z", "2025-03-09"},
      {"2025-03-09T22:30:00.190+00:00Z", "2025-03-09"},
      {"2025-03-10T01:30:00+05:00", "2025-03-09"},
      {"2025-03-09T20:30:00-05:00", "2025-03-10"},
      {"2025-03-09T23:30", "2025-03-09"},  // no offset: local already
      {"20250309T233000", "2025-03-09"},
      {"2025-03-09", "2025-03-09"},
      {"20250309T223000Z", "2025-03-10"},
      {"2025-03-09T2230Z", "2025-03-10"},
      {"2025-03-09T22Z", "2025-03-10"},
      {"2025-03-09T22:30:00,5Z", "2025-03-10"},
      {"2025-03-09T22:30:00.1234567Z", "2025-03-10"},
      {"2025-03-09T22:30:00.Z", "2025-03-10"},
      {"2025-03-09x22:30Z", "2025-03-10"},  // any one character separates
      {"2025-03-09T22:30:00+0000", "2025-03-10"},
      {"2025-03-09T22:30:00-0030", "2025-03-10"},
      {"2025-03-09T22:30:00+00:00:00.5", "2025-03-10"},
      {"2025-W10-7T22:30Z", "2025-03-10"},
      {"2025W107T22:30Z", "2025-03-10"},
      {"2025-W10", "2025-03-03"},
      {"2025-03-09T24:00:00Z", "2025-03-09"},
      {"2025-03-09T22:30:60Z", "2025-03-09"},
      {"2025-03-09T22:30:00-24:00", "2025-03-09"},
      {"2025-03-09T22:30:00Zjunk", "2025-03-09"},
      {"2025-03-09T22:3Z", "2025-03-09"},
      {"2025-03-09T", "2025-03-09"},
      {"2025-02-29T22:30:00Z", "2025-02-29"},
      {"20250310xx", "20250310xx"},
      {"9999-12-31T22:30:00Z", "9999-12-31"},       // the local day would be in year 10000
      {"0001-01-01T00:30:00+01:00", "0001-01-01"},  // the UTC moment would be in year 0
      {"garbage text here", "garbage te"},
      {"Привет, мир, это", "Привет, ми"},  // ten characters, not bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    EXPECT_EQ(zoned_or_local_day(c.ts), c.want);
  }
  // The same time of day falls on different sides of midnight: 22:30 UTC is 23:30 at UTC+1 but
  // 00:30 of the next day at UTC+2.
  zone.set("Europe/Berlin");
  EXPECT_EQ(zoned_or_local_day("2025-03-29T22:30:00Z"), "2025-03-29");  // CET
  EXPECT_EQ(zoned_or_local_day("2025-03-30T22:30:00Z"), "2025-03-31");  // CEST, a day later
}

TEST(ZonedOrLocalTime, StampsWithAndWithoutZoneAreInstantsShownInLocalTime) {
  ZoneGuard zone;
  zone.set("Europe/Berlin");
  // utc_us counts microseconds since 1970, and the digit groups in the table part the seconds from
  // them. 22:30:00.25 at +02:00 is 20:30:00.25 UTC, so the count ends in 250'000, while the Berlin
  // minute is 21:30 with seconds and fraction dropped.
  struct Case {
    std::string ts;
    std::optional<std::int64_t> utc_us;
    std::string minute;
  };
  const Case cases[] = {
      {"2025-03-09T22:30:00Z", 1741559400'000'000, "2025-03-09 23:30"},
      {"2025-03-09T22:30:00.25+02:00", 1741552200'250'000, "2025-03-09 21:30"},
      {"2025-03-09T22:30:00", 1741555800'000'000, "2025-03-09 22:30"},  // local already
      {"2025-07-09 22:30", 1752093000'000'000, "2025-07-09 22:30"},     // summer time
      {"0001-01-01T00:30:00", std::nullopt, ""},                        // its instant is in year 0
      {"garbage", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    const auto got = core::stamps::zoned_or_local_time(c.ts);
    // A stamp whose instant cannot be expressed gives no value, just as unreadable text does.
    ASSERT_EQ(got.has_value(), c.utc_us.has_value());
    if (!got) continue;
    EXPECT_EQ(got->utc_us, *c.utc_us);
    EXPECT_EQ(got->minute, c.minute);
  }
  // This one takes whole seconds, not the microseconds of utc_us.
  EXPECT_EQ(core::stamps::local_minute(1741559400), "2025-03-09 23:30");
}

TEST(UtcBound, LocalMidnightsAcrossClockChanges) {
  ZoneGuard zone;
  struct Case {
    std::string tz, day, start, next;
  };
  // A midnight that the clock skips is read with the offset in force after the change. In Sao
  // Paulo on 2018-11-04 the clock goes from -03:00 to -02:00 at midnight, so the bound is 02:00
  // UTC and not 03:00, and the day before ends at that same bound.
  const Case cases[] = {
      {"Europe/Moscow", "2025-03-10", "2025-03-09T21:00:00", "2025-03-10T21:00:00"},
      {"Europe/Moscow", "20250310", "2025-03-09T21:00:00", "2025-03-10T21:00:00"},
      {"Europe/Moscow", "2025-W11-1", "2025-03-09T21:00:00", "2025-03-10T21:00:00"},
      {"Europe/Berlin", "2025-03-30", "2025-03-29T23:00:00", "2025-03-30T22:00:00"},      // a 23-hour day
      {"Europe/Berlin", "2025-10-26", "2025-10-25T22:00:00", "2025-10-26T23:00:00"},      // a 25-hour day
      {"America/Sao_Paulo", "2018-11-04", "2018-11-04T02:00:00", "2018-11-05T02:00:00"},  // midnight skipped
      {"America/Sao_Paulo", "2018-11-03", "2018-11-03T03:00:00", "2018-11-04T02:00:00"},
      {"America/Sao_Paulo", "2019-02-16", "2019-02-16T02:00:00", "2019-02-17T03:00:00"},
      {"America/Havana", "2024-11-03", "2024-11-03T04:00:00", "2024-11-04T05:00:00"},  // midnight twice: the first
      {"America/Havana", "2024-03-10", "2024-03-10T04:00:00", "2024-03-11T04:00:00"},  // midnight skipped
      // Before the zone's first rule its local mean time holds (Moscow +2:30:17).
      {"Europe/Moscow", "0001-01-02", "0001-01-01T21:29:43", "0001-01-02T21:29:43"},
      {"America/New_York", "9999-12-30", "9999-12-30T05:00:00", "9999-12-31T05:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + " " + c.day);
    // The zone has to be set before both calls, since the bounds depend on TZ at the time of the
    // call.
    zone.set(c.tz);
    EXPECT_EQ(utc_bound(c.day), c.start);
    // The second bound is the next local midnight, found on its own. Adding 24 hours to the first
    // would miss it by an hour on the days when the clock changes.
    EXPECT_EQ(utc_bound(c.day, NextDay::yes), c.next);
  }
}

TEST(UtcBound, RaisesForBadDatesAndAtTheCalendarEdge) {
  ZoneGuard zone;
  zone.set("UTC");
  // Takes whole, real dates only: a date with a time, a one-digit month, year 0 and week 54, which
  // no year has, are all errors here. No first ten characters are used instead.
  for (const std::string day :
       {"2025-02-30", "2025-3-10", "2025-03-10T00:00", "0000-12-31", "", "2025-W54", "20250310xx"}) {
    SCOPED_TRACE(day);
    EXPECT_THROW(utc_bound(day), base::ValueError);
    EXPECT_THROW(utc_bound(day, NextDay::yes), base::ValueError);
  }
  // Finding the midnight looks one day back, into year 0.
  EXPECT_THROW(utc_bound("0001-01-01"), base::ValueError);
  // The same day works with its next midnight: the search starts from January 2nd, and one day
  // back is still in year 1.
  EXPECT_EQ(utc_bound("0001-01-01", NextDay::yes), "0001-01-02T00:00:00");
  zone.set("Asia/Tokyo");
  // The last day of the calendar has a start, nine hours earlier in UTC; only its end would need
  // the year 10000.
  EXPECT_EQ(utc_bound("9999-12-31"), "9999-12-30T15:00:00");
  EXPECT_THROW(utc_bound("9999-12-31", NextDay::yes), base::ValueError);  // no next day
}

TEST(UtcOfLocal, WallClocksAcrossClockChanges) {
  ZoneGuard zone;
  struct Case {
    std::string tz;
    core::stamps::Date date;
    int hour, minute;
    std::string want;
  };
  // A skipped time takes the offset after the change: 02:30 on March 30th read at +02:00 is 00:30
  // UTC. In October 02:30 comes twice, and the first pass is still at +02:00, again 00:30 UTC.
  const Case cases[] = {
      {"Europe/Berlin", {2025, 1, 15}, 12, 0, "2025-01-15T11:00:00"},
      {"Europe/Berlin", {2025, 7, 1}, 0, 5, "2025-06-30T22:05:00"},     // the day before in UTC
      {"Europe/Berlin", {2025, 3, 30}, 2, 30, "2025-03-30T00:30:00"},   // a time the clock skips
      {"Europe/Berlin", {2025, 10, 26}, 2, 30, "2025-10-26T00:30:00"},  // passed twice: the first
      {"America/New_York", {2025, 1, 15}, 12, 0, "2025-01-15T17:00:00"},
      {"UTC", {2025, 3, 30}, 2, 30, "2025-03-30T02:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz + " " + c.want);
    zone.set(c.tz);
    EXPECT_EQ(core::stamps::utc_of_local(c.date, c.hour, c.minute), c.want);
  }
  zone.set("Asia/Tokyo");
  EXPECT_THROW(core::stamps::utc_of_local({1, 1, 1}, 3, 0), base::ValueError);  // before year 1 in UTC
}

// Four-digit years and two-digit months and days as "%04d-%02d-%02d" writes them, also
// outside the calendar and past the widths.
TEST(FormatDate, WritesAsPrintfWould) {
  struct Case {
    core::stamps::Date date;
    std::string_view want;
  };
  // Nothing is checked against the calendar, and the widths are only minimums: year 10000 takes
  // five digits. A minus sign counts towards the width, so year -1 becomes "-001" and month -1
  // becomes "-1" with no zero.
  const Case cases[] = {
      {{1, 1, 1}, "0001-01-01"},       {{2026, 2, 28}, "2026-02-28"},   {{9999, 12, 31}, "9999-12-31"},
      {{0, 0, 0}, "0000-00-00"},       {{99, 99, 9}, "0099-99-09"},     {{10000, 1, 1}, "10000-01-01"},
      {{2026, 100, 1}, "2026-100-01"}, {{2026, 1, 100}, "2026-01-100"}, {{-1, 1, 1}, "-001-01-01"},
      {{2026, -1, 1}, "2026--1-01"},   {{2026, 1, -5}, "2026-01--5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(core::stamps::format_date(c.date), c.want);
  }
}

TEST(ParseIsoDate, FormsPythonAccepts) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // A week without a day means its Monday, so 2025-W11 is March 10th. 2025 has 52 weeks and
  // refuses week 53. Dashes go in everywhere or nowhere, which rules out "2025-0310", and the
  // digits must be ASCII.
  const Case cases[] = {
      {"2025-03-10", "2025-03-10"},
      {"20250310", "2025-03-10"},
      {"2025-W11-1", "2025-03-10"},
      {"2025W111", "2025-03-10"},
      {"2025-W11", "2025-03-10"},
      {"2025W11", "2025-03-10"},
      {"2026-W53-1", "2026-12-28"},  // 2026 begins on a Thursday: 53 weeks
      {"20250310xx", {}},
      {"2025W111xx", {}},
      {"2025W1101", {}},  // the whole text must be the date
      {"2025-W53-1", {}},
      {"2025-W11-8", {}},
      {"2025-W1x", {}},
      {"2025-0310", {}},
      {"2025-02-29", {}},
      {"2024-02-29", "2024-02-29"},
      {"0000-01-01", {}},
      {"2025-３-10", {}},
      {"2025031", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = core::stamps::parse_iso_date(c.text);
    ASSERT_EQ(d.has_value(), c.want.has_value());
    // The table also holds texts that must not read, and for those there is no date to write out.
    if (d) {
      EXPECT_EQ(core::stamps::format_date(*d), *c.want);
    }
  }
}
TEST(ZonedOrUtcMoment, MomentsAgreeAcrossZonesAndForms) {
  // This reader takes a stamp without an offset as UTC, so the test needs no zone of its own and
  // gives the same result under any TZ.
  const auto utc = zoned_or_utc_moment("2024-05-01T00:00:00Z");
  ASSERT_TRUE(utc);
  for (const std::string_view ts :
       {"2024-05-01T03:30:00+03:30", "2024-05-01 00:00", "2024-05-01", "2024-04-30T21:00-0300"}) {
    SCOPED_TRACE(ts);
    // Compares the whole moment, seconds and fraction. 03:30 at +03:30 and 21:00 of the day before
    // at -0300 are both midnight UTC.
    EXPECT_EQ(zoned_or_utc_moment(ts), utc);
  }
  // Seconds are counted from one day before 0001-01-01, so that date itself is 86,400, one full
  // day. 1970-01-01 is day 719,163 of that count, and 719,163 times 86,400 is 62,135,683,200.
  EXPECT_EQ(zoned_or_utc_moment("1970-01-01T00:00:00Z"), (Moment{62'135'683'200, ""}));
  EXPECT_EQ(zoned_or_utc_moment("0001-01-01"), (Moment{86'400, ""}));
  EXPECT_EQ(zoned_or_utc_moment("2024-05-01T10:00+0300")->seconds, zoned_or_utc_moment("2024-05-01T07:00Z")->seconds);
  EXPECT_EQ(zoned_or_utc_moment("2024-05-01T10:00:00-03:00")->seconds,
            zoned_or_utc_moment("2024-05-01T13:00Z")->seconds);
  // 14 hours is the largest offset that still reads; subtracting it can move the moment into the
  // day before.
  EXPECT_EQ(zoned_or_utc_moment("2024-05-01T10:00+14:00")->seconds, zoned_or_utc_moment("2024-04-30T20:00Z")->seconds);
}

TEST(ZonedOrUtcMoment, MomentFractions) {
  const auto half = zoned_or_utc_moment("2024-05-01T10:00:00.500Z");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->seconds, zoned_or_utc_moment("2024-05-01T10:00:00Z")->seconds);
  // The fraction is kept as digits with the trailing zeros dropped, so .500 and .5 give equal
  // moments and .000 gives none at all.
  EXPECT_EQ(half->fraction, "5");
  EXPECT_EQ(half, zoned_or_utc_moment("2024-05-01T10:00:00.5Z"));
  // Fractions compare digit by digit from the left: "5" is greater than "25", although 5 is the
  // smaller whole number.
  EXPECT_GT(*half, *zoned_or_utc_moment("2024-05-01T10:00:00.25Z"));
  EXPECT_GT(*half, *zoned_or_utc_moment("2024-05-01T10:00:00Z"));
  EXPECT_EQ(zoned_or_utc_moment("2024-05-01T10:00:00.000")->fraction, "");
  // Seconds decide first; the fraction counts only between moments of the same second.
  EXPECT_LT(*zoned_or_utc_moment("2024-05-01T10:00:00.9Z"), *zoned_or_utc_moment("2024-05-01T10:00:01Z"));
}

TEST(ZonedOrUtcMoment, UnreadableStampsGiveNoMoment) {
  // Stricter than zoned_or_local_day, which reads a small t, a comma before the fraction, an hour
  // alone and a dot with no digits after it. Here an offset needs its minutes and may not pass
  // 14:00, a fraction may follow seconds only, and a trailing blank or line break spoils the
  // stamp.
  const std::string_view cases[] = {
      "2024-05-01T10:00:00+03",
      "2024-05-01t10:00",
      "2024-05-01T10:00:00,5",
      "2024-05-01T24:00",
      "2024-05-01T10:00:60",
      "2024-05-01Z",
      "2024-05-01T10:00:00Z ",
      "2024-05-01\n",
      "2024-05-01T10:00:00Z\n",
      "2023-02-29",
      "2024-04-31",
      "2024-13-01",
      "0000-01-01",
      "2024-00-10",
      "2024-05-00",
      "2024-05-01T10:00+14:01",
      "2024-05-01T10:00-15:00",
      "2024-05-01T10:00+03:60",
      "2024-05-01T10.5",
      "2024-05-01T10:00.5",
      "\u0662\u0660\u0662\u0664-05-01",
      "",
      "garbage",
      "2024-05-01T10:00:00\xff",
      "2024-5-01",
      "2024-05-01T10",
      "2024-05-01T10:00:00.",
  };
  for (const auto ts : cases) {
    SCOPED_TRACE(ts);
    EXPECT_FALSE(zoned_or_utc_moment(ts));
  }
  // February 29th reads in leap years only, and 2000 is one because it divides by 400. The second
  // stamp also takes nine fraction digits and the widest offset.
  EXPECT_TRUE(zoned_or_utc_moment("2024-02-29"));
  EXPECT_TRUE(zoned_or_utc_moment("2000-02-29T23:59:59.123456789+14:00"));
}

TEST(ZonedOrLocalRealDay, DaysAreLocal) {
  ZoneGuard zone;
  zone.set("Asia/Tokyo");  // UTC+9, no daylight saving
  struct Case {
    std::string_view ts, want;
  };
  // Unlike zoned_or_local_day, the first ten characters are given back only when they are a real
  // date: "2024-05-01 garbage" keeps its day, while "2024-13-01 x" gives an empty text. 23:30 UTC
  // is 08:30 of the next day in Tokyo.
  const Case cases[] = {
      {"2024-05-01T23:30:00Z", "2024-05-02"},  // ahead of UTC: the next day
      {"2024-05-01T23:30:00", "2024-05-01"},   // no zone: local already
      {"2024-05-01 garbage", "2024-05-01"},    // the first ten characters
      {"", ""},
      {"garbage", ""},
      {"2024-13-01 x", ""},
      {"2024-05-01", "2024-05-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    EXPECT_EQ(zoned_or_local_real_day(c.ts), c.want);
  }
}

TEST(WrittenToTheSecond, TheShapeAloneWithTheDigitsOfAnyScript) {
  struct Case {
    std::string_view text;
    std::optional<std::string> written, shown;
  };
  const Case cases[] = {
      {"2026-03-01T10:20:30.123456Z", "2026-03-01T10:20:30", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30+02:00", "2026-03-01T10:20:30", "2026-03-01T10:20:30"},
      {"2026-13-41T10:20:30", "2026-13-41T10:20:30", "2026-13-41T10:20:30"},  // nothing but the shape
      {"\u0662026-03-01T10:20:30Z", "\u0662026-03-01T10:20:30", "\u0662026-03-01T10:20:30Z"},
      {"2026-03-01 10:20:30", std::nullopt, std::nullopt},
      {"2026-03-01T10:20", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Text of another shape gives no value from either function, not even an empty string.
    EXPECT_EQ(core::stamps::written_to_the_second(c.text), c.written);
    EXPECT_EQ(core::stamps::shown_to_the_second(c.text), c.shown);
  }
}

}  // namespace
