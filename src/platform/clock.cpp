#include "platform/clock.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sys.hpp"

namespace platform {

namespace {

struct timespec read_clock(clockid_t clock) {
  struct timespec now {};
  (void)sys::clock_gettime(clock, &now);  // cannot fail for these clocks on Linux
  return now;
}

// The TZ text the zone was last set from; none before the first call and while TZ is unset.
std::mutex g_zone_mutex;
bool g_is_zone_set = false;
std::optional<std::string> g_zone_tz;

// localtime_r, unlike localtime, need not look at TZ again (glibc reads it once), so a change
// of TZ during the run would go unseen without a tzset. But tzset without TZ looks at
// /etc/localtime anew on every call, a stat each: one per finding of a summary of 10^5. So the
// zone is set again only when TZ's text differs from the last call's; a new /etc/localtime is
// seen by the next run (a run lasts a moment).
void set_zone() {
  const char* tz = ::getenv("TZ");
  const std::lock_guard lock(g_zone_mutex);
  const bool is_same = g_is_zone_set && (tz == nullptr ? !g_zone_tz.has_value() : g_zone_tz == tz);
  if (is_same) return;
  ::tzset();
  g_is_zone_set = true;
  g_zone_tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
}

std::int64_t to_ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

double wall_seconds() {
  const struct timespec now = read_clock(CLOCK_REALTIME);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::int64_t wall_ns() { return to_ns(read_clock(CLOCK_REALTIME)); }

std::int64_t monotonic_ns() { return to_ns(read_clock(CLOCK_MONOTONIC)); }

void sleep_ms(std::int64_t duration_ms) {
  if (duration_ms <= 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(duration_ms / 1000);
  left.tv_nsec = static_cast<long>(duration_ms % 1000) * 1'000'000;
  while (sys::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

LocalTime local_time(std::int64_t unix_seconds) {
  set_zone();
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  ::localtime_r(&t, &parts);
  LocalTime out{};
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.weekday = (parts.tm_wday + 6) % 7;  // struct tm counts from Sunday, Python from Monday
  out.yearday = parts.tm_yday + 1;
  out.is_dst = parts.tm_isdst > 0;
  out.utc_offset_seconds = parts.tm_gmtoff;
  out.zone = parts.tm_zone != nullptr ? parts.tm_zone : "";
  return out;
}

int process_id() { return static_cast<int>(::getpid()); }

int parent_process_id() { return static_cast<int>(::getppid()); }

}  // namespace platform
