// `review` and `recall words` of talvonix-vuziru on a computer linked through `connect` to a
// stand-in account server on 127.0.0.1: the review road over the owner folder's data folder
// with the notes and the long-records line of the cached snapshot and the server's signed
// check of every acknowledgement; the observation that hook children run (`review _observe`),
// its TALVONIX_UPKEEP filter and its Russian lines; and the word-match command over the owner
// folder's index, with its Russian listings and the workspace's errors.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/clock.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using map_test::MapSite;
using support::Sandbox;

const std::string PROGRAM = TALVONIX_VUZIRU_EXE;
constexpr std::string_view REFERENCE = "long records: ask for them by id";

Value json(const std::string& text) { return base::json::parse(text); }

std::string text_of(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : "";
}

// A Claude chat of `messages` questions and replies, compacted at its end.
std::string compacted_chat(const std::string& cwd, int messages) {
  std::string text;
  for (int i = 0; i < messages; ++i) {
    text += journal_lines::claude_user("c1", cwd, "we decided step " + std::to_string(i));
    text += journal_lines::claude_reply("c1", cwd, "noted step " + std::to_string(i));
  }
  text += R"({"type":"system","subtype":"compact_boundary","timestamp":"2026-02-03T04:05:09Z"})"
          "\n";
  return text + journal_lines::claude_user("c1", cwd, "after the compaction");
}

// A computer linked by `connect`, whose snapshot cache holds revision 4 with review notes and
// the long-records line in its metadata, and a compacted Claude chat of the working folder.
class Linked : public testing::Test {
 protected:
  Linked() {
    box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "en"})");
    site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
    site.script("snapshot", {{200, R"({"revision": 4, "files": {"maps.html": "<p>r4</p>"}, "metadata": )"
                                   R"({"review_notes": ["old note", "second note"], "long_records_line": ")" +
                                       std::string(REFERENCE) + R"("}})"}});
    const auto r = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    profile = box.home() / ".talvonix" / "vuziru" / "profile.json";
    cache = box.home() / ".talvonix" / "vuziru" / "profile.cache";
    box.set_env("EXPERIMENT_PROFILE", profile.string());
    const fs::path claude = box.home() / ".claude" / "projects" / "p";
    fs::create_directories(claude);
    journal = fs::canonical(claude) / "c1.jsonl";
    here = fs::canonical(box.cwd()).string();
    // `review` alone answers its usage and makes the owner folder's data folder; the maps page
    // beside it is the hook child's copy of the cached snapshot.
    const auto usage = review({});
    EXPECT_EQ(usage.exit_code, 0) << usage.err;
    EXPECT_NE(usage.out.find("\"commands\""), std::string::npos) << usage.out;
    box.write(owner() / "project" / "maps.html", "<p>r4</p>");
  }
  support::RunOutput observe(const std::string& phase = "recall") const {
    const std::string event =
        R"({"session_id": "c1", "transcript_path": ")" + journal.string() + R"(", "cwd": ")" + here + "\"}";
    return box.run({"review", "_observe"},
                   R"({"event": )" + event + R"(, "client": "claude", "phase": ")" + phase + "\"}");
  }
  // Observes until the observation has opened its request, as the hooks of one chat do one
  // after the other: a scan that a busy machine cuts off at its deadline goes on from its
  // cursors at the next observation. Each observation's answer; those before the last are
  // checked to tell nothing, since nothing is told before the request opens.
  support::RunOutput observe_until_requested() const {
    support::RunOutput r;
    for (int i = 0; i < 50; ++i) {
      r = observe();
      if (r.exit_code != 0 || requests() > 0) break;
      EXPECT_EQ(r.out, "[]\n") << "told before the request opened";
    }
    return r;
  }
  // The requests in the state; none before there is a state.
  std::size_t requests() const {
    return fs::exists(state_file()) ? json(box.read(state_file())).find("requests")->size() : 0;
  }
  support::RunOutput review(const std::vector<std::string>& words) const {
    std::vector<std::string> all{"review"};
    all.insert(all.end(), words.begin(), words.end());
    return box.run(all);
  }
  // The owner folder: the one folder in the cache folder.
  fs::path owner() const {
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (entry.is_directory()) return entry.path();
    }
    ADD_FAILURE() << "no owner folder in " << cache;
    return {};
  }
  fs::path state_file() const { return owner() / "data" / "map_review" / "state2.json"; }
  // Reads every page of the request that `open` claimed, checking that only the last one
  // carries `reference`; gives the number of pages.
  int read_pages(const Value& open, const std::string& reference) const {
    std::string next = text_of(open, "next");
    int pages = 0;
    while (!next.empty() && pages < 100) {
      const std::string prefix = PROGRAM + " review ";
      EXPECT_EQ(next.rfind(prefix, 0), 0u) << next;
      std::vector<std::string> words;
      for (const auto word : base::text::split(std::string_view(next).substr(prefix.size()), " ")) {
        words.emplace_back(word);
      }
      const auto page = review(words);
      EXPECT_EQ(page.exit_code, 0) << page.err;
      const Value answer = json(page.out);
      next = text_of(answer, "next");
      EXPECT_EQ(text_of(answer, "reference"), next.empty() ? reference : "");
      EXPECT_EQ(answer.find("reference") != nullptr, next.empty() && !reference.empty());
      ++pages;
    }
    return pages;
  }
  // Observes the compacted chat of `messages` questions, opens its review and reads every
  // page; gives the request and its token.
  std::pair<std::string, std::string> open_and_read(int messages = 70,
                                                    const std::string& reference = std::string(REFERENCE)) {
    box.write(journal, compacted_chat(here, messages));
    const auto seen = observe_until_requested();
    EXPECT_EQ(seen.exit_code, 0) << seen.err;
    const auto opened = review({"open"});
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    const Value open = json(opened.out);
    EXPECT_GE(read_pages(open, reference), messages > 10 ? 2 : 1) << seen.out << opened.out;
    return {text_of(open, "request"), text_of(open, "token")};
  }

  MapSite site;
  Sandbox box;
  fs::path profile, cache, journal;
  std::string here;
};

TEST_F(Linked, TheReviewRoadEndsInAnAcknowledgementTheServerChecked) {
  const auto [id, token] = open_and_read();
  // The request recorded the snapshot's notes when it opened.
  const Value state = json(box.read(state_file()));
  EXPECT_EQ(*state.find("requests")->as_array()[0].find("notes"), json(R"({"trial": ["old note", "second note"]})"));

  // The maps hold six notes now, not the two the review opened with: not known.
  site.check_notes = json(R"(["old note", "second note", "c", "d", "e", "f"])");
  const std::string saved = box.write("saved.json", R"([{"map": "fact", "id": "F1", "fields": {"name": "ёж"}}])");
  box.set_env("CLAUDE_CODE_SESSION_ID", "cl-7");
  const auto acked = review({"ack", "--request", id, "--token", token, "--project", "trial", "--saved", saved});
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  const Value answer = json(acked.out);
  EXPECT_EQ(text_of(answer, "outcome"), "saved");
  EXPECT_EQ(text_of(answer, "map_sha256"), "f00d");
  EXPECT_EQ(answer.find("map_notes")->size(), 5u);
  EXPECT_EQ(answer.int_at("map_notes_count"), 6);
  EXPECT_EQ(*answer.find("map_notes"), json(R"(["old note", "second note", "c", "d", "e"])"));
  EXPECT_EQ(*answer.find("map_notes_known"), Value(false));

  const auto checks = site.rpcs("review-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].verifies) << checks[0].body;
  EXPECT_EQ(checks[0].project, map_test::PROJECT);
  const auto& body = checks[0].parsed;
  EXPECT_EQ(*body.find("records"), json(R"([{"map": "fact", "id": "F1", "fields": {"name": "ёж"}}])"));
  EXPECT_EQ(*body.find("known"), json(R"(["old note", "second note"])"));
  EXPECT_EQ(*body.find("base_revision"), Value(4));
  EXPECT_EQ(*body.find("session"), Value("cl-7"));
  EXPECT_EQ(*body.find("assistant"), Value("claude"));
  // The check is no journalled request.
  auto db = core::store::sqlite::Connection::open((cache / "client.sqlite3").string());
  for (const auto& row : db.query("SELECT body FROM requests")) {
    EXPECT_EQ(std::get<std::string>(row[0]).find("review-check"), std::string::npos);
  }
}

TEST_F(Linked, AnAcknowledgementWithoutChangeSendsNoRecordsAndARefusalRecordsNothing) {
  const auto [id, token] = open_and_read();
  const std::vector<std::string> ack = {"ack",   "--request",   id,           "--token", token, "--project",
                                        "trial", "--no-change", "nothing new"};
  struct Case {
    std::deque<std::pair<int, std::string>> answers;
    std::string error;
  };
  const Case refusals[] = {
      {{{200, R"({"code": 1, "stdout": "{\"error\": \"F1 is stale\"}"})"}}, "F1 is stale"},
      {{{200, R"({"code": 3, "stdout": "{}"})"}}, "Server refused acknowledgement"},
      {{{200, R"({"stdout": "{}"})"}}, "Server refused acknowledgement"},
      {{{409, R"({"error": "conflict"})"}}, "HTTP 409: conflict"},
      {{{500, R"({})"}}, "HTTP 500: unknown"},
  };
  const std::string before = box.read(state_file());
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.error);
    site.script("review-check", c.answers);
    const auto r = review(ack);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(json(r.err), json(R"({"error": ")" + c.error + "\"}"));
    EXPECT_EQ(box.read(state_file()), before);
  }
  const auto checks = site.rpcs("review-check");
  ASSERT_EQ(checks.size(), std::size(refusals));
  std::set<std::string> ids;
  for (const auto& check : checks) {
    EXPECT_TRUE(check.verifies);
    EXPECT_EQ(*check.parsed.find("records"), json("[]"));
    EXPECT_EQ(*check.parsed.find("session"), Value("review"));
    ids.insert(check.parsed.find("request_id")->as_string());
  }
  EXPECT_EQ(ids.size(), checks.size());  // every check is a request of its own

  site.script("review-check",
              {{200, R"({"code": 0, "stdout": "{\"sha256\": \"ab\", \"notes\": [], \"known\": false}"})"}});
  const auto r = review(ack);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(text_of(json(r.out), "outcome"), "no_change");
  EXPECT_NE(box.read(state_file()), before);
}

TEST_F(Linked, WithoutACachedSnapshotNothingIsSentAndNoNotesAreRecorded) {
  fs::remove(cache / "client.sqlite3");
  // The pages carry no reference line, and the request no notes.
  const auto [id, token] = open_and_read(3, "");
  const Value state = json(box.read(state_file()));
  EXPECT_EQ(*state.find("requests")->as_array()[0].find("notes"), json(R"({"trial": null})"));

  const auto r = review({"ack", "--request", id, "--token", token, "--project", "trial", "--no-change", "none"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(json(r.err), json(R"({"error": "Synchronize the project before acknowledging"})"));
  EXPECT_TRUE(site.rpcs("review-check").empty());
}

TEST_F(Linked, TheObservationPrintsItsLinesUnlessUpkeepSaysOffOrCare) {
  struct Case {
    std::optional<std::string> upkeep;
    bool has_lines;
  };
  const Case cases[] = {{std::nullopt, true}, {" OFF ", false}, {"Care", false}, {"review", true}, {"all", true}};
  const std::string line =
      "[\"Talvonix · This chat was compacted: decisions from its earlier part may be missing "
      "from the maps. Bring the maps in step with it: " +
      PROGRAM + " review open\"]\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upkeep.value_or("(unset)"));
    if (c.upkeep) {
      box.set_env("TALVONIX_UPKEEP", *c.upkeep);
    } else {
      box.unset_env("TALVONIX_UPKEEP");
    }
    box.write(journal, compacted_chat(here, 2));
    const auto r = observe_until_requested();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.has_lines ? line : "[]\n");
    EXPECT_EQ(r.err, "");
    // The observation ran all the same: its request is in the state.
    EXPECT_EQ(requests(), 1u);
    fs::remove_all(owner() / "data");
  }
  EXPECT_TRUE(site.rpcs("review-check").empty());
}

TEST_F(Linked, TheObservationWritesRussianAsItIsAndFailsWithoutItsArray) {
  // The user's own configuration gives the language of the process.
  box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "ru"})");
  box.write(journal, compacted_chat(here, 2));
  auto r = observe_until_requested();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.substr(0, 2), "[\"");
  EXPECT_NE(r.out.find("Talvonix · "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\\u"), std::string::npos) << r.out;
  const std::string line = json(r.out).as_array().at(0).as_string();
  EXPECT_NE(line.find("\xd0"), std::string::npos) << line;  // Cyrillic letters

  // A request that is no JSON, or lacks a field: no array, an unsuccessful exit.
  for (const std::string& request :
       {std::string("not json"), std::string(R"({"event": {}, "client": "claude"})"), std::string("[]")}) {
    SCOPED_TRACE(request);
    r = box.run({"review", "_observe"}, request);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
  }
  // _observe with more words is the command mode.
  r = review({"_observe", "now"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(text_of(json(r.err), "error"), "unknown review command: _observe");
}

TEST_F(Linked, WithoutExperimentProfileNeitherModeReadsAnything) {
  box.unset_env("EXPERIMENT_PROFILE");
  fs::remove_all(cache);
  for (const auto& words : {std::vector<std::string>{"review", "_observe"}, std::vector<std::string>{"review", "open"},
                            std::vector<std::string>{"review"}}) {
    SCOPED_TRACE(words.back());
    const auto r = box.run(words, "{}");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "talvonix: EXPERIMENT_PROFILE is not set: review needs the profile of a linked computer\n");
    EXPECT_FALSE(fs::exists(cache));
  }
}

TEST_F(Linked, AFolderOfAnotherProjectReviewsThatProjectsOwnFolder) {
  const fs::path first = owner();
  const fs::path shop = box.cwd() / "shop";
  fs::create_directories(shop);
  std::string text = box.read(profile);
  text.insert(text.rfind('}'), R"(, "projects": [{"id": ")" + std::string(map_test::SECOND) +
                                   R"(", "alias": "shop", "folder": ")" + fs::canonical(shop).string() + R"("}])");
  box.write(profile, text);
  box.set_cwd(shop);
  const auto r = review({"open"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<fs::path> owners;
  for (const auto& entry : fs::directory_iterator(cache)) {
    if (entry.is_directory()) owners.push_back(entry.path());
  }
  ASSERT_EQ(owners.size(), 2u);
  const fs::path other = owners[0] == first ? owners[1] : owners[0];
  EXPECT_TRUE(fs::is_regular_file(other / "data" / "map_review" / "state2.json"));
  EXPECT_FALSE(fs::exists(first / "data" / "map_review"));
}

TEST_F(Linked, ReviewHelpInTheUsersLanguageAndTheSettingsInTheAnswers) {
  struct Case {
    std::string language, title, ack_row;
  };
  const Case cases[] = {
      {"en", "The map review of Talvonix: keeps the project maps in step with the chats.",
       "acknowledge a project once every page is read"},
      {"ru", "Сверка карт Talvonix: приводит карты проекта в согласие с чатами.",
       "подтвердить проект, когда прочитаны все страницы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": ")" + c.language + "\"}");
    const auto help = review({"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.err, "");
    // Under the line that tells the full command, the text with the bare word.
    const std::size_t title = help.out.find("\n\n" + c.title);
    ASSERT_NE(title, std::string::npos) << help.out;
    EXPECT_NE(help.out.substr(0, title).find(PROGRAM), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\ntalvonix review ack --request ID --token TOKEN --project PROJECT\n"), std::string::npos);
    EXPECT_NE(help.out.find("\n                         " + c.ack_row), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("unknown review command"), std::string::npos);
    // Every review word takes --help: the same text, never a refusal of the word.
    for (const std::string word : {"open", "here", "read", "ack"}) {
      const auto asked = review({word, "--help"});
      EXPECT_EQ(asked.exit_code, 0) << word << ": " << asked.err;
      EXPECT_EQ(asked.out, help.out) << word;
    }
  }
  // The help needs no linked profile: it is there before the computer is linked too.
  box.unset_env("EXPERIMENT_PROFILE");
  const auto unlinked = review({"--help"});
  EXPECT_EQ(unlinked.exit_code, 0) << unlinked.err;
  EXPECT_NE(unlinked.out.find("\ntalvonix review open "), std::string::npos) << unlinked.out;
  EXPECT_EQ(review({"open", "--help"}).out, unlinked.out);
  box.set_env("EXPERIMENT_PROFILE", profile.string());
  // The one-project configuration's own review settings: its project, the defaults.
  const auto opened = review({"open"});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(base::json::dump(*json(opened.out).find("settings")),
            R"({"projects": ["trial"], "messages": 10, "chars": 24000, "min_messages": 1, "repeat_messages": 10, )"
            R"("idle_minutes": 30, "scope": "all"})");
}

TEST_F(Linked, AConfigurationThatCannotBeReadEndsTheReviewWithOne) {
  box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "de"})");
  for (const std::string word : {"open", "_observe"}) {
    SCOPED_TRACE(word);
    const auto r = box.run({"review", word}, "{}");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("talvonix: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("language"), std::string::npos) << r.err;
  }
}

// The word-match command over the owner folder's index.
TEST_F(Linked, RecallWordsListsInRussianOverTheOwnerFoldersIndex) {
  auto r = box.run({"recall", "words", "status"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"sources": 0, "pending": ["trial-fact", "trial-plan"], "unavailable": [], "cards": 0})"
                   "\n");
  const fs::path index = owner() / "data" / "cache" / "map-words.sqlite3";
  ASSERT_TRUE(fs::is_regular_file(index));
  // The maps the hook child keeps in the owner folder are the sources.
  box.write(owner() / "project" / "maps.html",
            "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [{\"id\": \"F1\", \"name\": \"deploy script "
            "runner\"}]}/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship "
            "it\"}/*PLAN-MAP-DATA-END*/");
  r = box.run({"recall", "words", "refresh"});
  EXPECT_EQ(r.out, "{\"sources_refreshed\": 2}\n");

  // A stored ticket of seven cards: Russian lines whatever the user chose, and the next page
  // named by this program's own command.
  Value items = Value::array();
  for (int i = 1; i <= 7; ++i) {
    Value item = Value::object();
    item.set("id", "trial-fact:F" + std::to_string(i));
    item.set("label", "F" + std::to_string(i));
    item.set("name", "Card " + std::to_string(i));
    item.set("project", "trial");
    item.set("map", "Fact");
    item.set("open_command", "talvonix fact get F" + std::to_string(i));
    item.set("revision", "r");
    item.set("excerpt", "the ⟦deploy script⟧");
    items.push_back(std::move(item));
  }
  Value group = Value::object();
  group.set("phrases", json(R"(["deploy script"])"));
  group.set("origin", "сообщение");
  group.set("count", 7);
  group.set("items", std::move(items));
  group.set("matched_count", 0);
  group.set("signature", "s");
  Value groups = Value::array();
  groups.push_back(std::move(group));
  const std::string ticket = "0123456789abcdef01234567";
  {
    auto con = core::store::sqlite::Connection::open(index.string());
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    con.execute("INSERT OR REPLACE INTO tickets VALUES(?,?,?)",
                {ticket, platform::wall_seconds(), base::json::dump(groups, options)});
    con.commit();
  }
  r = box.run({"recall", "words", "list", ticket, "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "«deploy script» — 7 карточек; выдержки на момент сноски; открыть — "
            "текущая карта.");
  EXPECT_NE(r.out.find("\n" + PROGRAM + " recall words list " + ticket + " 1 --offset 5\n"), std::string::npos)
      << r.out;

  // No word at all: the command's own usage error.
  r = box.run({"recall", "words"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("talvonix recall words"), std::string::npos) << r.err;
}

TEST_F(Linked, RecallWordsStopsAtAProfileItCannotUse) {
  // Another server in the session: nothing is opened.
  const fs::path session = text_of(json(box.read(profile)), "session_file");
  const std::string kept = box.read(session);
  std::string other = kept;
  other.replace(other.find(site.address()), site.address().size(), "https://elsewhere.example");
  box.write(session, other);
  auto r = box.run({"recall", "words", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "talvonix: server mismatch\n");
  EXPECT_FALSE(fs::exists(owner() / "data" / "cache")) << "an index was opened";

  // A computer never linked: the missing profile file.
  box.write(session, kept);
  box.set_env("EXPERIMENT_PROFILE", (box.home() / "none.json").string());
  r = box.run({"recall", "words", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("none.json"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("talvonix: ", 0), 0u) << r.err;
}

}  // namespace
