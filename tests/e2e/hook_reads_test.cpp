// Files from outside met by both hooks before they answer: the assistants' settings files,
// the installation record, the update channel and the configuration, each replaced by a FIFO
// that no one writes (open(2) used to wait for a writer forever) or by a link to /dev/zero
// (read until memory ran out). Each hook call must end by its hard deadline with exit code 0
// and one true row, and a plain command must end with its error line instead of hanging.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/hook_calls.hpp"
#include "support/json_lines.hpp"
#include "support/outside_files.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::HookLimits;
using support::HOOKS;
using support::RunOutput;
using support::Sandbox;
using support::Stand;
using support::steady;

// Whatever hangs is killed by the sandbox at this limit, far past any deadline.
constexpr std::int64_t HANG_LIMIT_MS = 15'000;

// A home that reads every file of support::READ_BEFORE_WATCHDOG, with a configuration.
struct Home {
  Sandbox box;
  fs::path data = box.home() / ".talvonix";

  Home() {
    box.set_time_limit_ms(HANG_LIMIT_MS);
    box.write(data / "config.json", R"({"version": 1})");
    support::read_outside_files(box);
  }

  std::vector<Value> rows(const HookLimits& hook) const {
    const fs::path log = data / hook.log;
    if (!fs::exists(log)) return {};
    return support::json_lines(box.read(log));
  }

  support::TimedRun call(const HookLimits& hook) const {
    Value event = Value::object();
    event.set("session_id", "s-1");
    event.set("cwd", box.cwd().string());
    event.set("prompt", "where is the cart total computed");
    event.set("source", "startup");
    return support::timed([&] { return box.run_core({hook.word, "--assistant", "claude"}, base::json::dump(event)); });
  }
};

TEST(HookReads, AFifoOrADeviceBeforeTheAnswerNeitherHangsNorSwampsEitherHook) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  // What each hook answers and logs with every file in order.
  Home control;
  std::vector<Value> want_rows;
  std::vector<std::string> want_out;
  for (const HookLimits& hook : HOOKS) {
    const support::TimedRun c = control.call(hook);
    ASSERT_EQ(c.run.exit_code, 0) << hook.word << c.run.err;
    ASSERT_EQ(c.run.err, "") << hook.word;
    const std::vector<Value> rows = control.rows(hook);
    ASSERT_EQ(rows.size(), 1u) << hook.word;
    want_rows.push_back(steady(rows[0]));
    want_out.push_back(c.run.out);
  }

  for (const support::OutsideFile& c : support::READ_BEFORE_WATCHDOG) {
    for (const Stand kind : {Stand::fifo, Stand::zero_link}) {
      SCOPED_TRACE(c.name + (kind == Stand::fifo ? " as a FIFO" : " as a link to /dev/zero"));
      Home home;
      const fs::path path = home.box.home() / c.below_home;
      support::put_in_place(path, kind);
      for (std::size_t i = 0; i < std::size(HOOKS); ++i) {
        const HookLimits& hook = HOOKS[i];
        SCOPED_TRACE(hook.word);
        const support::TimedRun call = home.call(hook);
        EXPECT_EQ(call.run.exit_code, 0);
        EXPECT_LT(call.seconds, hook.hard_s + support::HOOK_SLACK_S);
        EXPECT_EQ(call.run.err,
                  c.is_settings ? "talvonix: not done: " + path.string() + " cannot be read: Invalid argument\n" : "");
        const std::vector<Value> rows = home.rows(hook);
        if (c.is_config) {
          EXPECT_EQ(call.run.out, "");
          EXPECT_TRUE(rows.empty());
          continue;
        }
        // The answer as in order: not cut off, nothing but the truth of the call.
        EXPECT_EQ(call.run.out, want_out[i]);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(base::json::dump(steady(rows[0])), base::json::dump(want_rows[i]));
      }
    }
  }
}

TEST(HookReads, APlainCommandWithAFifoForSettingsEndsWithItsError) {
  Home home;
  const fs::path claude = home.box.home() / support::READ_BEFORE_WATCHDOG[0].below_home;
  support::put_in_place(claude, Stand::fifo);
  const RunOutput run = home.box.run_core({"where"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "talvonix: not done: " + claude.string() + " cannot be read: Invalid argument\n");
  EXPECT_TRUE(run.out.starts_with("project: none - ")) << run.out;
}

}  // namespace
