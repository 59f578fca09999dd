// The sandbox's own promises, which every end-to-end test leans on: a hang is told as one, the
// machine's time zone does not reach the programs, and a fixture that cannot be written stops
// the test.
#include "support/sandbox.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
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

TEST(Sandbox, AFixtureThatCannotBeWrittenThrows) {
  Sandbox box;
  // /dev/full takes the open and refuses every write with ENOSPC; without it, a write there
  // would make a plain file.
  const bool has_dev_full = std::filesystem::is_character_file("/dev/full");
  struct Case {
    const char* what;
    bool needs_dev_full;
    std::function<void()> put;
  };
  const Case cases[] = {
      {"write on a full disk", true, [&] { box.write("/dev/full", "a line\n"); }},
      {"append on a full disk", true, [&] { box.append("/dev/full", "a line\n"); }},
      {"write where a folder is", false, [&] { box.write(box.cwd(), "a line\n"); }},
      {"append where a folder is", false, [&] { support::append_file(box.cwd(), "a line\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_dev_full && !has_dev_full) continue;
    EXPECT_THROW(c.put(), std::runtime_error);
  }
  // The checks do not get in the way of a write that works.
  box.write("a/b.txt", "one\n");
  box.append("a/b.txt", "two\n");
  EXPECT_EQ(box.read("a/b.txt"), "one\ntwo\n");
}

}  // namespace
