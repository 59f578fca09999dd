// Many hook calls at once against one data folder, as when several chats of both assistants
// start and get their prompts together: recall and start hooks of Claude Code and Codex, some
// of them for the same chat, all while `index` rebuilds the stale talks.db they read and both
// hook logs pass their rotation size. Every call ends with exit 0 within its hard limit plus a
// margin for a loaded machine, says nothing on its standard error, and leaves exactly one whole
// JSON row in its log; the rebuild succeeds and leaves a current index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "core/hook/hint_log.hpp"
#include "support/chat_journals.hpp"
#include "support/project_config.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;
using namespace journal_lines;

constexpr int HOOK_CALLS = 50;
// The watchdogs end a hint at 1.3 s and a start thread at 2.5 s after the process began its
// work; process start under the sanitizers, with fifty of them and an indexer on a machine
// that runs other tests too, comes on top.
constexpr std::int64_t RECALL_HARD_MS = 1'300;
constexpr std::int64_t START_HARD_MS = 2'500;
constexpr std::int64_t MARGIN_MS = 8'000;
// Enough journals that the rebuild is still at work while the hooks read the old index, and
// few enough that on a fast build its swap may fall among them.
constexpr int FILLER_JOURNALS = 40;
constexpr int FILLER_TURNS = 40;

struct Call {
  std::string hook;       // "recall" or "start"
  std::string assistant;  // "claude" or "codex"
  std::string event;
};

std::string recall_event(const std::string& session) {
  Value e = Value::object();
  e.set("session_id", session);
  e.set("prompt", "what happened with billing-worker.py in the cart?");
  return base::json::dump(e);
}

std::string start_event(const std::string& session, const std::string& source, const fs::path& cwd) {
  Value e = Value::object();
  e.set("session_id", session);
  e.set("transcript_path", Value());
  e.set("cwd", cwd.string());
  e.set("hook_event_name", "SessionStart");
  e.set("source", source);
  return base::json::dump(e);
}

// A row as the hooks write it, for filling a log up to its rotation size.
std::string earlier_row(int n) {
  return R"({"ts": "2026-01-01T00:00:00", "assistant": "claude", "session": "earlier", "result": "silent", )"
         R"("reason": "nothing-new", "n": )" +
         std::to_string(n) + ", \"ms\": 1}\n";
}

// A home with a project "shop" (a Claude Code chat about billing-worker.py in its folder "api"),
// a Codex chat about it elsewhere, and many older chats of a folder of no project; indexed by
// the program, then marked as written by an older reader so the next `index` rebuilds it. Both
// hook logs hold just over their rotation size of earlier rows.
struct Crowd {
  Sandbox box;
  int earlier_rows = 0;

  Crowd() {
    fs::create_directories(shop() / "api");
    box.write(data() / "config.json", support::one_project_config("shop", "Shop", shop()));

    const std::string api = (shop() / "api").string();
    box.write(
        box.home() / ".claude/projects/-w-shop-api/old-1.jsonl",
        claude_user("old-1", api, "the billing-worker.py deploy broke, the cart is stuck", "2026-01-10T09:00:00Z") +
            claude_edit("old-1", api, api + "/billing-worker.py", "t1") +
            claude_reply("old-1", api, "I fixed billing-worker.py after the rollback.", "2026-01-10T09:02:00Z"));
    box.write(box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-c-away.jsonl",
              codex_meta("c-away", "/w/away") +
                  codex_user("billing-worker.py broke again with a timeout error", "2026-01-12T10:00:01Z") +
                  codex_reply("The timeout in billing-worker.py is raised.", "2026-01-12T10:00:02Z"));
    for (int j = 0; j < FILLER_JOURNALS; ++j) {
      const std::string session = "attic-" + std::to_string(j);
      std::string lines;
      for (int t = 0; t < FILLER_TURNS; ++t) {
        const std::string n = std::to_string(t);
        lines += claude_user(session, "/w/attic", "sort the shelf " + n + " of the attic by colour",
                             "2025-06-01T10:00:00Z") +
                 claude_reply(session, "/w/attic", "Shelf " + n + " is sorted by colour now.", "2025-06-01T10:00:01Z");
      }
      box.write(box.home() / (".claude/projects/-w-attic/" + session + ".jsonl"), lines);
    }
    const RunOutput indexed = box.run_core({"index"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    make_index_stale();

    for (const std::string folder : {"recall", "start"}) {
      std::string rows;
      int n = 0;
      while (rows.size() <= core::hook::LOG_LIMIT) rows += earlier_row(n++);
      box.write(data() / folder / "log.jsonl", rows);
      earlier_rows = n;
    }
    // The hooks start no indexer of their own while the stamp is fresh: the only writer of the
    // index is the test's own run, and none outlives the test.
    box.write(data() / "recall/index.stamp", "");
  }

  fs::path data() const { return box.home() / ".talvonix"; }
  fs::path shop() const { return box.cwd() / "shop"; }

  void make_index_stale() const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data() / "cache/talks.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE meta SET value = '2020-01-01.1' WHERE key = 'reader_version'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
};

// The lines of a log and of its previous generation, checked to be whole JSON objects.
std::vector<Value> log_rows(const Sandbox& box, const fs::path& folder) {
  std::vector<Value> rows;
  for (const char* name : {"log.1.jsonl", "log.jsonl"}) {
    const fs::path path = folder / name;
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path.string());
    const std::string text = box.read(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut off";
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      Value row;
      try {
        row = base::json::parse(line);
      } catch (const base::json::Error&) {
        ADD_FAILURE() << "not a JSON line: " << line;
        continue;
      }
      EXPECT_TRUE(row.is_object()) << line;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

TEST(HooksStress, FiftyHooksAtOnceDuringARebuildEachEndInTimeWithOneRow) {
  Crowd crowd;
  Sandbox& box = crowd.box;
  // Far beyond any deadline: a call still running then has hung.
  box.set_time_limit_ms(60'000);

  // Every fifth call is for the same chat, so hints and start threads of both assistants meet
  // at that chat's state lock; the others each have a chat of their own.
  std::vector<Call> calls;
  for (int i = 0; i < HOOK_CALLS; ++i) {
    const std::string session = i % 5 == 0 ? "shared-chat" : "chat-" + std::to_string(i);
    const std::string assistant = i % 2 == 0 ? "claude" : "codex";
    if (i % 4 < 2) {
      calls.push_back({"recall", assistant, recall_event(session)});
    } else {
      calls.push_back({"start", assistant, start_event(session, i % 8 < 4 ? "startup" : "clear", crowd.shop())});
    }
  }

  std::vector<RunOutput> results(calls.size());
  std::vector<std::int64_t> took_ms(calls.size());
  RunOutput indexed;
  std::latch ready(static_cast<std::ptrdiff_t>(calls.size()) + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    ready.arrive_and_wait();
    indexed = box.run_core({"index", "--json"});
  });
  for (std::size_t i = 0; i < calls.size(); ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      const auto began = std::chrono::steady_clock::now();
      results[i] = box.run_core({calls[i].hook, "--assistant", calls[i].assistant}, calls[i].event);
      took_ms[i] =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    });
  }
  for (auto& t : threads) t.join();

  std::map<std::string, std::map<std::string, int>> made;  // hook -> assistant -> calls
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(c.hook + " --assistant " + c.assistant + " " + c.event);
    ++made[c.hook][c.assistant];
    EXPECT_EQ(results[i].exit_code, 0);
    EXPECT_EQ(results[i].err, "");
    EXPECT_LE(took_ms[i], (c.hook == "recall" ? RECALL_HARD_MS : START_HARD_MS) + MARGIN_MS);
  }

  EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
  EXPECT_EQ(indexed.err, "");
  const Value rebuilt = base::json::parse(indexed.out);
  EXPECT_EQ(rebuilt.bool_at("rebuilt"), true) << indexed.out;
  // The rebuilt index is current: one more run has nothing to read again.
  const RunOutput again = box.run_core({"index", "--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const Value second = base::json::parse(again.out);
  EXPECT_EQ(second.find("rebuilt"), nullptr) << again.out;
  EXPECT_EQ(second.int_at("reparsed"), 0) << again.out;

  for (const std::string hook : {"recall", "start"}) {
    SCOPED_TRACE(hook + " log");
    const std::vector<Value> rows = log_rows(box, crowd.data() / hook);
    int earlier = 0;
    std::map<std::string, int> logged;  // assistant -> rows of this run
    for (const Value& row : rows) {
      if (!row.is_object()) continue;
      const std::string* session = row.string_at("session");
      if (session != nullptr && *session == "earlier") {
        ++earlier;
        continue;
      }
      const std::string* assistant = row.string_at("assistant");
      ++logged[assistant != nullptr ? *assistant : "(none)"];
      EXPECT_NE(row.string_at("result"), nullptr) << base::json::dump(row);
    }
    EXPECT_EQ(earlier, crowd.earlier_rows) << "earlier rows lost at the rotation";
    EXPECT_EQ(logged, made[hook]);
    EXPECT_TRUE(fs::exists(crowd.data() / hook / "log.1.jsonl")) << "the log was not rotated";
  }
}

}  // namespace
