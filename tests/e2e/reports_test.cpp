// The hybrid build's usage reports end to end: what the launcher counts after each command,
// the report command, and the sender's one request to a stub on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;

fs::path state_file(const support::Sandbox& box) { return box.home() / ".talvonix" / "vuziru" / "reports.json"; }

Value state_of(const support::Sandbox& box) { return base::json::parse(box.read(state_file(box))); }

TEST(UsageCounts, OrdinaryFailedAndHiddenCommandsAreCountedByTheirOutcome) {
  support::Sandbox box;
  EXPECT_EQ(box.run({"--version"}).exit_code, 0);
  EXPECT_EQ(box.run({}).exit_code, 2) << "a start without words prints the usage";
  EXPECT_EQ(box.run({"where"}).exit_code, 0);
  EXPECT_EQ(box.run({"frobnicate"}).exit_code, 2);
  box.write("config.json", "{broken");
  box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  EXPECT_EQ(box.run({"where"}).exit_code, 2);
  box.unset_env("TALVONIX_CONFIG");
  // Hidden and background words are never counted.
  box.run({"_prepare"});
  box.run({"__report_send", "x"});
  box.run({"update", "automatic"});
  // A failure that escapes the command: its kind and place are kept, never its message.
  box.set_env("TALVONIX_FAULT", "fsync:1:EIO");
  const auto failed = box.run({"update", "configure", "--server", "http://127.0.0.1:9"});
  box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;

  const Value kept = state_of(box);
  EXPECT_EQ(*kept.find("uses"), base::json::parse(R"({"version": 1, "help": 1, "where": 2, "other": 1,
      "other-fail": 1, "where-fail": 1, "update": 1, "update-fail": 1})"));
  const auto& errors = kept.find("errors")->as_array();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].find("command"), Value("update"));
  EXPECT_EQ(*errors[0].find("kind"), Value("OSError"));
  EXPECT_TRUE(errors[0].find("where")->as_string().starts_with("talvonix.platform.")) << base::json::dump(errors[0]);
  EXPECT_EQ(*errors[0].find("n"), Value(1));
  EXPECT_EQ(box.read(state_file(box)).find("127.0.0.1"), std::string::npos) << "no word of the person's";
}

TEST(UsageCounts, NotingChangesNoOutputAndAHandDamagedStateIsRepaired) {
  support::Sandbox box;
  const auto counted = box.run({"where"});
  box.write(state_file(box), "{\"auto\": true, \"uses\": {\"where\": \"many\"}}");
  EXPECT_EQ(box.run({"where"}).out, counted.out);
  EXPECT_EQ(*state_of(box).find("uses"), base::json::parse(R"({"where": 1})")) << "a count that is no number restarts";

  box.write(state_file(box), "not json at all");
  const auto repaired = box.run({"where"});
  EXPECT_EQ(repaired.exit_code, counted.exit_code);
  EXPECT_EQ(repaired.out, counted.out);
  EXPECT_EQ(repaired.err, counted.err);
  const Value kept = state_of(box);
  EXPECT_EQ(*kept.find("auto"), Value(false)) << "a damaged state turns the reports off";
  EXPECT_EQ(*kept.find("uses"), Value::object());
  EXPECT_EQ(box.run({"where"}).out, counted.out);
  EXPECT_EQ(*state_of(box).find("uses"), Value::object()) << "nothing is counted while off";
}

}  // namespace
