// The sandbox's own promises, which every end-to-end test leans on: a hang is told as one, and
// the machine's time zone does not reach the programs.
#include "support/sandbox.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/talks_env.hpp"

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

TEST(Sandbox, TheTimeZoneIsPinnedUnlessATestSetsItsOwn) {
  // The test process's own zone is not the sandbox's: it must not leak into the runs.
  talks_test::EnvVar tz("TZ");
  tz.set("EST5");
  struct Case {
    std::optional<std::string> own_zone;
    std::string offset;
  };
  const Case cases[] = {{std::nullopt, "+0000\n"}, {"MSK-3", "+0300\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_zone.value_or("none"));
    Sandbox box;
    if (c.own_zone) box.set_env("TZ", *c.own_zone);
    const RunOutput r = box.run_program("/bin/date", {"+%z"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.offset);
  }
}

}  // namespace
