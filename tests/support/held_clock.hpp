// The wall clock held at one moment for the life of a guard, so that a test can put an age
// exactly on a boundary; the monotonic clock and every other clock go on as they are.
// Swaps an entry of the platform call table: use it only while no other thread reads clocks
// through the platform layer.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/sys.hpp"

namespace support {

class HeldClock {
 public:
  // Holds CLOCK_REALTIME at `now_ns` nanoseconds since the Unix epoch.
  explicit HeldClock(std::int64_t now_ns) : m_clock(platform::sys::clock_gettime, held) { s_now_ns = now_ns; }

 private:
  static int held(clockid_t clock, struct timespec* out) {
    if (clock != CLOCK_REALTIME) return ::clock_gettime(clock, out);
    out->tv_sec = static_cast<time_t>(s_now_ns / 1'000'000'000);
    out->tv_nsec = static_cast<long>(s_now_ns % 1'000'000'000);
    return 0;
  }
  inline static std::int64_t s_now_ns = 0;
  platform::sys::Override<int(clockid_t, struct timespec*)> m_clock;
};

}  // namespace support
