// core/hook/deadline.hpp
//
// The clock and deadline of a hook call (the hint's, the start thread's, the map component's):
// every step that may take long is handed the same clock and deadline and stops with OutOfTime
// once the deadline has passed, so what is ready can still be answered in time. What each step
// does when it is cut off is its own affair.
#pragma once

#include <exception>
#include <functional>

namespace core::hook {

// Seconds on a monotonic scale; a deadline is a number on the same scale.
using Clock = std::function<double()>;

// The deadline has passed. Carries nothing.
class OutOfTime : public std::exception {
 public:
  const char* what() const noexcept override { return "OutOfTime"; }
};

// Throws OutOfTime when clock() is past `deadline`; being exactly at it is still in time.
void _in_time(const Clock& clock, double deadline);

// The system's monotonic clock in seconds, the Clock the hint and its commands use unless a
// test hands them another.
double monotonic_seconds();

}  // namespace core::hook
