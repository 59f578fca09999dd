// The hint and the start thread with the map component behind the facade, run through the
// test-only maps_probe (no command of the program reaches the component yet) over a sandbox with
// a project, its maps file and chat journals of both assistants: map records named by the
// question and by the assistant's last reply, the line that asks to write into the maps in
// English and Russian, the start thread's Fact Map and Plan Map lines with their rows, and the
// offer for a folder in no project. And the free path of talvonix-vuziru, which shows none of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;
const fs::path DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests" / "e2e" / "data";

// The last row of a hook's log in the data folder.
Value last_row(const Sandbox& box, const std::string& folder) {
  const std::string text = box.read(box.root() / "data" / folder / "log.jsonl");
  const auto lines = base::text::splitlines(text);
  return lines.empty() ? Value() : base::json::parse(lines.back());
}

class MapHooks : public ::testing::Test {
 protected:
  Sandbox box;
  fs::path project;

  void SetUp() override {
    project = box.root() / "proj";
    box.write("proj/.git/HEAD", "ref: refs/heads/main\n");
    box.write("data/projects/web/maps.html", box.read(DATA / "map_hooks.html"));
    configure("en");
  }
  void configure(const std::string& language) {
    Value p = Value::object();
    p.set("id", "web");
    p.set("root", project.string());
    Value cfg = Value::object();
    cfg.set("version", 1);
    cfg.set("language", language);
    cfg.set("data_dir", (box.root() / "data").string());
    cfg.set("projects", base::json::Array{p});
    box.write("config.json", base::json::dump(cfg));
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  }
  std::string event(const std::string& session, const std::string& prompt, const fs::path& cwd,
                    const std::string& transcript = {}) const {
    Value e = Value::object();
    e.set("hook_event_name", "UserPromptSubmit");
    e.set("session_id", session);
    e.set("prompt", prompt);
    e.set("cwd", cwd.string());
    if (!transcript.empty()) e.set("transcript_path", transcript);
    return base::json::dump(e);
  }
  std::string start_event(const std::string& session, const fs::path& cwd,
                          const std::string& source = "startup") const {
    Value e = Value::object();
    e.set("hook_event_name", "SessionStart");
    e.set("session_id", session);
    e.set("source", source);
    e.set("cwd", cwd.string());
    return base::json::dump(e);
  }
};

// The question names deploy.sh; the reply before it named billing_gateway, which the hint
// looks up beside the question's own term. Both assistants' journals give the reply.
TEST_F(MapHooks, HintShowsMapRecordsOfTheQuestionAndOfTheLastReply) {
  const std::string cwd = project.string();
  const fs::path claude = box.write(".claude/projects/-proj/c1.jsonl",
                                    journal_lines::claude_user("c1", cwd, "what handles retries") +
                                        journal_lines::claude_reply("c1", cwd, "The billing_gateway handles retries"));
  const std::string codex_id = "019bf4a2-7c1e-7a33-9d2b-1f0e5c6a7b8c";
  const fs::path codex =
      box.write(".codex/sessions/2026/01/25/rollout-2026-01-25T10-32-00-" + codex_id + ".jsonl",
                journal_lines::codex_meta(codex_id, cwd) + journal_lines::codex_user("what handles retries") +
                    journal_lines::codex_reply("The billing_gateway handles retries"));
  struct Case {
    std::string assistant, session;
    fs::path journal;
  };
  const Case cases[] = {{"claude", "c1", claude}, {"codex", codex_id, codex}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assistant);
    const auto r = box.run_program(PROBE, {"hint", "--assistant", c.assistant},
                                   event(c.session, "how do we run deploy.sh today", project, c.journal.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "🧠 Talvonix · Fact Map · facts · web (the command talvonix here: " + PROBE +
                         "):\n"
                         "   web:F1 \"deploy script deploy.sh\" · status: ? · talvonix fact get F1 --project web\n"
                         "   web:F2 \"billing_gateway settings\" · status: ? · talvonix fact get F2 --project web\n");
    const Value row = last_row(box, "recall");
    EXPECT_EQ(base::json::dump(*row.find("terms")),
              R"({"prompt": ["deploy.sh"], "reply": [], "maps": ["billing_gateway"]})");
    EXPECT_EQ(base::json::dump(*row.find("sources")->find("fact")->find("shown")), R"(["web:F1", "web:F2"])");
  }
}

// A decision or a request to write gets the line that asks for it first, before the hint's own
// answer, with the project and the program's own command; a question without either gets none.
TEST_F(MapHooks, WriteRequestLineInEnglishAndRussian) {
  struct Case {
    std::string language, prompt, first_line;
  };
  const std::string note = " (the command talvonix here: " + PROBE + "):";
  const Case cases[] = {
      {"en", "We decided to drop the old cache for good",
       "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it changes the next "
       "choice, write it into the maps now, not at the review: what was decided, why, what instead - the rule "
       "DECISIONS: talvonix plan manifest --project web. No decision or already written - skip this. Map projects: "
       "web. Choose destinations by topic, not by cwd." +
           note},
      {"en", "please save this in the fact map",
       "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by the rules of "
       "talvonix fact manifest --project web · talvonix plan manifest --project web (find the existing node first, "
       "--project), decisions by the rule DECISIONS (what, why, what instead), after the edit get -> check. If it is "
       "no request for now - skip this. Map projects: web. Choose destinations by topic, not by cwd." +
           note},
      {"ru", "Мы решили отказаться от старого кеша",
       "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если оно изменит "
       "следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, почему, что вместо — правило "
       "РЕШЕНИЯ: talvonix plan manifest --project web. Не решение или уже записано — пропусти. Проекты карт: web. "
       "Назначение выбирай по смыслу разговора, не по папке. (команда talvonix здесь: " +
           PROBE + "):"},
      {"ru", "запиши это в карту",
       "Talvonix · похоже, человек просит записать в карты (Fact Map / Plan Map) сейчас: сделай это по правилам "
       "talvonix fact manifest --project web · talvonix plan manifest --project web (сначала найди существующий "
       "узел, --project), решения — по правилу РЕШЕНИЯ (что, почему, что вместо), после правки get → check. Если это "
       "не просьба сейчас — пропусти. Проекты карт: web. Назначение выбирай по смыслу разговора, не по папке. "
       "(команда talvonix здесь: " +
           PROBE + "):"},
      {"en", "We have not decided about the cache yet?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    configure(c.language);
    const auto r = box.run_program(PROBE, {"hint", "--assistant", "claude"}, event("w1", c.prompt, project));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto lines = base::text::splitlines(r.out);
    if (c.first_line.empty()) {
      EXPECT_EQ(r.out.find("Talvonix · "), std::string::npos) << r.out;
    } else {
      ASSERT_FALSE(lines.empty()) << r.err;
      EXPECT_EQ(lines.front(), c.first_line);
    }
  }
}

constexpr std::string_view FACT_LINE =
    "   🗺 Fact Map · facts · open issues 2 -> summary: talvonix fact today · search: talvonix fact find \"word\"";
constexpr std::string_view PLAN_LINE =
    "   🗺 Plan Map · plans and work · in work 5 (the freshest: \"Rework the billing pipeline so invoices…\", "
    "\"tune cache\", \"write docs\") · blocked 4: \"wait vendor\", \"legal review\", \"budget\", … · waiting for "
    "acceptance 1 · open in the journal 1 -> summary: talvonix plan today · search: talvonix plan find \"word\"";
constexpr std::string_view DECISIONS_LINE =
    "   ✍ decisions - accepted, rejected, did not work, retired: write them yourself as soon as they are said, with "
    "the reason and what instead -> the rule DECISIONS: talvonix plan manifest";

// Five in work show the three freshest (the 50-character one cut to 40, less the blank there,
// and "…"), four blocked
// the first three and ", …"; the Fact Map line comes first, the reminder last; the row keeps
// the counts and the cloud step's error.
TEST_F(MapHooks, StartThreadShowsTheMapLines) {
  const auto r = box.run_program(PROBE, {"start", "--assistant", "claude"}, start_event("s1", project));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = base::text::splitlines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("🧠 Talvonix · the maps of the project \"web\"")) << lines[0];
  EXPECT_EQ(lines[1], FACT_LINE);
  EXPECT_EQ(lines[2], PLAN_LINE);
  EXPECT_EQ(lines[3], DECISIONS_LINE);
  const Value row = last_row(box, "start");
  EXPECT_EQ(base::json::dump(*row.find("maps")), R"({"doing": 5, "blocked": 4, "claimed": 1, "open": 1})");
  EXPECT_EQ(base::json::dump(*row.find("facts")), R"({"open": 2})");
  EXPECT_EQ(base::json::dump(*row.find("cloud")), R"({"state": "error", "error": "ImportError"})");
  EXPECT_EQ(row.find("offer"), nullptr);

  configure("ru");
  const auto ru = box.run_program(PROBE, {"start", "--assistant", "codex"}, start_event("s2", project));
  EXPECT_NE(
      ru.out.find(
          "   🗺 Plan Map · планы и работы · в работе 5 (свежие: «Rework the billing pipeline so "
          "invoices…», «tune cache», «write docs») · стоит 4: «wait vendor», «legal review», «budget», "
          "… · ждут приёмки 1 · открыто в журнале 1 → сводка: talvonix plan today"),
      std::string::npos)
      << ru.out;
}

TEST_F(MapHooks, StartOffersMapsForAFolderInNoProject) {
  box.write("other/README.md", "# other\n");
  auto r = box.run_program(PROBE, {"start", "--assistant", "claude"}, start_event("s3", box.root() / "other"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "🧠 Talvonix · this folder is in no project of Talvonix (projects: web). If the person works on a "
            "project here, offer to make its maps - by their word, never on your own: talvonix init --project "
            "ID. Details: talvonix init --help (the command talvonix here: " +
                PROBE + "):\n");
  EXPECT_EQ(base::json::dump(*last_row(box, "start").find("offer")), R"("folder")");
  // Just compacted, or a folder without a project's marker: no offer.
  r = box.run_program(PROBE, {"start", "--assistant", "claude"}, start_event("s3", box.root() / "other", "compact"));
  EXPECT_EQ(r.out.find("no project of Talvonix"), std::string::npos) << r.out;
  box.write("bare/notes.txt", "x");
  r = box.run_program(PROBE, {"start", "--assistant", "claude"}, start_event("s4", box.root() / "bare"));
  EXPECT_EQ(r.out.find("no project of Talvonix"), std::string::npos) << r.out;
  EXPECT_EQ(last_row(box, "start").find("offer"), nullptr);
}

// The program itself keeps the free facade: the same questions and start give no map line and no
// request line, no review folder appears, and the start row says the maps need the paid edition.
TEST_F(MapHooks, FreePathShowsNoMapLines) {
  const auto hint = box.run({"recall", "--assistant", "claude"},
                            event("f1", "We decided to drop the old cache; how do we run deploy.sh", project));
  EXPECT_EQ(hint.exit_code, 0) << hint.err;
  EXPECT_EQ(hint.out.find("Talvonix · a decision"), std::string::npos) << hint.out;
  EXPECT_EQ(hint.out.find("Fact Map"), std::string::npos) << hint.out;
  const Value hinted = last_row(box, "recall");
  ASSERT_TRUE(hinted.is_object());
  EXPECT_EQ(hinted.find("sources"), nullptr) << base::json::dump(hinted);

  const auto start = box.run({"start", "--assistant", "claude"}, start_event("f2", project));
  EXPECT_EQ(start.exit_code, 0) << start.err;
  EXPECT_EQ(start.out.find("Plan Map"), std::string::npos) << start.out;
  EXPECT_EQ(start.out.find("Fact Map"), std::string::npos) << start.out;
  const Value row = last_row(box, "start");
  ASSERT_TRUE(row.find("maps") && row.find("facts")) << base::json::dump(row);
  EXPECT_EQ(base::json::dump(*row.find("maps")), R"("pro-required")");
  EXPECT_EQ(base::json::dump(*row.find("facts")), R"("pro-required")");
  EXPECT_FALSE(fs::exists(box.root() / "data" / "map_review"));
  EXPECT_FALSE(fs::exists(box.home() / ".talvonix" / "map_review"));
}

}  // namespace
