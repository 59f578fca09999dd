// The start answer under its budget: the row's defaults, every failure as a reason, the
// result, the background indexing afterwards and the time.
#include "core/start/answer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/command_text.hpp"
#include "core/start/start_texts.hpp"
#include "support/chat_journals.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using core::hook::LogRow;
using core::start::answer;
using core::start::StartCall;
using platform_test::TempFolder;
using Lines = std::vector<std::string>;

// A valid call against a fresh temporary archive. Each test changes just the fields it is about,
// so a result that differs from the quiet default comes from that change.
class StartAnswer : public ::testing::Test {
 protected:
  StartAnswer() {
    core::config::_forget_command();
    fs::create_directories(m_dir / "claude" / "p");
    fs::create_directories(m_dir / "work");
    m_cfg.language = "en";
    m_cfg.data_dir = (m_dir / "data").string();
    m_cfg.archives = {{"claude", (m_dir / "claude").string()}};
    // The configuration is handed over once it is complete. Tests that need another one change
    // m_call.cfg, since that is what answer receives.
    m_call.cfg = m_cfg;
    m_call.env = platform::Environment{{"HOME", m_dir.path().string()}};
    m_call.assistant = "claude";
    // The clock stands still at the start time, so no time passes unless a test moves one of the
    // two; this is what makes "ms": 0 a fixed expectation.
    m_call.clock = [] { return 10.0; };
    m_call.started = 10.0;
    // Counts the calls instead of starting a process. The text it returns is what the row must
    // carry under "indexing".
    m_call.spawn = [this](const core::config::Config&) -> std::optional<std::string> {
      ++m_spawned;
      return "started";
    };
  }
  // The session "s-new" differs from the "s-1" of add_chat, so the archived chat counts as an
  // earlier one and not as the chat that is starting.
  Value event(const std::string& source) const {
    Value e = Value::object();
    e.set("source", source);
    e.set("session_id", "s-new");
    e.set("cwd", (m_dir / "work").string());
    return e;
  }
  // The chat's folder equals the cwd of event(), which is what lets a startup find it.
  void add_chat() {
    platform_test::write_text(m_dir / "claude" / "p" / "old.jsonl",
                              journal_lines::claude_user("s-1", (m_dir / "work").string(), "the ask"));
  }

  TempFolder m_dir;
  core::config::Config m_cfg;
  StartCall m_call;
  int m_spawned = 0;
};

TEST_F(StartAnswer, DefaultsStandInOrderAndStageIsGone) {
  LogRow row;
  // A stage left by the caller before the call; the finished row must not show it.
  row.set("stage", "event");
  row.set("assistant", "claude");
  // With a row of the caller's own, answer works in that row, so the returned one must equal it at
  // the end.
  m_call.row = &row;
  const auto got = answer(event("resume"), m_call);
  EXPECT_EQ(got.lines, Lines{});
  // Comparing the dump fixes the order of the keys as well as the values. Fields that a resumed
  // chat never reaches still appear with their defaults, such as null for "of" and 0 for "looked".
  EXPECT_EQ(
      base::json::dump(got.row),
      R"({"assistant": "claude", "session": "s-new", "source": "resume", "result": "silent", "reason": "resumed", )"
      R"("of": null, "chat": null, "looked": 0, "said": 0, "files": 0, "reply": false, "indexing": "started", )"
      R"("ms": 0})");
  EXPECT_EQ(got.row, row.copy());
  // A silent answer still starts the indexing.
  EXPECT_EQ(m_spawned, 1);
}

TEST_F(StartAnswer, OutcomesInTheRow) {
  struct Case {
    const char* name;
    Value event;
    std::optional<std::string> assistant;
    double started;
    bool start;
    const char* reason;
    // nullptr stands for a row with no "error" key; the loop below compares both as an empty text.
    const char* error;
    int spawned;
  };
  // With the clock at 10.0, a start at 7.0 means three seconds have already gone, which is over
  // the budget. Of these cases only the switched-off one must not start the indexing; even a
  // refused event does.
  const Case cases[] = {
      {"not an event", Value(Value::array()), "claude", 10.0, true, "error", "not-an-event", 1},
      {"unknown assistant", event("startup"), "gemini", 10.0, true, "error", "unknown-assistant", 1},
      {"switched off", event("startup"), "claude", 10.0, false, "off", nullptr, 0},
      {"started too long ago", event("startup"), "claude", 7.0, true, "out-of-time", nullptr, 1},
      {"nothing to tell", event("startup"), "claude", 10.0, true, "no-chat", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the count has to start again for each.
    m_spawned = 0;
    m_call.assistant = c.assistant;
    m_call.started = c.started;
    m_call.cfg->start = c.start;
    const auto got = answer(c.event, m_call);
    EXPECT_EQ(got.lines, Lines{});
    EXPECT_EQ(got.row.as_object().find("result")->as_string(), "silent");
    EXPECT_EQ(got.row.as_object().find("reason")->as_string(), c.reason);
    const Value* error = got.row.as_object().find("error");
    EXPECT_EQ(error ? error->as_string() : "", c.error ? c.error : "");
    EXPECT_EQ(m_spawned, c.spawned);
    // "indexing" is null exactly when nothing was spawned, and the key is there either way.
    EXPECT_EQ(got.row.as_object().find("indexing")->is_null(), c.spawned == 0);
    EXPECT_FALSE(got.row.as_object().contains("stage"));
    EXPECT_TRUE(got.row.as_object().contains("ms"));
  }
}

TEST_F(StartAnswer, ResultSaysSpokeExactlyWhenLinesCameBack) {
  add_chat();
  {
    SCOPED_TRACE("no writer");
    const auto got = answer(event("startup"), m_call);
    EXPECT_FALSE(got.lines.empty());
    EXPECT_EQ(*got.row.string_at("result"), "spoke");
    // On success the reason is present and null, not left out.
    EXPECT_TRUE(got.row.as_object().find("reason")->is_null());
  }
  {
    SCOPED_TRACE("a writer whose reader is gone");
    // A writer that returns false has delivered nothing, so the lines are dropped from the answer
    // and the row must not claim "spoke".
    m_call.say = [](const Lines&) { return false; };
    const auto got = answer(event("startup"), m_call);
    EXPECT_EQ(got.lines, Lines{});
    EXPECT_EQ(*got.row.string_at("result"), "silent");
    EXPECT_EQ(*got.row.string_at("reason"), "no-reader");
  }
  {
    SCOPED_TRACE("a writer past the hard deadline");
    // The exception comes out of the writer itself; answer has to turn it into a reason instead of
    // letting it reach the caller.
    m_call.say = [](const Lines&) -> bool { throw core::hook::OutOfTime(); };
    const auto got = answer(event("startup"), m_call);
    EXPECT_EQ(*got.row.string_at("result"), "silent");
    EXPECT_EQ(*got.row.string_at("reason"), "out-of-time");
  }
}

TEST_F(StartAnswer, JournalTooLongToNumberInTheBudgetEndsOutOfTime) {
  // A compaction of a chat whose journal holds a gigabyte before its tail (a sparse file: no
  // disk is spent). The clock moves on a hundredth of a second at each look, so the budget
  // runs out while the lines before the tail are being counted, long before the count ends.
  const fs::path journal = m_dir / "claude" / "p" / "s-new.jsonl";
  const std::string work = (m_dir / "work").string();
  platform_test::write_text(journal, journal_lines::claude_user("s-new", work, "the first ask"));
  // Growing the file fills it with zero bytes up to 1 << 30 = 1,073,741,824 bytes.
  fs::resize_file(journal, std::uintmax_t{1} << 30);
  // The leading newline ends the long run of zeros, so the last ask is a line of its own. The
  // temporary stream closes at the end of the statement, which puts the text on disk before answer
  // reads it.
  std::ofstream(journal, std::ios::binary | std::ios::app) << "\n"
                                                           << journal_lines::claude_user("s-new", work, "the last ask");
  double now = 10.0;
  // A hundred looks add up to one second, so the result depends on the number of looks and not on
  // the speed of the machine.
  m_call.clock = [&now] { return now += 0.01; };
  Value compact = event("compact");
  compact.set("transcript_path", journal.string());
  const auto got = answer(compact, m_call);
  EXPECT_EQ(got.lines, Lines{});
  EXPECT_EQ(*got.row.string_at("result"), "silent");
  EXPECT_EQ(*got.row.string_at("reason"), "out-of-time");
}

TEST_F(StartAnswer, IndexingKeepsOnlyATextAnswer) {
  using Spawn = core::hint::Spawn;
  const Spawn nothing = [](const core::config::Config&) -> std::optional<std::string> { return std::nullopt; };
  const Spawn raising = [](const core::config::Config&) -> std::optional<std::string> {
    throw std::runtime_error("no");
  };
  // A spawn that gives no text and one that throws must look the same in the row, and neither may
  // replace the reason of the answer.
  for (const Spawn& spawn : {nothing, raising}) {
    m_call.spawn = spawn;
    const auto got = answer(event("resume"), m_call);
    EXPECT_TRUE(got.row.as_object().find("indexing")->is_null());
    EXPECT_EQ(*got.row.string_at("reason"), "resumed");
  }
}

TEST_F(StartAnswer, ConfigurationThatCannotBeLoadedIsAConfigError) {
  const fs::path bad = m_dir / "config.json";
  platform_test::write_text(bad, "{not json");
  // Without a ready configuration answer has to load one, and the environment points it at the
  // broken file.
  m_call.cfg.reset();
  m_call.env = platform::Environment{{"HOME", m_dir.path().string()}, {"TALVONIX_CONFIG", bad.string()}};
  const auto got = answer(event("startup"), m_call);
  EXPECT_EQ(*got.row.string_at("error"), "ConfigError");
  EXPECT_EQ(m_spawned, 0);  // no configuration: no indexing
}

TEST(StartOffer, NoneWithoutTheMapComponent) {
  const core::config::Config cfg;
  LogRow row;
  EXPECT_EQ(core::start::_offer(*core::start::texts("en"), cfg, {}, "/w", nullptr, "startup", row), std::nullopt);
  // Besides giving no offer, the call must leave the row untouched.
  EXPECT_EQ(row.copy(), Value::object());
}

}  // namespace
