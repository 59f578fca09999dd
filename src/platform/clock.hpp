// platform/clock.hpp
//
// Clocks, sleeping, the local calendar breakdown of a time, and our process id. Formatting
// dates is left to the callers.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Wall-clock time since the Unix epoch: seconds (Python's time.time()) and nanoseconds.
double wall_seconds();
std::int64_t wall_ns();

// A clock that never goes back, for deadlines and durations; its zero means nothing.
std::int64_t monotonic_ns();

// Sleeps at least `duration_ms` milliseconds, resuming after signals.
void sleep_ms(std::int64_t duration_ms);

// A moment in the local time zone, in the conventions of Python's time.struct_time.
struct LocalTime {
  int year;                 // e.g. 2024
  int month;                // 1..12
  int day;                  // 1..31
  int hour;                 // 0..23
  int minute;               // 0..59
  int second;               // 0..60 (60 only for a leap second)
  int weekday;              // 0 = Monday .. 6 = Sunday
  int yearday;              // 1..366
  bool is_dst;              // daylight saving time in force
  long utc_offset_seconds;  // east of UTC positive
  std::string zone;         // abbreviation, e.g. "CET"
};

// Breaks `unix_seconds` down in the zone TZ names now (TZ is read on every call; the zone
// file a missing TZ stands for, /etc/localtime, once per value of TZ).
LocalTime local_time(std::int64_t unix_seconds);

// This process's id.
int process_id();

// The id of this process's parent.
int parent_process_id();

}  // namespace platform
