// Files from outside met by both hooks before they answer: the assistants' settings files,
// the installation record, the update channel and the configuration, each replaced by a FIFO
// that no one writes (open(2) used to wait for a writer forever) or by a link to /dev/zero
// (read until memory ran out). Each hook call must end by its hard deadline with exit code 0
// and one true row, and a plain command must end with its error line instead of hanging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/record.hpp"
#include "support/json_lines.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

const std::string CMD = core::config::quoted(fs::canonical(TALVONIX_CORE_EXE).string());

// Whatever hangs is killed by the sandbox at this limit, far past any deadline.
constexpr std::int64_t HANG_LIMIT_MS = 15'000;
// How much later than its hard deadline a call may end.
constexpr double SLACK_S = 0.3;

struct Hook {
  std::string word;  // "recall" or "start"
  double hard_s;
  std::string log;  // below the data folder
};
const Hook HOOKS[] = {{"recall", 1.3, "recall/log.jsonl"}, {"start", 2.5, "start/log.jsonl"}};

// A home whose assistants are connected (so the refresh reads both settings files before
// every command), with a configuration and an update channel of its own.
struct Home {
  Sandbox box;
  fs::path data = box.home() / ".talvonix";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";

  Home() {
    box.set_time_limit_ms(HANG_LIMIT_MS);
    box.write(data / "config.json", R"({"version": 1})");
    box.write(data / "updates" / "account.json", R"({"mode": "off"})");
    // The hooks start no indexer while the stamp is fresh: none outlives the test.
    box.write(data / "recall" / "index.stamp", "");
    box.write(claude, "{}\n");
    box.write(codex, "{}\n");
    core::connect::connections::enable(box.home().string(), CMD, std::nullopt);
    // The first command connects both; later ones only read the files.
    (void)box.run_core({"where"});
  }

  std::vector<Value> rows(const Hook& hook) const {
    const fs::path log = data / hook.log;
    if (!fs::exists(log)) return {};
    return support::json_lines(box.read(log));
  }

  struct Call {
    RunOutput run;
    double seconds;
  };
  Call call(const Hook& hook) const {
    Value event = Value::object();
    event.set("session_id", "s-1");
    event.set("cwd", box.cwd().string());
    event.set("prompt", "where is the cart total computed");
    event.set("source", "startup");
    const auto begun = std::chrono::steady_clock::now();
    RunOutput run = box.run_core({hook.word, "--assistant", "claude"}, base::json::dump(event));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    return {std::move(run), took.count()};
  }
};

enum class Kind { fifo, zero_link };

void put(const fs::path& path, Kind kind) {
  fs::create_directories(path.parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);
  if (kind == Kind::fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    fs::create_symlink("/dev/zero", path);
  }
}

// The row without what differs from call to call.
Value steady(Value row) {
  for (const char* key : {"ts", "ms"}) row.as_object().erase(key);
  return row;
}

TEST(HookReads, AFifoOrADeviceBeforeTheAnswerNeitherHangsNorSwampsEitherHook) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  // What each hook answers and logs with every file in order.
  Home control;
  std::vector<Value> want_rows;
  std::vector<std::string> want_out;
  for (const Hook& hook : HOOKS) {
    const Home::Call c = control.call(hook);
    ASSERT_EQ(c.run.exit_code, 0) << hook.word << c.run.err;
    ASSERT_EQ(c.run.err, "") << hook.word;
    const std::vector<Value> rows = control.rows(hook);
    ASSERT_EQ(rows.size(), 1u) << hook.word;
    want_rows.push_back(steady(rows[0]));
    want_out.push_back(c.run.out);
  }

  struct Case {
    std::string name;
    fs::path Home::*path;  // null: the path below
    fs::path below_data;
    bool is_settings;  // the refresh tells it on standard error
    bool is_config;    // no configuration: the hooks stay silent and write no row
  };
  const Case cases[] = {
      {"claude settings", &Home::claude, {}, true, false},
      {"codex hooks", &Home::codex, {}, true, false},
      {"update channel", nullptr, "updates/account.json", false, false},
      {"installation record", nullptr, "install-connections.json", false, false},
      {"configuration", nullptr, "config.json", false, true},
  };
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::fifo, Kind::zero_link}) {
      SCOPED_TRACE(c.name + (kind == Kind::fifo ? " as a FIFO" : " as a link to /dev/zero"));
      Home home;
      const fs::path path = c.path != nullptr ? home.*c.path : home.data / c.below_data;
      put(path, kind);
      for (std::size_t i = 0; i < std::size(HOOKS); ++i) {
        const Hook& hook = HOOKS[i];
        SCOPED_TRACE(hook.word);
        const Home::Call call = home.call(hook);
        EXPECT_EQ(call.run.exit_code, 0);
        EXPECT_LT(call.seconds, hook.hard_s + SLACK_S);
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
  put(home.claude, Kind::fifo);
  const RunOutput run = home.box.run_core({"where"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "talvonix: not done: " + home.claude.string() + " cannot be read: Invalid argument\n");
  EXPECT_TRUE(run.out.starts_with("project: none - ")) << run.out;
}

}  // namespace
