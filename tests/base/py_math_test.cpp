#include "base/py_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PyMath, FsumRoundsOnceLikePython) {
  struct Case {
    std::vector<double> values;
    double want;  // math.fsum(values)
  };
  const Case cases[] = {
      {{}, 0.0},
      {std::vector<double>(10, 0.1), 1.0},        // a plain loop gives 0.9999999999999999
      {{1e100, 1.0, -1e100}, 1.0},                // a plain loop gives 0.0
      {{1.0, 1e-16, 1e-16}, 1.0000000000000002},  // two halves that only together round up
      {{std::numeric_limits<double>::infinity(), 1.0}, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) EXPECT_EQ(base::fsum(c.values), c.want);
}

TEST(PyMath, RoundToDecimalsOfTheExactValue) {
  EXPECT_EQ(base::round_to(2.675, 2), 2.67);  // 2.675 is 2.67499999... in binary
  EXPECT_EQ(base::round_to(0.3333333333333333, 9), 0.333333333);
  EXPECT_EQ(base::round_to(0.0000000005, 9), 1e-09);  // 5e-10 lies just above the half
  EXPECT_TRUE(std::signbit(base::round_to(-1e-12, 9)));
}

}  // namespace
