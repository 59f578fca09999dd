// The word-match hint of one question.
#include "maps/trigrams/trigram_hook.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "platform/faults.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "trigram_sources.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

class TrigramHook : public TrigramSources {};

// Lines the assistant has taken stay the answer: a database held by another connection when
// the shown groups are recorded, and a background start that fails on the way out, change
// nothing but the diagnostics. Before delivery, the failed start reaches the caller.
TEST_F(TrigramHook, DeliveredLinesSurviveFailuresAfterDelivery) {
  core::config::_forget_command();
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"deploy script runner\"}/*FACT-MAP-DATA-END*/");
  {
    core::store::sqlite::Connection con = connect(db_path(cfg));
    refresh(con, sources(cfg));
  }
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"guide\"}/*ATLAS-DATA-END*/");  // pending now
  cfg.path = (folder.path() / "config.json").string();
  write(*cfg.path, "{}");
  // The spawn lock cannot be opened: every start of the background refresh fails.
  fs::create_directories(cfg.data_dir + "/cache/map-words.spawn.lock");
  const Value event = base::json::parse(R"({"prompt": "the deploy script runner"})");
  core::store::sqlite::Connection other;
  const Say take_and_hold = [&](const std::vector<std::string>&) {
    other = core::store::sqlite::Connection::open(db_path(cfg), 0);
    other.execute("BEGIN EXCLUSIVE");
    return true;
  };
  const HookAnswer answer = hook(cfg, event, {.assistant = "claude", .sid = "s1", .budget = 10, .say = take_and_hold});
  ASSERT_EQ(answer.lines.size(), 3u);
  EXPECT_EQ(answer.lines[0], "🗺 Talvonix · Word matches: 1 card, deduplicated. A match may not be useful.");
  EXPECT_EQ(answer.lines[2], "Search incomplete; see recall why for pending or unavailable sources.");
  EXPECT_EQ(base::json::dump(answer.diag),
            R"({"state": "shown", "pending": ["demo-atlas"], "unavailable": ["demo-plan"], )"
            R"("reads": {"new": 0, "partial": false}, "repeat_tracking": "busy", "groups": 1, "cards": 1})");
  other.rollback();
  other.close();
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(con.query("SELECT session FROM seen").size(), 0u);
  EXPECT_EQ(con.query("SELECT id FROM tickets").size(), 1u);

  const Say refuse = [](const std::vector<std::string>&) { return false; };
  EXPECT_THROW((void)hook(cfg, event, {.assistant = "claude", .sid = "s1", .budget = 10, .say = refuse}),
               platform::OsError);
  // Recorded normally, the shown group has its row under the chat's key.
  fs::remove(cfg.data_dir + "/cache/map-words.spawn.lock");
  fs::remove(atlas_file);
  cfg.map_sources.clear();
  // An expiry run just done: with none due the hint starts no background refresh, which
  // here would be this test program started again with words it does not know.
  write(cfg.data_dir + "/cache/map-words.expiry", "");
  const HookAnswer shown = hook(cfg, event, {.assistant = "claude", .sid = "s1", .budget = 10});
  EXPECT_EQ(shown.diag.find("state")->as_string(), "shown");
  const auto seen = con.query("SELECT session, signature FROM seen");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<std::string>(seen[0][0]), digest(base::json::parse(R"(["claude", "s1"])")));
}

// On a disk busy with other writes one sync takes a quarter of a second or more, the whole
// share of a hook's word matches. Every row a hook writes into the index can be made again, so
// no step of it syncs: not the view sync, the ticket or the shown groups, not the close of the
// last connection (the background refresh copies the log into the file), and not a hook's
// share of the refresh. What they committed is there for the next reader all the same.
TEST_F(TrigramHook, NoStepOfAHookWaitsOnTheDisk) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "SQLite's syncs pass the call table only with fault points";
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"deploy script runner\"}/*FACT-MAP-DATA-END*/");
  {
    core::store::sqlite::Connection con = connect(db_path(cfg));
    refresh(con, sources(cfg));
  }
  // An expiry run just done: with none due the hint starts no background refresh.
  write(cfg.data_dir + "/cache/map-words.expiry", "");
  const Value event = base::json::parse(R"({"prompt": "the deploy script runner"})");
  support::FailingCall<platform::sys::fdatasync> syncs(0, 0);
  for (const std::string sid : {"s1", "s2"}) {
    SCOPED_TRACE(sid);
    const HookAnswer answer = hook(cfg, event, {.assistant = "claude", .sid = sid, .budget = 10});
    EXPECT_EQ(answer.diag.find("state")->as_string(), "shown") << base::json::dump(answer.diag);
  }
  write(maps_file,
        "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"deploy script runner\", \"children\": "
        "[{\"id\": \"F2\", \"name\": \"harbor signal beacon\"}]}/*FACT-MAP-DATA-END*/");
  EXPECT_EQ(refresh_until(cfg, core::hook::monotonic_seconds() + 10, 0.02), Refreshed::in_step);
  EXPECT_EQ(syncs.calls(), 0);

  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(column(con, "SELECT session FROM seen").size(), 2u);
  EXPECT_FALSE(column(con, "SELECT id FROM tickets").empty());
  EXPECT_EQ(column(con, "SELECT id FROM cards ORDER BY id"),
            (std::vector<std::string>{"demo-fact:F1", "demo-fact:F2"}));
}

}  // namespace
}  // namespace maps::trigrams
