// The word-match hint run end to end through maps_probe words hook in a sandbox: an event on
// stdin, a configuration file with a project maps file and a native map, the index made by the
// probe's own `recall words refresh` (or the background child it schedules), and chat
// journals whose tool calls printed `recall words list` pages. Checks the answer's lines and
// diagnostics, the children started, and what a later question and `list` see.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/clock.hpp"
#include "support/sandbox.hpp"
#include "word_hint.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;

const std::string QUESTION =
    R"({"session_id": "chat-1", "prompt": "Please check the deploy script runner and the release bundle builder"})";
const std::string HEAD_EN = "🗺 Talvonix · Word matches: 2 cards, deduplicated. A match may not be useful.";
const std::string WARNING_EN = "Search incomplete; see recall why for pending or unavailable sources.";

class WordsHook : public ::testing::Test {
 protected:
  Sandbox box;
  fs::path data = box.root() / "data";
  fs::path log = box.root() / "starts.log";

  WordsHook() {
    box.write(
        "data/projects/web/maps.html",
        "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": ["
        "{\"id\": \"F1\", \"name\": \"deploy script runner\"}, "
        "{\"id\": \"F2\", \"name\": \"release bundle builder\", \"desc\": \"uses the deploy script runner daily\"}"
        "]}/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship it\"}/*PLAN-MAP-DATA-END*/");
    write_config("en", true, true);
  }
  void write_config(const std::string& language, bool with_project, bool with_atlas) {
    std::string text = R"({"version": 1, "language": ")" + language + R"(", "data_dir": ")" + data.string() + "\"";
    text += with_project ? R"(, "projects": [{"id": "web", "name": "Web"}])" : R"(, "projects": [])";
    if (with_atlas) {
      text += R"(, "map_sources": [{"id": "atlas", "name": "Atlas", "path": ")" + (box.root() / "atlas.html").string() +
              R"(", "format": "atlas", "command": ["/usr/bin/atlas"]}])";
    }
    box.write("config.json", text + "}");
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  }
  support::RunOutput words(std::vector<std::string> args) const {
    args.insert(args.begin(), {"recall", "words"});
    return box.run_program(PROBE, args);
  }
  // The answer of the hint as the probe prints it: {"lines", "diag"} (and "said"). The
  // background children it starts are counted in `log`.
  Value hook(const std::string& event, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"words", "hook"};
    args.insert(args.end(), options.begin(), options.end());
    box.set_env("MAPS_PROBE_LOG", log.string());
    Value answer = word_hint::ask(box, args, event);
    box.unset_env("MAPS_PROBE_LOG");
    return answer;
  }
  std::size_t children() const {
    const std::string started = fs::exists(log) ? box.read(log) : "";
    std::size_t count = 0;
    for (std::size_t at = started.find("recall words refresh"); at != std::string::npos;
         at = started.find("recall words refresh", at + 1)) {
      ++count;
    }
    return count;
  }
  // Waits until the background child has brought `want` sources up to date. A child that met
  // the database busy beyond its 0.2 s (a status call creating the index meanwhile, on a loaded
  // machine) gives up, and the next question would start another: every 3 s the wait starts
  // one as that question would, unlogged, so children() still counts the hint's own.
  void wait_for_sources(const std::string& want) const {
    wait_for([&] { return words({"status"}).out.starts_with("{\"sources\": " + want); },
             "the background refresh did not finish");
  }
  // Waits until the background refresh a hint started has read every pending source, so that
  // no child is still writing when the sandbox goes.
  void wait_until_nothing_pending() const {
    wait_for([&] { return words({"status"}).out.find("\"pending\": []") != std::string::npos; },
             "a source stayed pending");
  }
  template <typename Done>
  void wait_for(const Done& done, const char* failure) const {
    const auto seconds = [] { return static_cast<double>(platform::monotonic_ns()) / 1e9; };
    const double until = seconds() + 60;
    double next_start = seconds() + 3;
    while (seconds() < until) {
      if (done()) return;
      if (seconds() >= next_start) {
        box.run_program(PROBE, {"words", "schedule"});
        next_start = seconds() + 3;
      }
      platform::sleep_ms(50);
    }
    ADD_FAILURE() << failure;
  }
  static std::string ticket_of(const Value& answer) {
    const std::string& line = answer.find("lines")->as_array().at(1).as_string();
    const std::size_t at = line.find("recall words list ");
    return at == std::string::npos ? "" : line.substr(at + 18, 24);
  }
  static std::vector<std::string> lines_of(const Value& answer) {
    std::vector<std::string> out;
    for (const Value& line : answer.find("lines")->as_array()) out.push_back(line.as_string());
    return out;
  }
  static std::vector<std::string> expected_groups(const std::string& ticket, const std::string& language = "en") {
    const std::string list = "python3 -m talvonix recall words list " + ticket;
    if (language == "ru") {
      return {
          "«deploy script runner» — 2 карточки: Web · F1 «deploy script runner»; Web · F2 «release bundle "
          "builder» (сообщение); " +
              list + " 1",
          "«release bundle builder» — 1 карточка: Web · F2 «release bundle builder» (сообщение); " + list + " 2"};
    }
    return {
        "«deploy script runner» — 2 cards: Web · F1 «deploy script runner»; Web · F2 «release bundle builder» "
        "(question); " +
            list + " 1",
        "«release bundle builder» — 1 card: Web · F2 «release bundle builder» (question); " + list + " 2"};
  }
};

TEST_F(WordsHook, NoSessionOrNoQuestionOpensAndStartsNothing) {
  for (const std::string event : {R"({"prompt": "deploy script runner"})", R"({"session_id": "", "prompt": "x"})",
                                  R"({"session_id": "chat-1", "prompt": 5})", R"({"session_id": "chat-1"})"}) {
    SCOPED_TRACE(event);
    EXPECT_EQ(base::json::dump(hook(event)), R"({"lines": [], "diag": {"state": "no-session"}})");
  }
  EXPECT_FALSE(fs::exists(data / "cache"));
  EXPECT_EQ(children(), 0u);
}

TEST_F(WordsHook, AMissingIndexIsPendingAndGetsABackgroundRefresh) {
  EXPECT_EQ(base::json::dump(hook(QUESTION)), R"({"lines": [], "diag": {"state": "index-pending"}})");
  wait_for_sources("2");
  EXPECT_EQ(children(), 1u);
  // Now the project's sources are current, and the native map, given a file after that
  // refresh, is pending: the matches of the current ones are shown with the warning, and
  // another refresh is started.
  box.write("atlas.html", "/*ATLAS-DATA-START*/{\"name\": \"guide\"}/*ATLAS-DATA-END*/");
  platform::sleep_ms(2100);  // past the spacing of background starts
  const Value answer = hook(QUESTION);
  const std::string ticket = ticket_of(answer);
  std::vector<std::string> want = {HEAD_EN};
  for (const std::string& line : expected_groups(ticket)) want.push_back(line);
  want.push_back(WARNING_EN);
  EXPECT_EQ(lines_of(answer), want);
  EXPECT_EQ(base::json::dump(*answer.find("diag")),
            R"({"state": "shown", "pending": ["atlas"], "unavailable": [], "reads": {"new": 0, "partial": false}, )"
            R"("groups": 2, "cards": 2})");
  for (int tries = 0; tries < 100 && children() < 2; ++tries) platform::sleep_ms(50);
  EXPECT_EQ(children(), 2u);
  wait_until_nothing_pending();
}

// A map that changed after the last refresh is searched in the rows that refresh left, under
// the warning that the search is incomplete: a change does not silence the word matches until
// its refresh is done. A map never refreshed has no rows to search.
TEST_F(WordsHook, PendingSourcesAreSearchedInTheRowsTheirLastRefreshLeft) {
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  box.write("atlas.html", "/*ATLAS-DATA-START*/{\"name\": \"deploy script runner\"}/*ATLAS-DATA-END*/");
  const Value unread = hook(QUESTION);
  EXPECT_EQ(lines_of(unread).at(0), HEAD_EN);
  EXPECT_EQ(*unread.find("diag")->find("pending"), base::json::parse(R"(["atlas"])"));
  wait_until_nothing_pending();

  box.write("atlas.html", "/*ATLAS-DATA-START*/{\"name\": \"deploy script runner guide\"}/*ATLAS-DATA-END*/ ");
  const Value answer = hook(R"({"session_id": "chat-2", "prompt": "Please check the deploy script runner"})");
  const std::string ticket = ticket_of(answer);
  EXPECT_EQ(lines_of(answer),
            (std::vector<std::string>{
                "🗺 Talvonix · Word matches: 3 cards, deduplicated. A match may not be useful.",
                "«deploy script runner» — 3 cards (question); python3 -m talvonix recall words list " + ticket + " 1",
                WARNING_EN}));
  EXPECT_EQ(*answer.find("diag")->find("pending"), base::json::parse(R"(["atlas"])"));
  wait_until_nothing_pending();
}

TEST_F(WordsHook, OnlyUnavailableSourcesGiveNoSourcesAndNoRefresh) {
  write_config("en", false, true);
  box.write("atlas.html", "not a map");
  ASSERT_EQ(words({"refresh"}).out, "{\"sources_refreshed\": 0}\n");
  EXPECT_EQ(base::json::dump(hook(QUESTION)),
            R"({"lines": [], "diag": {"state": "no-sources", "pending": [], "unavailable": ["atlas"]}})");
  platform::sleep_ms(200);
  EXPECT_EQ(children(), 0u);
}

// The assistant opened the first group with the printed command: the cards it read at their
// present revision are not offered again, and the question finds nothing new.
TEST_F(WordsHook, CardsTheAssistantReadAreNotOfferedAgain) {
  write_config("en", true, false);
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  const Value first = hook(QUESTION);
  const std::string ticket = ticket_of(first);
  ASSERT_EQ(ticket.size(), 24u);
  EXPECT_EQ(lines_of(first).size(), 3u);  // the head line and two groups; no warning
  // The same question again in the same chat shows its groups again.
  EXPECT_EQ(lines_of(hook(QUESTION)), lines_of(first));
  const auto page = words({"list", ticket, "1"});
  ASSERT_EQ(page.exit_code, 0) << page.err;
  Value call = base::json::parse(
      R"({"type": "assistant", "timestamp": "2026-12-01T10:00:00.000Z", "sessionId": "chat-1", "message": )"
      R"({"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "Bash", "input": {"command": ""}}]}})");
  call.find("message")->find("content")->as_array()[0].find("input")->set(
      "command", "python3 -m talvonix recall words list " + ticket + " 1");
  Value result = base::json::parse(
      R"({"type": "user", "timestamp": "2026-12-01T10:00:01.000Z", "sessionId": "chat-1", "message": )"
      R"({"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": ""}]}})");
  result.find("message")->find("content")->as_array()[0].set("content", page.out);
  const fs::path journal = box.write("chat-1.jsonl", base::json::dump(call) + "\n" + base::json::dump(result) + "\n");
  const Value again = hook(QUESTION, {"--journal", journal.string()});
  EXPECT_EQ(base::json::dump(again),
            R"({"lines": [], "diag": {"state": "no-new-matches", "pending": [], "unavailable": [], )"
            R"("reads": {"new": 2, "partial": false}}})");
  // Read once: the same journal adds nothing the next time; another chat still sees the cards.
  EXPECT_EQ(*hook(QUESTION, {"--journal", journal.string()}).find("diag")->find("reads"),
            base::json::parse(R"({"new": 0, "partial": false})"));
  EXPECT_EQ(lines_of(hook(R"({"session_id": "chat-2", "prompt": "the deploy script runner"})")).size(), 2u);
}

// A map that repeats a record's id, and a native map that repeats a name, lose only the later
// record: every source stays current, and the hint shows no "Search incomplete".
TEST_F(WordsHook, ARepeatedIdOrNameLeavesTheSearchComplete) {
  box.write("data/projects/web/maps.html",
            "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": ["
            "{\"id\": \"F1\", \"name\": \"deploy script runner\"}, {\"id\": \"F1\", \"name\": \"copy of F1\"}, "
            "{\"id\": \"F2\", \"name\": \"release bundle builder\"}]}/*FACT-MAP-DATA-END*/"
            "/*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship it\"}/*PLAN-MAP-DATA-END*/");
  box.write("atlas.html",
            "/*ATLAS-DATA-START*/{\"name\": \"Atlas\", \"children\": [{\"name\": \"guide\"}, {\"name\": \"guide\"}, "
            "{\"name\": \"deploy script runner notes\"}]}/*ATLAS-DATA-END*/");
  ASSERT_EQ(words({"refresh"}).out, "{\"sources_refreshed\": 3}\n");
  EXPECT_EQ(words({"status"}).out, R"({"sources": 3, "pending": [], "unavailable": [], "cards": 6})"
                                   "\n");
  const Value answer = hook(QUESTION);
  EXPECT_EQ(answer.find("diag")->find("state")->as_string(), "shown") << base::json::dump(answer);
  const std::vector<std::string> lines = lines_of(answer);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), WARNING_EN);
  EXPECT_EQ(children(), 0u);
}

// Tickets and view rows older than seven days go although no map changes: once the last
// expiry is an hour old, a question starts the background refresh, which deletes them.
TEST_F(WordsHook, OldRowsExpireOnTheirOwnScheduleWhileNoMapChanges) {
  write_config("en", true, false);
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  const fs::path index = data / "cache/map-words.sqlite3";
  const std::string old_ticket = "0123456789abcdef01234567";
  // The count's own connection never copies the log into the file as it closes: that copy
  // syncs, and on a busy disk it held the child's writes off past their 0.2 s.
  const auto rows_left = [&] {
    core::store::sqlite::Connection con = core::store::sqlite::Connection::open(index.string());
    con.set_at_close(core::store::sqlite::AtClose::leaves_log);
    std::size_t count = 0;
    for (const std::string table : {"tickets", "seen", "viewed", "observed_tools"}) {
      count += con.query("SELECT at FROM " + table + " WHERE at<?", {platform::wall_seconds() - 604800}).size();
    }
    return count;
  };
  {
    core::store::sqlite::Connection con = core::store::sqlite::Connection::open(index.string());
    const double at = platform::wall_seconds() - 8 * 86400;
    con.execute("INSERT INTO tickets VALUES(?,?,'[]')", {old_ticket, at});
    con.execute("INSERT INTO seen VALUES('s','g',?)", {at});
    con.execute("INSERT INTO viewed VALUES('s','web-fact:F1','r',?)", {at});
    con.execute("INSERT INTO observed_tools VALUES('s','v3:c',?)", {at});
    con.commit();
  }
  // The refresh just ran its expiry: no question starts another for it.
  EXPECT_EQ(hook(QUESTION).find("diag")->find("state")->as_string(), "shown");
  platform::sleep_ms(200);
  EXPECT_EQ(children(), 0u);
  EXPECT_EQ(rows_left(), 4u);

  const fs::path stamp = data / "cache/map-words.expiry";
  ASSERT_TRUE(fs::is_regular_file(stamp));
  fs::last_write_time(stamp, fs::last_write_time(stamp) - std::chrono::hours(2));
  EXPECT_EQ(hook(QUESTION).find("diag")->find("state")->as_string(), "shown");
  // Only the question's own child may delete them: nothing else is started meanwhile.
  for (int tries = 0; tries < 1200 && rows_left() != 0; ++tries) platform::sleep_ms(50);
  EXPECT_EQ(rows_left(), 0u);
  EXPECT_EQ(children(), 1u);
  EXPECT_EQ(words({"list", old_ticket, "1"}).err, "Notice expired or missing; search again\n");
  EXPECT_EQ(words({"status"}).out, R"({"sources": 2, "pending": [], "unavailable": [], "cards": 3})"
                                   "\n");
}

TEST_F(WordsHook, RefusedLinesAreNotDeliveredButTheTicketStays) {
  write_config("en", true, false);
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  const Value refused = hook(QUESTION, {"--say", "refuse"});
  EXPECT_EQ(*refused.find("lines"), Value::array());
  EXPECT_EQ(refused.find("diag")->find("state")->as_string(), "not-delivered");
  const std::vector<std::string> said = [&] {
    std::vector<std::string> out;
    for (const Value& line : refused.find("said")->as_array()) out.push_back(line.as_string());
    return out;
  }();
  ASSERT_EQ(said.size(), 3u);
  const std::string ticket = said[1].substr(said[1].find("recall words list ") + 18, 24);
  EXPECT_EQ(words({"list", ticket, "2"}).exit_code, 0);

  const Value accepted = hook(QUESTION, {"--say", "accept"});
  EXPECT_EQ(*accepted.find("said"), *accepted.find("lines"));
  EXPECT_EQ(accepted.find("diag")->find("state")->as_string(), "shown");
}

TEST_F(WordsHook, RussianLinesAndListedSecretsMasked) {
  write_config("ru", true, true);
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  box.write("atlas.html", "changed");  // pending: the warning line
  Value answer = hook(QUESTION);
  const std::string ticket = ticket_of(answer);
  std::vector<std::string> want = {
      "🗺 Talvonix · Сочетания слов: 2 карточки без дублей. Совпадение не означает полезность."};
  for (const std::string& line : expected_groups(ticket, "ru")) want.push_back(line);
  want.push_back("Поиск неполный; обновление или недоступный источник — см. recall why.");
  EXPECT_EQ(lines_of(answer), want);

  box.write(data / "secrets.txt", "bundle\n");
  answer = hook(QUESTION);
  for (const std::string& line : lines_of(answer)) EXPECT_EQ(line.find("bundle"), std::string::npos) << line;
  EXPECT_TRUE(lines_of(answer)[2].starts_with("«release *** builder» — 1 карточка: Web · F2 «release *** builder»"))
      << lines_of(answer)[2];
  wait_until_nothing_pending();
}

TEST_F(WordsHook, ADeadlineThatHasPassedGivesBudgetAndNoLines) {
  write_config("en", true, false);
  ASSERT_EQ(words({"refresh"}).exit_code, 0);
  const Value answer = hook(QUESTION, {"--deadline", "0"});
  EXPECT_EQ(*answer.find("lines"), Value::array());
  EXPECT_EQ(answer.find("diag")->find("state")->as_string(), "budget");
  const std::string error = answer.find("diag")->find("error")->as_string();
  EXPECT_TRUE(error == "OperationalError" || error == "TimeoutError") << error;
  // Nothing was stored: no ticket row.
  core::store::sqlite::Connection con =
      core::store::sqlite::Connection::open((data / "cache/map-words.sqlite3").string());
  EXPECT_EQ(con.query("SELECT id FROM tickets").size(), 0u);
  EXPECT_EQ(children(), 0u);
}

}  // namespace
