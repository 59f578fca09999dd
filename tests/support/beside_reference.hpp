// A deadline held to what the code bounds, not to what a busy machine adds: a call that waits
// for its limit is timed beside a reference call of the same road whose wait ends at once (the
// same program started and ended, the same child spawned and reaped), so that the process
// starts and the scheduling of a loaded machine fall into both. A stall of the machine stretches
// one pair; a fault stretches every pair.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "platform/clock.hpp"

namespace support {

// Seconds since `started_ns` on the monotonic clock.
inline double seconds_since(std::int64_t started_ns) {
  return static_cast<double>(platform::monotonic_ns() - started_ns) / 1e9;
}

// The seconds `call` takes: those it gives itself, when it times only a part of what it does
// (the command, not the making of its sandbox), else its whole call.
template <class Call>
double seconds_of(Call& call) {
  if constexpr (std::is_same_v<std::invoke_result_t<Call&>, double>) {
    return call();
  } else {
    const std::int64_t started = platform::monotonic_ns();
    call();
    return seconds_since(started);
  }
}

// How much longer `waited` takes than `reference` run just before it (seconds_of each): of at
// most `pairs` such pairs, the first whose excess is below `bound_s`, else the least.
// `reference` and `waited` may check what they give: a pair with a failed check is the last.
template <class Reference, class Waited>
double excess_beside_reference(Reference&& reference, Waited&& waited, double bound_s, int pairs = 3) {
  double least = 0;
  for (int i = 0; i < pairs; ++i) {
    const double reference_s = seconds_of(reference);
    const double excess = seconds_of(waited) - reference_s;
    if (i == 0 || excess < least) least = excess;
    if (least < bound_s || ::testing::Test::HasFailure()) break;
  }
  return least;
}

}  // namespace support
