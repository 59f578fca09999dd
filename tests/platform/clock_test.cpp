#include "platform/clock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "platform/environment.hpp"

namespace platform {
namespace {

TEST(Clock, WallClockFormsAgree) {
  const double seconds = wall_seconds();
  const std::int64_t ns = wall_ns();
  EXPECT_GT(seconds, 1.6e9);  // after 2020
  EXPECT_LT(std::fabs(static_cast<double>(ns) * 1e-9 - seconds), 5.0);
}

TEST(Clock, SleepAdvancesTheMonotonicClock) {
  const std::int64_t before = monotonic_ns();
  sleep_ms(20);
  EXPECT_GE(monotonic_ns() - before, 20'000'000);
  sleep_ms(0);
  sleep_ms(-5);  // nothing to wait for
}

// glibc's localtime_r reads TZ only once unless tzset is called: a change of TZ during the
// run would go unseen.
TEST(LocalTime, FollowsTzChangesDuringTheRun) {
  const auto old_tz = get_env("TZ");
  struct Case {
    const char* tz;
    LocalTime want;
  };
  // 2024-03-31 01:30:00 UTC, a Sunday: just before Central Europe's switch to summer time.
  const std::int64_t t = 1'711'848'600;
  const Case cases[] = {
      {"UTC0", {2024, 3, 31, 1, 30, 0, 6, 91, false, 0, "UTC"}},
      {"EST5", {2024, 3, 30, 20, 30, 0, 5, 90, false, -5 * 3600, "EST"}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2024, 3, 31, 3, 30, 0, 6, 91, true, 2 * 3600, "CEST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    set_env("TZ", c.tz);
    const LocalTime got = local_time(t);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.month, c.want.month);
    EXPECT_EQ(got.day, c.want.day);
    EXPECT_EQ(got.hour, c.want.hour);
    EXPECT_EQ(got.minute, c.want.minute);
    EXPECT_EQ(got.second, c.want.second);
    EXPECT_EQ(got.weekday, c.want.weekday);
    EXPECT_EQ(got.yearday, c.want.yearday);
    EXPECT_EQ(got.is_dst, c.want.is_dst);
    EXPECT_EQ(got.utc_offset_seconds, c.want.utc_offset_seconds);
    EXPECT_EQ(got.zone, c.want.zone);
  }
  // Back to no TZ: the zone of the system again, as a fresh tzset gives it.
  unset_env("TZ");
  const LocalTime got = local_time(t);
  ::tzset();
  const time_t at = static_cast<time_t>(t);
  struct tm system {};
  ::localtime_r(&at, &system);
  EXPECT_EQ(got.hour, system.tm_hour);
  EXPECT_EQ(got.utc_offset_seconds, system.tm_gmtoff);
  EXPECT_EQ(got.zone, system.tm_zone != nullptr ? system.tm_zone : "");
  // And from the system's zone to one named by TZ, twice with one text.
  for (int round = 0; round < 2; ++round) {
    set_env("TZ", "EST5");
    EXPECT_EQ(local_time(t).utc_offset_seconds, -5 * 3600);
  }
  if (old_tz) {
    set_env("TZ", *old_tz);
  } else {
    unset_env("TZ");
  }
}

TEST(Clock, ProcessIdIsOurs) { EXPECT_EQ(process_id(), static_cast<int>(::getpid())); }

}  // namespace
}  // namespace platform
