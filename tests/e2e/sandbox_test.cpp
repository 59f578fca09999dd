// The sandbox's own promises, which every end-to-end test leans on: a hang is told as one.
#include "support/sandbox.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using support::RunOutput;
using support::Sandbox;

TEST(Sandbox, AHangIsReportedAsATimeOutNamingTheCommand) {
  Sandbox box;
  box.set_time_limit_ms(200);
  RunOutput r;
  EXPECT_NONFATAL_FAILURE(r = box.run_program("/bin/sleep", {"30"}),
                          "timed out: `/bin/sleep 30` did not end within 200 ms");
  EXPECT_EQ(r.exit_code, -9);
}

}  // namespace
