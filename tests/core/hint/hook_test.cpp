// The hint hook entry in this process: one call over a pipe for its event and a file for its
// output, with the hint log read back. The watchdog's end of the process is replaced by a
// stop that comes back, so that the late path can be watched.
#include "core/hint/hook.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using core::hint::_hook;
using core::hook::FdStream;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

class HintHook : public ::testing::Test {
 protected:
  HintHook() {
    fs::create_directories(m_dir / "data" / "recall");
    // A fresh index stamp: the call must not start the indexer, which here would be this
    // test program.
    platform::touch_file(m_dir / "data" / "recall" / "index.stamp");
    configure("");
  }
  void configure(const std::string& extra) {
    write_text(m_dir / "config.json",
               R"({"version": 1, "language": "en", "data_dir": ")" + (m_dir / "data").string() + "\"" + extra + "}");
  }
  platform::Environment env() const {
    return {{"HOME", m_dir.path().string()},
            {"TALVONIX_CONFIG", (m_dir / "config.json").string()},
            {"TALKS_CACHE", (m_dir / "data" / "cache" / "talks.db").string()}};
  }
  // The rows of the hint log.
  std::vector<Value> rows() const {
    std::vector<Value> found;
    const std::string text = read_text(m_dir / "data" / "recall" / "log.jsonl");
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      found.push_back(base::json::parse(text.substr(at, end - at)));
      at = end + 1;
    }
    return found;
  }

  // Runs one call with `event` on a pipe that is closed after it (unless `keep_open`); gives
  // what the call printed.
  std::string call(const std::vector<std::string>& argv, const std::string& event, bool keep_open = false,
                   const core::hook::Stop& stop = {}) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    m_writer = ends[1];
    std::thread feed([&] {
      (void)!::write(ends[1], event.data(), event.size());
      if (!keep_open) ::close(ends[1]);
    });
    const int out = ::open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FdStream stdout(out);
    _hook(argv, ends[0], stdout, env(), stop);
    feed.join();
    ::close(out);
    ::close(ends[0]);
    return read_text(m_dir / "out");
  }

  TempFolder m_dir;
  int m_writer = -1;
};

TEST_F(HintHook, WritesOneRowWithoutStageAndTheWholeCallsTime) {
  const std::string out = call({"--assistant", "claude"}, R"({"session_id": "s1", "prompt": "what about page.html?"})");
  EXPECT_EQ(out, "");
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  const Value& row = logged[0];
  EXPECT_EQ(row.as_object().key_at(0), "ts");
  EXPECT_EQ(row.as_object().key_at(1), "assistant");
  EXPECT_EQ(*row.string_at("assistant"), "claude");
  EXPECT_EQ(*row.string_at("session"), "s1");
  EXPECT_EQ(*row.string_at("result"), "silent");
  EXPECT_EQ(*row.string_at("reason"), "no-index");
  EXPECT_EQ(*row.string_at("indexing"), "recent");
  EXPECT_FALSE(row.as_object().contains("stage"));
  ASSERT_TRUE(row.int_at("ms").has_value());
  EXPECT_GE(*row.int_at("ms"), 0);
}

TEST_F(HintHook, RefusedCallsAreLoggedAsTheirReason) {
  struct Case {
    std::vector<std::string> argv;
    std::string event, extra, reason, error;
  };
  const Case cases[] = {
      {{"--assistant", "codex"}, "not json", "", "error", "not-an-event"},
      {{"--assistant", "codex"}, "", "", "error", "not-an-event"},
      {{"--assistant", "codex"}, "[1]", "", "error", "not-an-event"},
      {{"--assistant", "claude", "extra"}, R"({"prompt": "x"})", "", "error", "unknown-assistant"},
      {{"--assistant", "claude"}, R"({"prompt": "page.html"})", R"(, "recall": false)", "off", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + c.extra);
    configure(c.extra);
    fs::remove(m_dir / "data" / "recall" / "log.jsonl");
    EXPECT_EQ(call(c.argv, c.event), "");
    const auto logged = rows();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(*logged[0].string_at("reason"), c.reason);
    if (!c.error.empty()) {
      EXPECT_EQ(*logged[0].string_at("error"), c.error);
    }
  }
}

TEST_F(HintHook, RefusedConfigurationReadsTheInputAndLeavesNoRow) {
  write_text(m_dir / "config.json", R"({"version": 2})");
  // More than a pipe holds: the writer only finishes when the call reads it all.
  EXPECT_EQ(call({"--assistant", "claude"}, std::string(1 << 20, ' ')), "");
  EXPECT_FALSE(fs::exists(m_dir / "data" / "recall" / "log.jsonl"));
}

TEST_F(HintHook, WatchdogWritesTheLateRowWhenTheEventNeverEnds) {
  std::atomic<int> stops{0};
  std::atomic<int> code{-1};
  const auto stop = [&](int exit_code) {
    code = exit_code;
    ++stops;
    ::close(m_writer);  // lets the main path come out of its read, as the end of the process would
  };
  EXPECT_EQ(call({"--assistant", "claude"}, R"({"prompt": "page.html"})", true, stop), "");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(code, 0);
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  const Value& row = logged[0];
  EXPECT_EQ(*row.string_at("stage"), "event");
  EXPECT_EQ(*row.string_at("result"), "silent");
  EXPECT_EQ(*row.string_at("reason"), "out-of-time");
  EXPECT_EQ(row.bool_at("partial"), true);
  EXPECT_EQ(row.array_at("shown")->size(), 0u);
  EXPECT_TRUE(row.int_at("ms").has_value());
}

TEST_F(HintHook, WatchdogWithoutConfigurationLeavesNoRow) {
  write_text(m_dir / "config.json", R"({"version": 2})");
  int stops = 0;
  const auto stop = [&](int) {
    ++stops;
    ::close(m_writer);
  };
  EXPECT_EQ(call({"--assistant", "claude"}, "{}", true, stop), "");
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(fs::exists(m_dir / "data" / "recall" / "log.jsonl"));
}

}  // namespace
