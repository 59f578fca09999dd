// The hint's answer to one question, end to end over real files: fixture journals of earlier
// chats indexed into a real talks.db by the indexer, the current chat's journal, the chat's
// hint state file and the hint log, with the pipeline driven as the hook entry drives it.
#include "core/hint/answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hook/hint_log.hpp"
#include "core/recall/why.hpp"
#include "core/search/index.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/clock.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/sys.hpp"
#include "support/beside_reference.hpp"
#include "support/chat_journals.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using core::hint::Answer;
using core::hint::AnswerCall;
using core::hook::LogRow;
using Lines = std::vector<std::string>;

std::string claude_line(const std::string& role, const std::string& session, const std::string& ts,
                        const std::string& text) {
  return role == "user" ? journal_lines::claude_user(session, "/w/shop", text, ts)
                        : journal_lines::claude_reply(session, "/w/shop", text, ts);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The row as logged, without the two members that change from run to run.
std::string steady(Value row) {
  row.as_object().erase("ts");
  row.as_object().erase("ms");
  if (Value* words = row.find("words"); words && words->is_object()) words->as_object().erase("ms");
  return base::json::dump(row);
}

class Hint : public ::testing::Test {
 protected:
  Hint() {
    fs::create_directories(m_archive);
    fs::create_directories(m_data);
    m_cfg.data_dir = m_data.string();
    m_cfg.language = "en";
    // Two earlier chats of the project: a breakage and its fix.
    platform_test::write_text(m_archive / "0a1b2c3d-old1.jsonl",
                              claude_line("user", "old-1", "2026-01-10T09:00:00Z",
                                          "the billing-worker.py deploy broke on friday, the queue is stuck") +
                                  claude_line("assistant", "old-1", "2026-01-10T09:01:00Z",
                                              "I fixed billing-worker.py: the deploy works again after the rollback."));
    platform_test::write_text(
        m_archive / "9f8e7d6c-old2.jsonl",
        claude_line("user", "old-2", "2026-01-12T10:00:00Z", "billing-worker.py broke again with a timeout error") +
            claude_line("assistant", "old-2", "2026-01-12T10:05:00Z", "Looking into it."));
    index();
    write_current({});
  }

  void index() { core::search::refresh_cache(std::vector<std::string>{m_archive.string()}, m_cache.string()); }

  // The current chat's journal: `turns` of (role, text), after one question and reply.
  void write_current(const std::vector<std::pair<std::string, std::string>>& turns) {
    std::string text = claude_line("user", "cur-1", "2026-02-01T08:00:00Z", "let us look at the shop") +
                       claude_line("assistant", "cur-1", "2026-02-01T08:00:05Z", "Sure, what shall we check?");
    int second = 10;
    for (const auto& [role, said] : turns) {
      text += claude_line(role, "cur-1", "2026-02-01T08:00:" + std::to_string(second++) + "Z", said);
    }
    platform_test::write_text(m_current, text);
  }

  Value event(const std::string& prompt) const {
    Value e = Value::object();
    e.set("session_id", "cur-1");
    e.set("transcript_path", m_current.string());
    e.set("cwd", m_temp.path().string());
    e.set("prompt", prompt);
    return e;
  }

  // One hint call as the hook makes it: lines handed through `say`, indexing not really
  // started, the row written to the hint log.
  Answer ask(const Value& e, AnswerCall call = {}) {
    if (!call.cfg) call.cfg = m_cfg;
    if (!call.assistant) call.assistant = "claude";
    if (!call.say) {
      call.say = [this](const Lines& lines) {
        m_said.insert(m_said.end(), lines.begin(), lines.end());
        return true;
      };
    }
    if (!call.spawn) call.spawn = [](const core::config::Config&) { return "recent"; };
    if (!call.budget) call.budget = 30.0;  // sanitizer builds are slow; the deadline has a test
    Answer a = core::hint::answer(e, call);
    Value logged = a.row;
    if (m_ms) logged.set("ms", *m_ms);
    core::hook::write_log(&m_cfg, logged);
    return a;
  }

  std::string state_file() const { return read_file(m_data / "recall" / "state" / "claude-cur-1.json"); }

  platform_test::TempFolder m_temp;
  fs::path m_archive = m_temp / "archive";
  fs::path m_data = m_temp / "data";
  fs::path m_cache = m_data / "cache" / "talks.db";
  fs::path m_current = m_temp / "current.jsonl";
  core::config::Config m_cfg;
  Lines m_said;
  std::optional<int> m_ms;  // the duration logged in place of the measured one
};

TEST_F(Hint, SpeaksOnceThenTheRepeatIsNothingNew) {
  const Answer first = ask(event("what happened with billing-worker.py?"));
  const Lines expected = {
      "🧠 Talvonix · Conversation archive (look if needed):",
      "   \"billing-worker.py\" - 2026-01-10..2026-01-12 · word-based search categories: "
      "deploy 2, breakage 2, fix 1, rollback 1",
      "   open a category: python3 -m talvonix recall list \"billing-worker.py\" deploy",
      "   search the archive: python3 -m talvonix find \"billing-worker.py\"",
  };
  EXPECT_EQ(first.lines, expected);
  EXPECT_EQ(m_said, expected);
  EXPECT_EQ(steady(first.row), R"({"v": "23", "assistant": "claude", "session": "cur-1", "result": "spoke", )"
                               R"("reason": null, "index": "ok", "journal": "claude", "indexing": "recent", )"
                               R"("partial": false, "asked": ["status"], "terms": {"prompt": ["billing-worker.py"], )"
                               R"("reply": []}, "found": 3, "narrow": 1, "shown": [{"words": ["billing-worker.py"], )"
                               R"("records": 3, "chats": 2, "events": {"deploy": 2, "breakage": 2, "fix": 1, )"
                               R"("rollback": 1}, "days": ["2026-01-10", "2026-01-12"]}], "map": null})");
  const Value state = base::json::parse(state_file());
  EXPECT_EQ(*state.string_at("compact"), "");
  EXPECT_EQ(state.array_at("covered")->size(), 3u);  // the three records, in any order
  EXPECT_EQ(base::json::dump(*state.find("told")), R"({"billing-worker.py": ["status"]})");

  m_said.clear();
  const Answer again = ask(event("and billing-worker.py?"));
  EXPECT_TRUE(again.lines.empty());
  EXPECT_TRUE(m_said.empty());
  EXPECT_EQ(*again.row.string_at("reason"), "nothing-new");
  EXPECT_EQ(*again.row.string_at("result"), "silent");
}

TEST_F(Hint, AnswersInTheLanguageOfTheQuestion) {
  const Value e = event("что случилось с billing-worker.py?");
  AnswerCall call;
  call.cfg = core::hint::spoken(m_cfg, e);
  EXPECT_EQ(call.cfg->language, "ru");
  EXPECT_EQ(m_cfg.language, "en");
  const Answer a = ask(e, call);
  ASSERT_EQ(a.lines.size(), 4u) << steady(a.row);
  EXPECT_EQ(a.lines[0],
            "🧠 Talvonix · Архив разговоров (смотреть — по необходимости):");
  EXPECT_TRUE(a.lines[1].starts_with("   «billing-worker.py» — 10.01–12.01.2026 · разделы")) << a.lines[1];
  EXPECT_EQ(a.lines[3], "   поиск по архиву: python3 -m talvonix find \"billing-worker.py\"");
  // A question with no letters keeps the configured language.
  EXPECT_EQ(core::hint::spoken(m_cfg, event("`a1.py` 42")).language, "en");
}

TEST_F(Hint, SilenceCuesEndTheCallBeforeAnyLookup) {
  struct Case {
    std::string prompt;
    std::string reason;
  };
  const Case cases[] = {
      {"thanks a lot!", "thanks"},
      {"please review the hints", "hint-feedback"},
      {"off topic: what should we eat today", "new-subject"},
      {"<task-notification>build done</task-notification>", "put-in"},
      {"   ", "no-terms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    m_said.clear();
    const Answer a = ask(event(c.prompt));
    EXPECT_TRUE(a.lines.empty());
    EXPECT_TRUE(m_said.empty());
    EXPECT_EQ(*a.row.string_at("reason"), c.reason);
    EXPECT_TRUE(a.row.find("index")->is_null());  // the archive was never asked
  }
  EXPECT_FALSE(fs::exists(m_data / "recall" / "state"));  // no chat state was even locked
}

TEST_F(Hint, ABusyOrMissingIndexIsAReasonNotAFailure) {
  {
    core::store::sqlite::Connection writer = core::store::sqlite::Connection::open(m_cache.string());
    writer.execute("BEGIN EXCLUSIVE");
    const Answer a = ask(event("what happened with billing-worker.py?"));
    EXPECT_TRUE(a.lines.empty());
    EXPECT_EQ(*a.row.string_at("index"), "busy");
    EXPECT_EQ(*a.row.string_at("reason"), "index-busy");
    writer.execute("ROLLBACK");
  }
  fs::remove(m_cache);
  const Answer a = ask(event("what happened with billing-worker.py?"));
  EXPECT_EQ(*a.row.string_at("index"), "missing");
  EXPECT_EQ(*a.row.string_at("reason"), "no-index");
  EXPECT_TRUE(a.row.find("found")->is_null());
}

TEST_F(Hint, AStalledStepEndsAtTheDeadlineWithNothingHalfWritten) {
  // Another hint call of the same chat holds its state lock for longer than the budget.
  fs::create_directories(m_data / "recall" / "state");
  const fs::path state = m_data / "recall" / "state" / "claude-cur-1.json";
  platform_test::write_text(state, R"({"compact": "", "covered": ["x-1"], "told": {}})");
  const platform::UniqueFd held = platform::open_lock_file(state.string() + ".lock");
  ASSERT_TRUE(platform::try_lock(held.get()));

  AnswerCall call;
  call.budget = 0.3;
  Answer a;
  const auto stalled = [&] {
    m_said.clear();
    const auto began = std::chrono::steady_clock::now();
    a = ask(event("what happened with billing-worker.py?"), call);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(took, 0.3);
    return took;
  };
  // A busy machine may wake the waiting step late once; a step that outwaits its budget does
  // so at every call, and each call finds the chat as it was.
  const auto nothing = [] { return 0.0; };
  EXPECT_LT(support::excess_beside_reference(nothing, stalled, 0.3 + 0.1), 0.3 + 0.1);
  EXPECT_TRUE(a.lines.empty());
  EXPECT_TRUE(m_said.empty());
  EXPECT_EQ(*a.row.string_at("reason"), "out-of-time");
  EXPECT_EQ(a.row.bool_at("partial"), true);
  EXPECT_EQ(a.row.array_at("shown")->size(), 0u);
  EXPECT_EQ(*a.row.string_at("indexing"), "recent");  // indexing is started all the same
  EXPECT_EQ(read_file(state), R"({"compact": "", "covered": ["x-1"], "told": {}})");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"claude-cur-1.json", "claude-cur-1.json.lock"}));
}

TEST_F(Hint, NobodyReadingLeavesTheChatStateUntouched) {
  AnswerCall call;
  call.say = [](const Lines&) { return false; };
  const Answer a = ask(event("what happened with billing-worker.py?"), call);
  EXPECT_TRUE(a.lines.empty());
  EXPECT_EQ(*a.row.string_at("reason"), "no-reader");
  EXPECT_EQ(*a.row.string_at("result"), "silent");
  EXPECT_EQ(a.row.array_at("shown")->size(), 0u);
  EXPECT_FALSE(fs::exists(m_data / "recall" / "state" / "claude-cur-1.json"));
  // So the next question, read this time, is still told.
  m_said.clear();
  EXPECT_EQ(ask(event("what happened with billing-worker.py?")).lines.size(), 4u);
}

TEST_F(Hint, FailuresBecomeTheRowsReason) {
  struct Case {
    std::optional<std::string> assistant;
    Value event;
    std::string error;
  };
  const Case cases[] = {
      {"gemini", event("what about billing-worker.py?"), "unknown-assistant"},
      {"claude", Value(base::json::Array{1, 2}), "not-an-event"},
  };
  for (const Case& c : cases) {
    AnswerCall call;
    call.assistant = c.assistant;
    const Answer a = ask(c.event, call);
    EXPECT_TRUE(a.lines.empty());
    EXPECT_EQ(*a.row.string_at("reason"), "error");
    EXPECT_EQ(*a.row.string_at("error"), c.error);
    EXPECT_EQ(*a.row.string_at("indexing"), "recent");
    EXPECT_FALSE(a.row.find("stage"));
  }
  // A configuration that cannot be loaded: its kind only, and no indexing without it.
  const fs::path broken = m_temp / "config.json";
  platform_test::write_text(broken, "{not json");
  const Answer a = [&] {
    support::EnvVar config("TALVONIX_CONFIG");
    config.set(broken.string());
    return core::hint::answer(event("what about billing-worker.py?"), {});
  }();
  EXPECT_EQ(*a.row.string_at("error"), "ConfigError");
  EXPECT_TRUE(a.row.find("indexing")->is_null());
  // The switch in the configuration.
  AnswerCall off;
  off.cfg = m_cfg;
  off.cfg->recall = false;
  const Answer quiet = ask(event("what about billing-worker.py?"), off);
  EXPECT_EQ(*quiet.row.string_at("reason"), "off");
  EXPECT_TRUE(quiet.row.find("indexing")->is_null());
}

// The map component, when a module brings it, reaches the answer only through the facade: its
// word-match lines, map lines, receipts and echo test show in the answer, the log row and the
// chat's state without any change to the hint.
namespace fake {

bool g_echoed = false;  // what the echo test answered for the reply name

core::hook::hint_features::Provider provider() {
  using namespace core::hook::hint_features;
  Provider p{
      [](const Value&, const core::config::Config&) -> std::optional<std::string> { return {}; },
      [](const StartContextArgs&) { return StartContext{}; },
      [](const WordHintArgs& args) {
        const Lines lines = {"word line"};
        if (args.say) (*args.say)(lines);
        return WordHint{lines, base::json::parse(R"({"state": "matched"})")};
      },
  };
  p.map_tools = [](const std::vector<Value>&) { return std::set<std::string>{}; };
  p.atlas_terms = [](std::string_view, const Lines&, const Lines&, const std::set<std::string>&) {
    return Lines{"Checkout"};
  };
  p.record_names = [](const std::vector<core::config::Project>&, const std::vector<Value>&, const core::hook::Clock&,
                      double) { return Lines{"Checkout"}; };
  p.lookup_all = [](const LookupArgs& args) {
    g_echoed = args.echoed && args.echoed({"checkout-flow.ts"}, Value::object());
    Lookup found;
    found.lines = {"map: " + args.shown("F3 Checkout flow")};
    found.receipts = {{"checkout", {"F3"}}};
    found.sources =
        base::json::parse(R"({"fact": {"state": "ok", "shown": ["shop:F3"]}, "plan": {"state": "none", "shown": []}})");
    return found;
  };
  return p;
}

}  // namespace fake

TEST_F(Hint, AMapComponentPlugsInThroughTheFacade) {
  // The last reply names a file that an earlier hint of this chat already named.
  write_current({
      {"user", "let us look at the checkout"},
  });
  std::string journal = read_file(m_current);
  journal += R"({"type":"attachment","timestamp":"2026-02-01T08:00:20Z","sessionId":"cur-1","attachment":)"
             R"({"type":"hook_success","command":"talvonix recall --assistant claude",)"
             R"("content":"🧠 earlier: checkout-flow.ts","stdout":""}})"
             "\n" +
             claude_line("assistant", "cur-1", "2026-02-01T08:00:30Z", "The bug is in `checkout-flow.ts`.");
  platform_test::write_text(m_current, journal);

  core::hook::hint_features::install_provider(
      std::make_shared<const core::hook::hint_features::Provider>(fake::provider()));
  // The hook's late path may copy the row at any hand-over: each copy holds only what a logged
  // row may hold, never the lines themselves.
  LogRow live;
  std::vector<Value> copies;
  AnswerCall call;
  call.row = &live;
  call.say = [&](const Lines& lines) {
    m_said.insert(m_said.end(), lines.begin(), lines.end());
    copies.push_back(live.copy());
    return true;
  };
  const Answer a = ask(event("and what about it?"), call);
  core::hook::hint_features::install_provider(nullptr);

  EXPECT_EQ(a.lines, (Lines{"word line", "map: F3 Checkout flow"}));
  EXPECT_EQ(m_said, a.lines);
  ASSERT_EQ(copies.size(), 2u);
  for (const Value& copy : copies) EXPECT_EQ(base::json::dump(copy).find("line"), std::string::npos);
  EXPECT_TRUE(fake::g_echoed);
  Value row = a.row;
  EXPECT_TRUE(row.find("words")->find("ms")->is_number());
  EXPECT_EQ(steady(row),
            R"({"v": "23", "assistant": "claude", "session": "cur-1", "result": "spoke", )"
            R"("reason": null, "index": "ok", "journal": "claude", "indexing": "recent", )"
            R"("partial": false, "asked": ["status"], "terms": {"prompt": [], "reply": ["checkout-flow.ts"], )"
            R"("maps": ["Checkout"]}, "found": 0, "narrow": null, "shown": [], "map": null, )"
            R"("words": {"state": "matched"}, "maps_echo": ["checkout-flow.ts"], )"
            R"("sources": {"fact": {"state": "ok", "shown": ["shop:F3"]}, "plan": {"state": "none", )"
            R"("shown": []}}, "archive_reason": "no-hits"})");
  const Value state = base::json::parse(state_file());
  EXPECT_EQ(base::json::dump(*state.find("told")), R"({"checkout": ["F3"]})");
}

// The steps the hint can do without (the map record names, the working folder's project) fail
// without changing what is told, and the row names what failed.
TEST_F(Hint, StepsItCanDoWithoutLeaveTheirFailureInTheRow) {
  auto failing = std::make_shared<core::hook::hint_features::Provider>(fake::provider());
  failing->record_names = [](const std::vector<core::config::Project>&, const std::vector<Value>&,
                             const core::hook::Clock&, double) -> Lines { throw std::runtime_error("names"); };
  write_current({{"assistant", "The bug is in `checkout-flow.ts`."}});
  core::hook::hint_features::install_provider(failing);
  const Answer names = ask(event("and what about it?"));
  core::hook::hint_features::install_provider(nullptr);
  EXPECT_EQ(names.lines, (Lines{"word line", "map: F3 Checkout flow"}));
  EXPECT_EQ(*names.row.string_at("atlas_error"), "RuntimeError");
  EXPECT_EQ(names.row.find("terms")->find("maps"), nullptr);
  EXPECT_EQ(names.row.find("project_error"), nullptr);

  // The event names no folder and the current one cannot be told.
  Value e = event("what about billing-worker.py?");
  e.as_object().erase("cwd");
  Answer folder;
  {
    platform::sys::Override fault(platform::sys::getcwd, [](char*, size_t) -> char* {
      errno = EACCES;
      return nullptr;
    });
    folder = ask(e);
  }
  ASSERT_FALSE(folder.lines.empty());
  EXPECT_EQ(folder.lines[1].rfind("   \"billing-worker.py\"", 0), 0u) << folder.lines[1];
  EXPECT_EQ(*folder.row.string_at("project_error"), "PermissionError");
  EXPECT_EQ(*folder.row.string_at("result"), "spoke");
}

// recall why reads the log back: a spoken call, a silent one, and one the hook's late path
// logged at its hard limit while the lines were being handed over.
TEST_F(Hint, RecallWhyTellsSpokenSilentAndLateCalls) {
  m_ms = 120;
  ask(event("what happened with billing-worker.py?"));
  m_ms = 40;
  ask(event("thanks a lot!"));

  // The late path copies the row as it stands when the hard limit strikes, and from then on
  // the hand-over fails.
  LogRow row;
  Value late;
  AnswerCall call;
  call.row = &row;
  call.say = [&](const Lines&) -> bool {
    late = row.copy();
    late.set("result", "silent");
    late.set("reason", "out-of-time");
    late.set("shown", Value::array());
    late.set("partial", true);
    late.set("ms", 1300);
    throw core::hook::OutOfTime();
  };
  call.cfg = m_cfg;
  call.assistant = "codex";
  call.spawn = [](const core::config::Config&) { return "recent"; };
  call.budget = 30.0;
  const Answer a = core::hint::answer(event("what about billing-worker.py now?"), call);
  EXPECT_EQ(*a.row.string_at("reason"), "out-of-time");
  core::hook::write_log(&m_cfg, late);

  Lines lines = core::recall::why(m_cfg, 10);
  ASSERT_EQ(lines.size(), 4u);
  for (std::string& line : lines) {
    // Each line begins with the local time of its call, to the second.
    if (line.size() > 22 && line[4] == '-' && line.substr(19, 4) == " · ") line = "TS" + line.substr(19);
  }
  EXPECT_EQ(lines, (Lines{
                       "TS · claude · told: \"billing-worker.py\" - 2026-01-10..2026-01-12 · word-based "
                       "search categories: deploy 2, breakage 2, fix 1, rollback 1 · lookup — from question: "
                       "billing-worker.py · asked: the latest · 120 ms",
                       "TS · claude · silent: the message only thanks and asks nothing: the names of the "
                       "last reply are not looked up · 40 ms",
                       "TS · codex · silent: ran out of time - nothing is said after a look that is not "
                       "whole (while handing the hint over) · words: billing-worker.py · asked: the latest "
                       "· 1300 ms",
                       "of the last 3: told 1, silent 2 (out-of-time 1, thanks 1) · 120 ms as a rule, "
                       "1300 ms at most",
                   }));
}

}  // namespace
