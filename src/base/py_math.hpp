// base/py_math.hpp
//
// Python's exact float helpers where results are compared across programs: math.fsum (the sum
// of doubles rounded once, not at each step) and round(x, ndigits) (the double nearest to the
// exact value rounded to that many decimals, halves to even).
#pragma once

#include <vector>

namespace base {

// math.fsum(values): the correctly rounded sum of the exact values.
double fsum(const std::vector<double>& values);

// round(value, digits) for digits >= 0.
double round_to(double value, int digits);

}  // namespace base
