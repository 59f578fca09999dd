/*
 * Compares a caller's clock with its deadline, throwing once passed, and supplies monotonic
 * nanoseconds as seconds.
 */
#include "core/hook/deadline.hpp"

#include "platform/clock.hpp"

namespace core::hook {

void _in_time(const Clock& clock, double deadline) {
  if (clock() > deadline) throw OutOfTime();
}

double monotonic_seconds() { return static_cast<double>(platform::monotonic_ns()) / 1e9; }

}  // namespace core::hook
