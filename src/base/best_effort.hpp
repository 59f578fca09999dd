// base/best_effort.hpp
//
// Running a step whose failure changes nothing of the outcome: tidying up after a failure, or
// a courtesy that the next step does not rely on. Its failure is dropped here, in one visible
// place, instead of an empty catch at each caller. Steps whose failure matters are no
// business of this file.
#pragma once
#include <utility>

namespace base {

// Runs `step`; gives true when it returned, false when it threw (whatever it threw is dropped).
template <class Step>
bool best_effort(Step&& step) noexcept {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace base
