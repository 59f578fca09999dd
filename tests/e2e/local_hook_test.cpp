// The hook child of a linked profile, run as the real talvonix-vuziru __local_hook: a profile
// made by connect against the stand-in account server, the snapshot cached by sync, and hook
// events on standard input: the map lines of the start thread and of the hint from the cached
// maps, the hook child's own lines, the empty answer without a snapshot or behind a busy
// hook.lock, and no answer at all for an event that is no JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "e2e/map_site.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using map_test::MapSite;
using support::Sandbox;

const std::string EXE = TALVONIX_VUZIRU_EXE;
const fs::path DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests" / "e2e" / "data";

class LocalHook : public testing::Test {
 protected:
  LocalHook() {
    project = box.root() / "proj";
    box.write("proj/.git/HEAD", "ref: refs/heads/main\n");
    box.set_cwd(project);
    site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
    const auto connected = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
    EXPECT_EQ(connected.exit_code, 0) << connected.err;
    cache = box.home() / ".talvonix" / "vuziru" / "profile.cache";
  }

  // The server's snapshot: the test maps page, and `care` remaining in its metadata.
  void serve_snapshot(int remaining) {
    Value files = Value::object();
    files.set("maps.html", box.read(DATA / "map_hooks.html"));
    Value care = Value::object();
    care.set("remaining", remaining);
    Value metadata = Value::object();
    metadata.set("care", care);
    Value answer = Value::object();
    answer.set("revision", 9);
    answer.set("files", files);
    answer.set("metadata", metadata);
    site.script("snapshot", {{200, base::json::dump(answer)}});
    const auto synced = box.run({"sync"});
    ASSERT_EQ(synced.exit_code, 0) << synced.err;
  }

  std::string start_event(const std::string& source = "startup") const {
    Value e = Value::object();
    e.set("hook_event_name", "SessionStart");
    e.set("session_id", "s1");
    e.set("source", source);
    e.set("cwd", project.string());
    return base::json::dump(e);
  }
  std::string prompt_event(const std::string& prompt, const std::string& session = "q1") const {
    Value e = Value::object();
    e.set("hook_event_name", "UserPromptSubmit");
    e.set("session_id", session);
    e.set("prompt", prompt);
    e.set("cwd", project.string());
    return base::json::dump(e);
  }

  // The owner folders in the cache folder.
  std::vector<fs::path> owners() const {
    std::vector<fs::path> out;
    if (!fs::exists(cache)) return out;
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (entry.is_directory()) out.push_back(entry.path());
    }
    return out;
  }

  MapSite site;
  Sandbox box;
  fs::path project, cache;
};

Value context_of(const support::RunOutput& r, const std::string& hook) {
  const Value answer = base::json::parse(r.out);
  const Value* inner = answer.find("hookSpecificOutput");
  EXPECT_TRUE(inner && *inner->string_at("hookEventName") == hook) << r.out;
  return inner ? *inner->find("additionalContext") : Value();
}

std::vector<std::string> lines_of(const support::RunOutput& r, const std::string& hook) {
  const Value context = context_of(r, hook);
  std::vector<std::string> out;
  if (context.is_string()) {
    for (const auto line : base::text::splitlines(context.as_string())) out.emplace_back(line);
  }
  return out;
}

TEST_F(LocalHook, BothHooksAnswerWithTheCachedMaps) {
  // The hint and the start thread have 0.7 s here, which a build with sanitizers on a busy
  // machine may use up before the map lines are made.
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  serve_snapshot(3);
  const auto start = box.run({"__local_hook", "--claude"}, start_event());
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_EQ(start.err, "");
  const auto lines = lines_of(start, "SessionStart");
  ASSERT_GE(lines.size(), 4u) << start.out;
  EXPECT_TRUE(lines[0].starts_with("🧠 Talvonix · the maps of the project \"trial\"")) << lines[0];
  EXPECT_EQ(lines[1], "   🗺 Fact Map · facts · open issues 2 -> summary: " + EXE + " fact today · search: " + EXE +
                          " fact find \"word\"");
  EXPECT_TRUE(lines[2].starts_with("   🗺 Plan Map · plans and work · in work 5")) << lines[2];
  // The hook child's own lines close the answer: upkeep (3 in the queue), then the projects.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "Talvonix · map upkeep: 3 in the queue. Do what the person asks first; then take "
            "the assignment: " +
                EXE +
                " care read --project trial. A ban of the person on changing the maps "
                "comes first.");
  EXPECT_EQ(lines.back(),
            "Talvonix · projects: this folder has no project of its own, its maps are the common "
            "project “trial”; a separate project for it: " +
                EXE +
                " init · a difficulty or a question about the maps and the projects - the way of "
                "working is in the help: " +
                EXE + " help");
  // Non-ASCII goes out as itself.
  EXPECT_NE(start.out.find("🗺"), std::string::npos);

  const auto hint = box.run({"__local_hook"}, prompt_event("how do we run deploy.sh today"));
  ASSERT_EQ(hint.exit_code, 0) << hint.err;
  EXPECT_EQ(
      context_of(hint, "UserPromptSubmit"),
      Value("🧠 Talvonix · Fact Map · facts · trial:\n   trial:F1 \"deploy script deploy.sh\" · status: ? · " +
            EXE + " fact get F1 --project trial"));

  // The word-match part reads the index the child refreshed from the maps it just copied.
  const auto words =
      lines_of(box.run({"__local_hook"}, prompt_event("rework the billing pipeline soon", "q2")), "UserPromptSubmit");
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], "🗺 Talvonix · Word matches: 1 card, deduplicated. A match may not be useful.");
  EXPECT_TRUE(
      words[1].starts_with("«rework billing pipeline» — 1 card: trial · P2 «Rework the billing pipeline so "
                           "invoices retry fine» (question); " +
                           EXE + " recall words list "))
      << words[1];

  // A request to write gets the write-request line last; a Russian question is answered in
  // Russian.
  const auto asked =
      lines_of(box.run({"__local_hook"}, prompt_event("please save this in the fact map")), "UserPromptSubmit");
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(
      asked.back().starts_with("Talvonix · the person seems to ask to write into the maps (Fact Map / Plan "
                               "Map) now: do it by the rules of " +
                               EXE + " fact manifest --project trial"))
      << asked.back();
  const auto russian = lines_of(box.run({"__local_hook"}, prompt_event("запиши это в карту")), "UserPromptSubmit");
  ASSERT_FALSE(russian.empty());
  EXPECT_TRUE(russian.back().starts_with("Talvonix · похоже, человек просит записать в карты")) << russian.back();

  // The workspace: one owner folder, private, holding the page, the lock and the word index;
  // neither hook wrote a log row.
  const auto found = owners();
  ASSERT_EQ(found.size(), 1u);
  const fs::path owner = found[0];
  EXPECT_EQ(owner.filename().string().size(), 64u);
  EXPECT_EQ(box.read(owner / "project" / "maps.html"), box.read(DATA / "map_hooks.html"));
  for (const auto& folder : {owner, owner / "project"}) EXPECT_EQ(platform::file_info(folder).mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(owner / "hook.lock"));
  EXPECT_TRUE(fs::exists(owner / "data" / "cache" / "map-words.sqlite3"));
  EXPECT_FALSE(fs::exists(owner / "data" / "recall" / "log.jsonl"));
  EXPECT_FALSE(fs::exists(owner / "data" / "start" / "log.jsonl"));
  EXPECT_FALSE(fs::exists(box.home() / ".talvonix" / "recall"));

  // After a compaction the rules come back; with the upkeep off its line goes.
  box.set_env("TALVONIX_UPKEEP", " OFF ");
  const auto resumed = lines_of(box.run({"__local_hook"}, start_event("compact")), "SessionStart");
  ASSERT_GE(resumed.size(), 2u);
  EXPECT_TRUE(
      resumed[resumed.size() - 2].starts_with("Talvonix · the Fact Map keeps facts, the Plan Map keeps "
                                              "plans. Before a change read the rules: " +
                                              EXE + " fact manifest --project trial;"))
      << resumed[resumed.size() - 2];
  EXPECT_TRUE(resumed.back().starts_with("Talvonix · projects: "));

  // A profile in Russian answers in Russian, an English question in English.
  const fs::path profile = box.home() / ".talvonix" / "vuziru" / "profile.json";
  Value linked = base::json::parse(box.read(profile));
  linked.set("language", "ru");
  box.write(profile, base::json::dump(linked));
  const auto ru = lines_of(box.run({"__local_hook"}, start_event()), "SessionStart");
  ASSERT_FALSE(ru.empty());
  EXPECT_TRUE(ru.back().starts_with("Talvonix · проекты: у этой папки нет своего проекта")) << ru.back();
  // (A new chat: the hint does not show one chat the same record twice.)
  const auto english = box.run({"__local_hook"}, prompt_event("how do we run deploy.sh today", "q2"));
  const auto english_lines = lines_of(english, "UserPromptSubmit");
  ASSERT_FALSE(english_lines.empty()) << english.out << english.err;
  EXPECT_EQ(english_lines.front(), "🧠 Talvonix · Fact Map · facts · trial:");
}

TEST_F(LocalHook, WithoutASnapshotNothingIsPrintedAndNoOwnerFolderIsMade) {
  // connect's own write cached a first snapshot; a cache without any starts anew.
  fs::remove_all(cache);
  for (const std::string hook : {"SessionStart", "UserPromptSubmit"}) {
    SCOPED_TRACE(hook);
    const auto r =
        box.run({"__local_hook", "--claude"}, hook == "SessionStart" ? start_event() : prompt_event("deploy.sh?"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::exists(cache / "client.sqlite3"));
  EXPECT_TRUE(owners().empty());
}

// A question the hint, the review and the child's own lines have nothing for is answered by
// printing nothing, for either assistant: an empty context would reach Codex's model as a
// message of its own. (A call that ran out of time is as silent, so a loaded machine does not
// make this fail.)
TEST_F(LocalHook, AQuestionWithNothingToSayPrintsNothing) {
  serve_snapshot(0);
  for (const std::vector<std::string> words :
       {std::vector<std::string>{"__local_hook", "--claude"}, std::vector<std::string>{"__local_hook"}}) {
    SCOPED_TRACE(words.size());
    const auto r = box.run(words, prompt_event("what a lovely morning it is", "quiet" + std::to_string(words.size())));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(LocalHook, ABusyLockPrintsNothingAndLeavesTheMaps) {
  serve_snapshot(0);
  ASSERT_EQ(box.run({"__local_hook"}, start_event()).exit_code, 0);
  ASSERT_EQ(owners().size(), 1u);
  const fs::path owner = owners()[0];
  fs::remove(owner / "project" / "maps.html");
  {
    const auto held = platform::open_lock_file(owner / "hook.lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    const auto r = box.run({"__local_hook"}, prompt_event("how do we run deploy.sh today"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(owner / "project" / "maps.html"));
  }
  // Free again: the page is written anew. (What the hint then shows depends on its time
  // budget, which a loaded machine may use up; BothHooksAnswerWithTheCachedMaps shows it.)
  const auto r = box.run({"__local_hook"}, prompt_event("how do we run deploy.sh today"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(owner / "project" / "maps.html"));
}

TEST_F(LocalHook, AFailureEndsTheChildWithoutAnAnswer) {
  serve_snapshot(0);
  const auto refused = [&](const std::string& event) {
    const auto r = box.run({"__local_hook"}, event);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  };
  for (const char* event : {"not json", "[1, 2]", ""}) {
    SCOPED_TRACE(event);
    refused(event);
  }
  // The user's own settings cannot be read.
  SCOPED_TRACE("settings");
  box.set_env("TALVONIX_CONFIG", (box.root() / "no-such-config.json").string());
  refused(start_event());
}

}  // namespace
