/*
 * Ends overdue work by throwing from a clock check.
 */
#include "core/hint/deadline.hpp"

namespace core::recall {

void _in_time(const Clock& clock, double deadline) {
  // Strict comparison: a reading equal to the deadline passes.
  if (clock() > deadline) throw OutOfTime();
}

}  // namespace core::recall
