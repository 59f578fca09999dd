// base/py_math.cpp
#include "base/py_math.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace base {

// Shewchuk's partials, as CPython's math_fsum keeps them: each partial exact and
// non-overlapping, so only the final addition rounds.
double fsum(const std::vector<double>& values) {
  std::vector<double> partials;
  double special = 0.0;
  bool has_special = false;
  for (double x : values) {
    if (!std::isfinite(x)) {
      special = has_special ? special + x : x;
      has_special = true;
      continue;
    }
    std::size_t kept = 0;
    for (std::size_t j = 0; j < partials.size(); ++j) {
      double y = partials[j];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0.0) partials[kept++] = lo;
      x = hi;
    }
    partials.resize(kept);
    partials.push_back(x);
  }
  if (has_special) return special;
  if (partials.empty()) return 0.0;
  std::size_t n = partials.size();
  double hi = partials[--n];
  double lo = 0.0;
  while (n > 0) {
    const double x = hi;
    const double y = partials[--n];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0.0) break;
  }
  // Half-way case: the partials below decide which way the tie really goes.
  if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
    const double y = lo * 2.0;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

double round_to(double value, int digits) {
  if (!std::isfinite(value) || value == 0.0) return value;
  // glibc's printf renders the exact binary value and rounds it correctly, ties to even, as
  // CPython's dtoa-based round does; strtod then gives the nearest double.
  const int size = std::snprintf(nullptr, 0, "%.*f", digits, value);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", digits, value);
  const double rounded = std::strtod(text.c_str(), nullptr);
  return rounded == 0.0 ? std::copysign(0.0, value) : rounded;
}

}  // namespace base
