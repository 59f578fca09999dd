// The hint and start hooks under the heaviest input a person can give them: a question as long
// as an event may be, an assistant's previous reply that offers thousands of names, a secrets.txt
// of thousands of words. Each call still ends inside its hard deadline with exit 0 and one row
// that tells what it did. And secrets typed into a question stay out of everything the hint
// keeps or shows about it: its log row, the chat's state and `recall why`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/hook/limits.hpp"
#include "support/chat_journals.hpp"
#include "support/heavy_input.hpp"
#include "support/json_lines.hpp"
#include "support/project_config.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

// The watchdog ends a hint at 1.3 s after the process began its work; the margin is for the
// process start under the sanitizers.
constexpr std::int64_t RECALL_HARD_MS = 1'300;
constexpr std::int64_t START_HARD_MS = 2'500;
constexpr std::int64_t MARGIN_MS = 300;
constexpr int REPLY_NAMES = 5'000;
// A question five times the size that took the filter 386 ms (one fold per name); the
// sanitizers' build has no room for megabytes on top of the reading every hint does.
constexpr std::size_t QUESTION_BYTES = 100'000;
constexpr int LISTED_WORDS = 5'000;

struct Timed {
  RunOutput run;
  std::int64_t took_ms = 0;
};

struct Home {
  Sandbox box;
  Home() {
    box.write(data() / "config.json", R"({"version": 1, "language": "en"})");
    // No indexer of the hook's own: none outlives the test.
    box.write(data() / "recall/index.stamp", "");
  }
  fs::path data() const { return box.home() / ".talvonix"; }
  std::vector<Value> rows(const std::string& hook = "recall") const {
    return support::json_lines(box.read(data() / hook / "log.jsonl"));
  }

  Timed hook(const std::string& event, const std::string& hook = "recall") const {
    const auto began = std::chrono::steady_clock::now();
    Timed t{box.run_core({hook, "--assistant", "claude"}, event), 0};
    t.took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    return t;
  }
};

std::string hint_event(const std::string& prompt, const fs::path& transcript) {
  Value e = Value::object();
  e.set("session_id", "cur-1");
  if (!transcript.empty()) e.set("transcript_path", transcript.string());
  e.set("prompt", prompt);
  return base::json::dump(e);
}

TEST(HintLoad, ALongQuestionWithoutTermsAmongThousandsOfReplyNamesEndsInTime) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  Home h;
  const fs::path journal =
      h.box.write(h.box.home() / ".claude/projects/-w-shop/cur-1.jsonl",
                  journal_lines::claude_user("cur-1", "/w/shop", "can you look at the attic") +
                      journal_lines::claude_reply("cur-1", "/w/shop", support::naming_reply(REPLY_NAMES)));
  // Plain words without a term, and one of the reply's names far behind the head the
  // question's own terms are read from: only the whole question mentions it.
  const std::string event = hint_event(support::question_without_terms(QUESTION_BYTES), journal);
  ASSERT_LE(event.size(), core::hook::EVENT_MAX);

  const Timed t = h.hook(event);
  EXPECT_EQ(t.run.exit_code, 0);
  EXPECT_EQ(t.run.err, "");
  EXPECT_LE(t.took_ms, RECALL_HARD_MS + MARGIN_MS);
  const auto rows = h.rows();
  ASSERT_EQ(rows.size(), 1u);
  const Value& row = rows[0];
  EXPECT_NE(*row.string_at("reason"), "out-of-time") << base::json::dump(row);
  EXPECT_FALSE(row.as_object().contains("stage")) << base::json::dump(row);
  // The one name the question mentions is the only reply name looked up.
  const Value* terms = row.find("terms");
  ASSERT_TRUE(terms && terms->is_object()) << base::json::dump(row);
  EXPECT_EQ(base::json::dump(*terms->find("reply")), "[\"" + std::string(support::NAME_AT_THE_END) + "\"]")
      << base::json::dump(row);
}

// A project "shop" with an earlier Claude Code chat of many turns about its deploy, indexed.
struct Shop : Home {
  Shop() {
    fs::create_directories(root());
    box.write(data() / "config.json", support::one_project_config("shop", "Shop", root()));
  }
  fs::path root() const { return box.cwd() / "shop"; }
  void write_chat(const std::string& lines) const {
    box.write(box.home() / ".claude/projects/-w-shop/old-1.jsonl", lines);
    const RunOutput indexed = box.run_core({"index"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    box.write(data() / "recall/index.stamp", "");
  }
  std::string start_event() const {
    Value e = Value::object();
    e.set("session_id", "new-1");
    e.set("transcript_path", Value());
    e.set("cwd", root().string());
    e.set("hook_event_name", "SessionStart");
    e.set("source", "startup");
    return base::json::dump(e);
  }
};

TEST(HintLoad, ALongSecretListKeepsBothHooksInTime) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  Shop h;
  const std::string cwd = h.root().string();
  std::string chat;
  for (int t = 0; t < 200; ++t) {
    const std::string n = std::to_string(t);
    chat += journal_lines::claude_user("old-1", cwd, "the billing-worker.py deploy " + n + " broke with papaya-key-77",
                                       "2026-01-10T09:00:00Z") +
            journal_lines::claude_reply("old-1", cwd,
                                        "I fixed billing-worker.py for deploy " + n +
                                            " after the rollback; the queue drains again and papaya-key-77 is fine.",
                                        "2026-01-10T09:01:00Z");
  }
  h.write_chat(chat);
  h.box.write(h.data() / "secrets.txt", support::listed_secrets("papaya-key-77", LISTED_WORDS));

  struct Case {
    std::string hook, event, result;
    std::int64_t hard_ms;
  };
  const Case cases[] = {
      {"start", h.start_event(), "spoke", START_HARD_MS},
      {"recall", hint_event("what happened with billing-worker.py?", {}), "spoke", RECALL_HARD_MS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const Timed t = h.hook(c.event, c.hook);
    EXPECT_EQ(t.run.exit_code, 0);
    EXPECT_EQ(t.run.err, "");
    EXPECT_LE(t.took_ms, c.hard_ms + MARGIN_MS);
    EXPECT_NE(t.run.out, "");
    EXPECT_EQ(t.run.out.find("papaya-key-77"), std::string::npos) << t.run.out;
    const auto rows = h.rows(c.hook);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].string_at("result"), c.result) << base::json::dump(rows[0]);
    EXPECT_FALSE(rows[0].as_object().contains("stage")) << base::json::dump(rows[0]);
  }
}

// Each secret below is masked in its line but not as a word on its own, so a question's term
// masked alone would keep it.
TEST(HintSecrets, SecretsInAQuestionStayOutOfTheRowTheStateAndRecallWhy) {
  // It asks the hint to speak (the earlier chat must be found) before it looks for the secrets.
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  Shop h;
  const std::vector<std::string> secrets = {"zq7Lm2Xw9PqR4tY6", "Hunt3r_Kiwi_77", "gh5_Tok3n_Blu3", "papaya-key-77"};
  // An earlier chat names them bare, where no rule sees them: the hint finds them there.
  const std::string cwd = h.root().string();
  h.write_chat(
      journal_lines::claude_user("old-1", cwd,
                                 "the deploy.sh run broke; I set zq7Lm2Xw9PqR4tY6, Hunt3r_Kiwi_77, "
                                 "gh5_Tok3n_Blu3 and papaya-key-77 there",
                                 "2026-01-10T09:00:00Z") +
      journal_lines::claude_reply("old-1", cwd, "I fixed deploy.sh after the rollback.", "2026-01-10T09:01:00Z"));
  h.box.write(h.data() / "secrets.txt", "papaya-key-77\n");
  const std::string question =
      "deploy.sh broke again with OPENAI_API_KEY=zq7Lm2Xw9PqR4tY6 and password=Hunt3r_Kiwi_77, "
      "token: gh5_Tok3n_Blu3 and `papaya-key-77`";
  const Timed t = h.hook(hint_event(question, {}));
  EXPECT_EQ(t.run.exit_code, 0);
  ASSERT_EQ(h.rows().size(), 1u);
  EXPECT_EQ(*h.rows()[0].string_at("result"), "spoke") << base::json::dump(h.rows()[0]);
  const RunOutput why = h.box.run_core({"recall", "why"});
  EXPECT_EQ(why.exit_code, 0);

  std::vector<std::pair<std::string, std::string>> kept = {
      {"log row", h.box.read(h.data() / "recall/log.jsonl")},
      {"recall why", why.out},
  };
  for (const auto& entry : fs::directory_iterator(h.data() / "recall/state")) {
    kept.emplace_back(entry.path().filename().string(), h.box.read(entry.path()));
  }
  ASSERT_GE(kept.size(), 3u) << "no chat state was written";
  for (const auto& [where, text] : kept) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the " << where << ":\n" << text;
    }
  }
  // The question's one harmless term is still looked up.
  EXPECT_NE(kept[0].second.find("deploy.sh"), std::string::npos) << kept[0].second;
}

}  // namespace
