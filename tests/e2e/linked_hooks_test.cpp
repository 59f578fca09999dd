// The assistants' hooks through the launcher on a profile linked by connect against a stand-in
// account server on 127.0.0.1: the hook route (a linked profile starts the background sync and
// answers through the hook runner; anything else reaches the free hooks) and the throttle of
// the background sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config/command_text.hpp"
#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/beside_reference.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"
#include "vuziru/linked/hook_runner.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using map_test::MapSite;
using support::Sandbox;

const fs::path DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests" / "e2e" / "data";

constexpr std::int64_t SECOND_NS = 1'000'000'000;

class LinkedHooks : public testing::Test {
 protected:
  LinkedHooks() {
    folder = box.home() / ".talvonix" / "vuziru";
    site.script("init", {{200, R"({"code": 0, "stdout": "maps made\n"})"}});
    site.script("capabilities", {{200, R"({"revision": 4})"}});
    const auto r = box.run({"connect", "--server", site.address(), "--code", "IC-1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  fs::path profile() const { return folder / "profile.json"; }
  fs::path cache() const { return folder / "profile.cache"; }
  fs::path stamp() const { return cache() / "background.started"; }
  std::string event(const std::string& name) const {
    return R"({"hook_event_name": ")" + name + R"(", "session_id": "s1", "cwd": ")" + box.cwd().string() +
           R"(", "prompt": "how is the deploy going", "source": "startup"})";
  }
  // The capabilities requests of the background sync, once there are `n` of them (or after ten
  // seconds of waiting): the watcher runs on its own after the hook has answered.
  std::size_t syncs(std::size_t n) {
    for (int i = 0; i < 1000 && site.rpcs("capabilities").size() < n; ++i) platform::sleep_ms(10);
    return site.rpcs("capabilities").size();
  }
  std::int64_t stamp_mtime() const { return platform::file_info(stamp()).mtime_ns; }
  // The server's maps become the test page, cached by a sync; the background stamp is made
  // fresh, so that no watcher of the hooks below runs beside them.
  void cache_the_maps() {
    Value files = Value::object();
    files.set("maps.html", box.read(DATA / "map_hooks.html"));
    Value snapshot = Value::object();
    snapshot.set("revision", 5);
    snapshot.set("files", files);
    site.script("snapshot", {{200, base::json::dump(snapshot)}});
    site.script("capabilities", {{200, R"({"revision": 5})"}});
    const auto r = box.run({"sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    platform::touch_file(stamp());
  }

  // The server's maps become `page`, cached by a sync at `revision`; the background stamp is
  // made fresh, so that no watcher of the hooks below runs beside them.
  void cache_page(const std::string& page, std::int64_t revision) {
    Value files = Value::object();
    files.set("maps.html", page);
    Value snapshot = Value::object();
    snapshot.set("revision", revision);
    snapshot.set("files", files);
    site.script("snapshot", {{200, base::json::dump(snapshot)}});
    site.script("capabilities", {{200, R"({"revision": )" + std::to_string(revision) + "}"}});
    const auto r = box.run({"sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    platform::touch_file(stamp());
  }
  // The word-match index of the linked project's owner folder.
  fs::path word_index() const {
    for (const auto& entry : fs::directory_iterator(cache())) {
      if (entry.is_directory()) return entry.path() / "data" / "cache" / "map-words.sqlite3";
    }
    return {};
  }
  // Waits (a minute at most) until `recall words status` of the linked project says no source
  // is pending; gives whether it came to that.
  // Waits up to a minute for the word-match index to hold both sources. A background run that
  // met the index busy beyond its wait on a loaded machine gives up, and the next question would
  // start another: from 10 s on (well past a run that went its way), every 3 s the wait runs
  // one itself, as that question's child would.
  bool wait_in_step() const {
    const auto seconds = [] { return static_cast<double>(platform::monotonic_ns()) / 1e9; };
    const double until = seconds() + 60;
    double next_start = seconds() + 10;
    while (seconds() < until) {
      const auto r = box.run({"recall", "words", "status"});
      if (r.exit_code == 0 && r.out.find("\"pending\": []") != std::string::npos &&
          r.out.find("\"sources\": 2") != std::string::npos) {
        return true;
      }
      if (seconds() >= next_start) {
        (void)box.run({"recall", "words", "refresh"});
        next_start = seconds() + 3;
      }
      platform::sleep_ms(100);
    }
    return false;
  }
  std::string question(const std::string& session, const std::string& prompt) const {
    Value e = base::json::parse(event("UserPromptSubmit"));
    e.set("session_id", session);
    e.set("prompt", prompt);
    return base::json::dump(e);
  }

  MapSite site;
  Sandbox box;
  fs::path folder;
};

// Nothing, or one line of JSON, a hook answer of the named event with something in it: what
// the runner gives whatever the child did.
void expect_hook_answer(const support::RunOutput& r, const std::string& name) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.out.empty()) return;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  const auto answer = base::json::parse(r.out);
  const auto* inner = answer.object_at("hookSpecificOutput");
  ASSERT_NE(inner, nullptr) << r.out;
  EXPECT_EQ(*inner->string_at("hookEventName"), name);
  const std::string* context = inner->string_at("additionalContext");
  ASSERT_NE(context, nullptr) << r.out;
  EXPECT_NE(*context, "") << r.out;
}

TEST_F(LinkedHooks, EveryHookAsksForTheSyncButAWatcherStartsAtMostOncePer120s) {
  ASSERT_FALSE(fs::exists(stamp()));
  const auto before = site.rpcs("capabilities").size();
  expect_hook_answer(box.run({"hook"}, event("UserPromptSubmit")), "UserPromptSubmit");
  ASSERT_TRUE(fs::exists(stamp()));
  EXPECT_EQ(syncs(before + 1), before + 1);
  // The sync was for the linked project, made by `watch --once` for this profile.
  EXPECT_EQ(site.rpcs("capabilities").back().project, map_test::PROJECT);

  // Both assistants' hooks within the 120 s: the stamp stays and no watcher starts.
  const std::int64_t first = stamp_mtime();
  expect_hook_answer(box.run({"recall", "--assistant", "claude"}, event("UserPromptSubmit")), "UserPromptSubmit");
  expect_hook_answer(box.run({"start", "--assistant", "codex"}, event("SessionStart")), "SessionStart");
  EXPECT_EQ(stamp_mtime(), first);

  // Once the stamp is 121 s old the next hook starts the watcher again.
  const std::int64_t old = platform::wall_ns() - 121 * SECOND_NS;
  platform::set_times(stamp(), old, old);
  expect_hook_answer(box.run({"start", "--assistant", "codex"}, event("SessionStart")), "SessionStart");
  EXPECT_GT(stamp_mtime(), old + 60 * SECOND_NS);
  EXPECT_EQ(syncs(before + 2), before + 2);
  platform::sleep_ms(300);
  EXPECT_EQ(site.rpcs("capabilities").size(), before + 2);
}

// Words the person types and profiles that are not linked go to the free hooks, as without a
// connection: no sync is asked for, and the answer is the free entry's.
TEST_F(LinkedHooks, WhatIsNoLinkedHookReachesTheFreeEntry) {
  const std::string linked = box.read(profile());
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string profile;  // empty: the linked one
  };
  const Case cases[] = {
      {"recall typed by a person", {"recall"}, ""},
      {"an option joined with its value", {"recall", "--assistant=claude"}, ""},
      {"start without --assistant", {"start", "claude"}, ""},
      {"no project", {"hook"}, R"({"url": "x"})"},
      {"an empty project", {"hook"}, R"({"url": "x", "project": ""})"},
      {"a null project", {"recall", "--assistant", "claude"}, R"({"project": null})"},
      {"a profile behind a byte-order mark", {"hook"}, "\xEF\xBB\xBF{\"project\": \"p\"}"},
      {"a profile that is a list", {"hook"}, R"([{"project": "p"}])"},
      {"a profile that is no JSON", {"hook"}, R"({"project": "p")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.write(profile(), c.profile.empty() ? linked : c.profile);
    const auto r = box.run(c.words, event("UserPromptSubmit"));
    const auto free = box.run_core(c.words, event("UserPromptSubmit"));
    EXPECT_EQ(r.exit_code, free.exit_code);
    EXPECT_EQ(r.out, free.out);
    EXPECT_FALSE(fs::exists(stamp()));
  }
  // A missing profile is not linked either.
  fs::remove(profile());
  const auto r = box.run({"hook"}, event("UserPromptSubmit"));
  EXPECT_EQ(r.out, box.run_core({"hook"}, event("UserPromptSubmit")).out);
  EXPECT_FALSE(fs::exists(stamp()));
}

// The additionalContext of a hook answer of the named event; "" when nothing was printed.
std::string context_of(const support::RunOutput& r, const std::string& name) {
  expect_hook_answer(r, name);
  if (r.out.empty()) return "";
  const auto answer = base::json::parse(r.out);
  const auto* inner = answer.object_at("hookSpecificOutput");
  const std::string* text = inner ? inner->string_at("additionalContext") : nullptr;
  return text ? *text : "";
}

TEST_F(LinkedHooks, BothHooksAnswerWithTheMapsOfTheCachedSnapshot) {
  // A build with sanitizers takes most of the runner's 0.9 s for the child alone (its own start
  // is a third of it), so there a call rightly comes late and gets the empty answer.
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  cache_the_maps();
  const auto fetched = site.rpcs("snapshot").size();
  // On a busy machine a call may still come late; the first one also copies the maps into the
  // workspace and indexes them. Each hook is therefore asked up to three times; a path that
  // cannot answer never does.
  const auto answered = [&](const std::vector<std::string>& words, const std::string& name, const std::string& prompt) {
    std::string text;
    for (int attempt = 0; attempt < 3 && text.empty(); ++attempt) {
      Value e = base::json::parse(event(name));
      e.set("session_id", name + words.back() + std::to_string(attempt));
      if (prompt.empty()) {
        e.as_object().erase("prompt");
      } else {
        e.set("prompt", prompt);
      }
      text = context_of(box.run(words, base::json::dump(e)), name);
    }
    return text;
  };
  for (const std::string assistant : {"claude", "codex"}) {
    SCOPED_TRACE(assistant);
    const std::string hint =
        answered({"recall", "--assistant", assistant}, "UserPromptSubmit", "how do we run deploy.sh today");
    EXPECT_NE(hint.find("Fact Map"), std::string::npos) << hint;
    EXPECT_NE(hint.find(":F1 \"deploy script deploy.sh\""), std::string::npos) << hint;

    const std::string start = answered({"start", "--assistant", assistant}, "SessionStart", "");
    EXPECT_NE(start.find("🗺 Plan Map"), std::string::npos) << start;
    EXPECT_NE(start.find("Talvonix · projects: "), std::string::npos) << start;
  }
  // The hooks asked nothing of the server: the answers came from the cache.
  EXPECT_EQ(site.rpcs("snapshot").size(), fetched);
}

// A question with nothing for it gets nothing from either assistant's hook: no answer object
// with an empty context, which Codex would put before its model as a message of its own.
TEST_F(LinkedHooks, AQuestionWithNothingToSayPrintsNothing) {
  cache_the_maps();
  for (const std::string assistant : {"claude", "codex"}) {
    SCOPED_TRACE(assistant);
    const auto r =
        box.run({"recall", "--assistant", assistant}, question("quiet-" + assistant, "what a lovely morning"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

// On a linked profile `recall why` does not claim the hint was never called: it says that the
// linked hooks keep no log and points to `recall words status`, in the configured language,
// after the rows the free hooks logged before the link. Without the link it is as before.
TEST_F(LinkedHooks, RecallWhySaysTheLinkedHooksKeepNoLog) {
  cache_the_maps();
  (void)box.run({"recall", "--assistant", "codex"}, question("why-1", "how do we run deploy.sh today"));
  const std::string exe = core::config::quoted(TALVONIX_VUZIRU_EXE);
  struct Case {
    const char* language;
    std::string want;
  };
  const Case cases[] = {
      {"en",
       "The hooks of this computer answer through the linked maps profile, and those calls keep no log:\n"
       "recall why has nothing of them to show (rows above, if any, are from before the link).\n"
       "What the word matches wait for (\"Search incomplete\"): " +
           exe + " recall words status\n"},
      {"ru",
       "Хуки этого компьютера отвечают через подключённый профиль карт, и эти вызовы журнала не ведут:\n"
       "recall why нечего о них показать (строки выше, если есть, — из времени до подключения).\n"
       "Чего ждёт поиск по словам («Поиск неполный»): " +
           exe + " recall words status\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    box.write(box.home() / ".talvonix" / "config.json",
              std::string(R"({"version": 1, "language": ")") + c.language + R"("})");
    const auto r = box.run({"recall", "why"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want);
  }
  // A row the free hook logged before the link comes first.
  box.write(box.home() / ".talvonix" / "config.json", R"({"version": 1, "language": "en"})");
  box.write(box.home() / ".talvonix" / "recall" / "log.jsonl",
            R"({"ts": "2026-01-10T09:00:00", "result": "silent", "reason": "no-hits", "ms": 12})"
            "\n");
  const auto logged = box.run({"recall", "why"});
  EXPECT_EQ(logged.exit_code, 0) << logged.err;
  EXPECT_NE(logged.out.find("the earlier chats do not have these words"), std::string::npos) << logged.out;
  EXPECT_LT(logged.out.find("the earlier chats do not have these words"),
            logged.out.find("The hooks of this computer answer through the linked maps profile"))
      << logged.out;
  // Not linked: the free account of an empty log.
  fs::remove(box.home() / ".talvonix" / "recall" / "log.jsonl");
  box.write(profile(), R"({"url": "x"})");
  const auto free = box.run({"recall", "why"});
  EXPECT_EQ(free.exit_code, 0) << free.err;
  EXPECT_TRUE(free.out.starts_with("No calls of the hint have been seen yet.\n")) << free.out;
}

// The pids of the live processes started with `word` among their words in the folder `cwd`.
std::vector<int> running(const std::string& word, const fs::path& cwd) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code failed;
    if (fs::read_symlink(entry.path() / "cwd", failed) != cwd || failed) continue;
    const auto cmdline = platform::read_if_present(entry.path() / "cmdline");
    const auto stat = platform::read_if_present(entry.path() / "stat");
    if (!cmdline || !stat || stat->find(") Z ") != std::string::npos) continue;
    if (cmdline->find(std::string(1, '\0') + word + std::string(1, '\0')) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// The hook child waits on the cache database that another process holds under an exclusive
// lock: the runner ends the child's whole group at 0.9 s and prints nothing.
TEST_F(LinkedHooks, AHungChildGivesNothingWithinTheSecond) {
  cache_the_maps();
  auto held = core::store::sqlite::Connection::open((cache() / "client.sqlite3").string());
  held.execute("BEGIN EXCLUSIVE");
  struct Case {
    std::vector<std::string> words;
    std::string name;
  };
  const Case cases[] = {
      {{"start", "--assistant", "claude"}, "SessionStart"},
      {{"recall", "--assistant", "codex"}, "UserPromptSubmit"},
  };
  // The runner bounds its child from the child's start: the program's own start and end, and
  // the child's, are not its to bound (a third of a second each in a build with sanitizers, on
  // a busy machine more). They fall into the reference, a call whose child ends at once on an
  // event that is no JSON. The bound is held in the Release pass: under the sanitizers a
  // loaded machine stretches a start by whole seconds.
  const double limit_s = static_cast<double>(vuziru::linked::hook_runner::CHILD_LIMIT_MS) / 1000 + 0.1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at_once = [&] {
      platform::touch_file(stamp());
      const support::RunOutput r = box.run(c.words, "not an event");
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    };
    const auto hung = [&] {
      platform::touch_file(stamp());
      support::RunOutput r;
      std::thread hook([&] { r = box.run(c.words, event(c.name)); });
      // The child is seen waiting, so the look for what is left of it below can find it.
      bool was_seen = false;
      for (int i = 0; i < 200 && !was_seen; ++i) {
        was_seen = !running("__local_hook", box.cwd()).empty();
        platform::sleep_ms(5);
      }
      hook.join();
      EXPECT_TRUE(was_seen);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(running("__local_hook", box.cwd()), std::vector<int>{});
    };
    const double beyond_s =
        support::excess_beside_reference(at_once, hung, support::IS_SANITIZER_BUILD ? 1e9 : limit_s);
    if (!support::IS_SANITIZER_BUILD) EXPECT_LT(beyond_s, limit_s);
  }
  held.execute("ROLLBACK");
}

// An earlier Claude Code chat and an earlier Codex chat of the person's own archive that spoke
// of billing-worker.py, one of them naming a secret of the person's list.
void write_archive(const Sandbox& box) {
  box.write(
      box.home() / ".claude/projects/-w-shop/0a1b2c3d-old1.jsonl",
      journal_lines::claude_user("old-1", "/w/shop", "the billing-worker.py deploy broke on friday",
                                 "2026-01-10T09:00:00Z") +
          journal_lines::claude_reply("old-1", "/w/shop", "I fixed billing-worker.py with the key zq-own-secret-77",
                                      "2026-01-10T09:01:00Z"));
  box.write(
      box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-old2.jsonl",
      journal_lines::codex_meta("old-2", "/w/shop") +
          journal_lines::codex_user("billing-worker.py broke again with a timeout error", "2026-01-12T10:00:01Z"));
  box.write(box.home() / ".talvonix/secrets.txt", "zq-own-secret-77\n");
}

// The archive lines of a free hint's answer `free_out` as the linked hint gives them: the same
// lines, but for the command. The free hook shortens it to the bare word and names it in the
// heading, the linked one shows its own whole command in each line. Empty when the heading
// does not name the command.
std::string as_linked(std::string want) {
  if (!want.empty() && want.back() == '\n') want.pop_back();
  const std::size_t named = want.find("; the command talvonix here: ");
  if (named == std::string::npos) return "";
  want.erase(named, want.find("):", named) - named);
  const std::string vuziru_word = core::config::quoted(TALVONIX_VUZIRU_EXE);
  for (const std::string word : {"talvonix recall ", "talvonix find "}) {
    for (std::size_t at = want.find(word); at != std::string::npos; at = want.find(word, at + 1)) {
      want.replace(at, std::string_view("talvonix").size(), vuziru_word);
    }
  }
  return want;
}

// After connect, the linked hint reads the person's own chat index, the one `index` builds (or
// the one TALKS_CACHE names): its archive lines are the free hint's for the same question.
TEST_F(LinkedHooks, TheHintReadsThePersonsOwnChatIndex) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  cache_the_maps();
  write_archive(box);
  const std::string asked = "what happened with billing-worker.py?";
  struct Case {
    const char* name;
    std::string talks_cache;  // empty: unset
  };
  const Case cases[] = {{"the data folder's index", ""},
                        {"the index TALKS_CACHE names", (box.root() / "elsewhere" / "talks.db").string()}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.talks_cache.empty()) {
      box.unset_env("TALKS_CACHE");
    } else {
      box.set_env("TALKS_CACHE", c.talks_cache);
    }
    // Without an index the linked hint has no archive lines, as the free one has none; in the
    // second case the data folder's index of the first is there, and TALKS_CACHE names none yet.
    const std::string before = context_of(
        box.run({"recall", "--assistant", "claude"}, question("n" + std::to_string(++n), asked)), "UserPromptSubmit");
    EXPECT_EQ(before.find("Conversation archive"), std::string::npos) << before;
    ASSERT_EQ(box.run({"index"}).exit_code, 0);
    box.write(box.home() / ".talvonix/recall/index.stamp", "");  // no indexer of the free hint below
    std::string linked;
    for (int attempt = 0; attempt < 3 && linked.find("Conversation archive") == std::string::npos; ++attempt) {
      linked = context_of(box.run({"recall", "--assistant", "claude"}, question("l" + std::to_string(++n), asked)),
                          "UserPromptSubmit");
    }
    const auto free = box.run_core({"recall", "--assistant", "claude"}, question("f" + std::to_string(n), asked));
    ASSERT_EQ(free.exit_code, 0);
    ASSERT_NE(free.out.find("Conversation archive"), std::string::npos) << free.out;
    EXPECT_EQ(free.out.find("zq-own-secret-77"), std::string::npos);
    const std::string want = as_linked(free.out);
    ASSERT_NE(want, "") << free.out;
    EXPECT_NE(linked.find(want), std::string::npos) << linked << "\n---\n" << want;
  }
}

// A maps page of `count` Fact Map cards named after `tag`, then a card of its own, "harbor
// signal beacon", and one named `extra` when given.
std::string large_page(int count, const std::string& tag, const std::string& extra = "") {
  Value children = Value::array();
  const auto add = [&](int n, const std::string& name, const std::string& desc) {
    Value card = Value::object();
    card.set("id", "F" + std::to_string(n));
    card.set("name", name);
    if (!desc.empty()) card.set("desc", desc);
    children.push_back(std::move(card));
  };
  for (int i = 1; i <= count; ++i) {
    add(i, tag + " deploy runner step " + std::to_string(i),
        "how the " + tag + " release bundle of step " + std::to_string(i) + " is built and shipped");
  }
  add(count + 1, "harbor signal beacon", "");
  if (!extra.empty()) add(count + 2, extra, "");
  Value root = Value::object();
  root.set("id", "root");
  root.set("name", "Facts");
  root.set("children", std::move(children));
  return "<!doctype html>\n<html><body><script>\nconst F=/*FACT-MAP-DATA-START*/" + base::json::dump(root) +
         "/*FACT-MAP-DATA-END*/;\nconst P=/*PLAN-MAP-DATA-START*/{\"id\": \"root\", \"name\": \"Plans\", "
         "\"children\": []}/*PLAN-MAP-DATA-END*/;\n</script></body></html>\n";
}

// A change of every card of a map large enough that its word-match refresh takes seconds:
// each hook right after it answers within the runner's limit with the map lines it had
// before, while a background child brings the index in step; then the new card is among the
// word matches. (The first hook of the home meets the same: its whole first build is left to
// the background.)
TEST_F(LinkedHooks, AChangeOfALargeMapLeavesEveryHookItsAnswer) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  constexpr int CARDS = 6000;
  const auto ask = [&](const std::string& session, const std::string& prompt) {
    return context_of(box.run({"recall", "--assistant", "claude"}, question(session, prompt)), "UserPromptSubmit");
  };
  // It names card F1, which the map lines show from the maps file itself, and the one card
  // that has "harbor signal beacon", which only the word matches find.
  const std::string asked = "how is the step of F1 doing near the harbor signal beacon";
  cache_page(large_page(CARDS, "amber"), 5);
  const std::string first = ask("q0", asked);
  EXPECT_NE(first.find("trial:F1 "), std::string::npos) << first;
  ASSERT_TRUE(wait_in_step());
  const std::string steady = ask("q1", asked);
  ASSERT_NE(steady.find("Word matches"), std::string::npos) << steady;
  ASSERT_NE(steady.find("trial:F1 "), std::string::npos) << steady;

  cache_page(large_page(CARDS, "cobalt", "zebra gateway lantern"), 6);
  for (int i = 2; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string answer = ask("q" + std::to_string(i), asked);
    EXPECT_NE(answer.find("trial:F1 \"cobalt deploy runner step 1\""), std::string::npos) << answer;
    // The first one's share of the refresh did not bring the index in step: its word matches
    // come from the rows as they stand, under the warning.
    if (i == 2) EXPECT_NE(answer.find("Search incomplete"), std::string::npos) << answer;
  }
  ASSERT_TRUE(wait_in_step());
  const std::string after = ask("q9", "what about the zebra gateway lantern card");
  EXPECT_NE(after.find("«zebra gateway lantern»"), std::string::npos) << after;
  EXPECT_EQ(after.find("Search incomplete"), std::string::npos) << after;
}

// A chat whose folder is gone (a deleted worktree, a moved checkout) on a project without a
// folder of its own, as connect makes it: the refresh that a hook's share leaves still runs in
// the background, for the project the hook chose, and a later hook shows the changed card.
// Nobody but the hooks refreshes the index here.
TEST_F(LinkedHooks, AChatWhoseFolderIsGoneStillGetsItsIndexInStep) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  constexpr int CARDS = 6000;
  ASSERT_EQ(base::json::parse(box.read(profile())).find("folder"), nullptr);
  const fs::path gone = box.root() / "deleted-worktree";
  ASSERT_FALSE(fs::exists(gone));
  int asked = 0;
  const auto ask = [&](const std::string& prompt) {
    Value e = base::json::parse(question("gone" + std::to_string(++asked), prompt));
    e.set("cwd", gone.string());
    return context_of(box.run({"recall", "--assistant", "codex"}, base::json::dump(e)), "UserPromptSubmit");
  };
  // Waits (two minutes at most) for the index to hold both sources with none pending, asking a
  // question every 3 s meanwhile, as the chat would; gives whether it came to that.
  const auto in_step_by_hooks = [&] {
    const auto seconds = [] { return static_cast<double>(platform::monotonic_ns()) / 1e9; };
    const double until = seconds() + 120;
    double next_question = seconds() + 3;
    while (seconds() < until) {
      const auto r = box.run({"recall", "words", "status"});
      if (r.exit_code == 0 && r.out.find("\"pending\": []") != std::string::npos &&
          r.out.find("\"sources\": 2") != std::string::npos) {
        return true;
      }
      if (seconds() >= next_question) {
        (void)ask("how is the harbor signal beacon");
        next_question = seconds() + 3;
      }
      platform::sleep_ms(100);
    }
    return false;
  };
  const std::string asked_for = "what about the zebra gateway lantern card";
  cache_page(large_page(CARDS, "amber"), 5);
  (void)ask(asked_for);
  ASSERT_TRUE(in_step_by_hooks());

  cache_page(large_page(CARDS, "cobalt", "zebra gateway lantern"), 6);
  // The hook's share of the refresh cannot bring a change of this size in step.
  const std::string first = ask("how is the step of F1 doing near the harbor signal beacon");
  EXPECT_NE(first.find("Search incomplete"), std::string::npos) << first;
  ASSERT_TRUE(in_step_by_hooks());
  const std::string after = ask(asked_for);
  EXPECT_NE(after.find("«zebra gateway lantern»"), std::string::npos) << after;
  EXPECT_EQ(after.find("Search incomplete"), std::string::npos) << after;
}

// The lines of the log that tests/fakes/slow_sync.cpp keeps at `log`, one sync a line: the
// call, the process id and the file synced.
std::vector<std::string> syncs_in(const fs::path& log) {
  std::vector<std::string> lines;
  const auto text = platform::read_if_present(log);
  if (!text) return lines;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = text->find('\n', at);
    lines.push_back(text->substr(at, end - at));
    at = end == std::string::npos ? text->size() : end + 1;
  }
  return lines;
}

// A busy disk: every sync of the hook and of its children waits 0.2 s (tests/fakes/slow_sync.cpp
// loaded with LD_PRELOAD). The word-match rows of a question and the review state the
// observation keeps can all be made again, so none of them waits for the disk: on a linked
// home whose index is current, each of five questions keeps its word matches and its archive
// lines within the runner's limit, without one sync; and the free hook answers as it does
// without the wait.
TEST_F(LinkedHooks, ABusyDiskLeavesEveryLinkedQuestionItsWordMatches) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  cache_page(large_page(20, "amber"), 5);
  write_archive(box);
  ASSERT_EQ(box.run({"index"}).exit_code, 0);
  box.write(box.home() / ".talvonix/recall/index.stamp", "");  // no indexer of the free hint below
  const std::string asked = "what happened with billing-worker.py near the harbor signal beacon?";
  const auto linked = [&](const std::string& session) {
    return context_of(box.run({"recall", "--assistant", "claude"}, question(session, asked)), "UserPromptSubmit");
  };
  const auto free = [&](const std::string& session) {
    const auto r = box.run_core({"recall", "--assistant", "claude"}, question(session, asked));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  (void)linked("w0");
  ASSERT_TRUE(wait_in_step());
  const std::string free_before = free("f0");
  const std::string archive = as_linked(free_before);
  ASSERT_NE(archive, "") << free_before;

  const fs::path log = box.root() / "syncs.log";
  box.set_env("LD_PRELOAD", TALVONIX_SLOW_SYNC);
  box.set_env("SLOW_SYNC_MS", "200");
  box.set_env("SLOW_SYNC_LOG", log.string());
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    platform::touch_file(stamp());  // no watcher beside the hook
    const std::size_t synced_before = syncs_in(log).size();
    const std::string answer = linked("b" + std::to_string(i));
    EXPECT_NE(answer.find("Word matches"), std::string::npos) << answer;
    EXPECT_NE(answer.find("«harbor signal beacon»"), std::string::npos) << answer;
    EXPECT_NE(answer.find(archive), std::string::npos) << answer << "\n---\n" << archive;
    // Nothing of the hook waited on the disk: no sync by the runner, its child or the review
    // observation (a background refresh syncs as it should).
    const std::vector<std::string> synced = syncs_in(log);
    for (std::size_t n = synced_before; n < synced.size(); ++n) {
      EXPECT_NE(synced[n].find(" recall words "), std::string::npos) << synced[n];
    }
  }
  EXPECT_EQ(free("f1"), free_before);
}

// The word-match rows of a linked profile expire on the free path's schedule: a question once
// the last expiry is an hour old starts the background refresh, which deletes the rows older
// than seven days and keeps the others.
TEST_F(LinkedHooks, OldWordMatchRowsOfALinkedProfileExpire) {
  cache_the_maps();
  (void)box.run({"recall", "--assistant", "claude"}, question("e0", "how do we run deploy.sh today"));
  ASSERT_TRUE(wait_in_step());
  const fs::path index = word_index();
  ASSERT_TRUE(fs::exists(index));
  // The count's own connection never copies the log into the file as it closes: that copy
  // syncs, and on a busy disk it held the child's writes off past their 0.2 s.
  const auto old_rows = [&] {
    auto con = core::store::sqlite::Connection::open(index.string());
    con.set_at_close(core::store::sqlite::AtClose::leaves_log);
    std::size_t count = 0;
    for (const std::string table : {"tickets", "seen", "viewed", "observed_tools"}) {
      count += con.query("SELECT at FROM " + table + " WHERE at<?", {platform::wall_seconds() - 604800}).size();
    }
    return count;
  };
  // Under the index lock, which the first question's background refresh holds until it has
  // touched the expiry's stamp: the rows and the stamps' times come after all of its work.
  platform::UniqueFd refreshing = platform::open_and_lock(index.string() + ".lock", platform::Wait::yes);
  {
    auto con = core::store::sqlite::Connection::open(index.string());
    const double old = platform::wall_seconds() - 8 * 86400;
    const double recent = platform::wall_seconds() - 6 * 86400;
    con.execute("INSERT INTO tickets VALUES('0123456789abcdef01234567',?,'[]')", {old});
    con.execute("INSERT INTO tickets VALUES('fedcba9876543210fedcba98',?,'[]')", {recent});
    con.execute("INSERT INTO seen VALUES('s','g',?)", {old});
    con.execute("INSERT INTO viewed VALUES('s','web-fact:F1','r',?)", {old});
    con.execute("INSERT INTO observed_tools VALUES('s','v3:c',?)", {old});
    con.commit();
  }
  ASSERT_EQ(old_rows(), 4u);
  const fs::path cache_folder = index.parent_path();
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"map-words.expiry", "map-words.spawn"}) {
    if (fs::exists(cache_folder / name)) fs::last_write_time(cache_folder / name, two_hours_ago);
  }
  platform::touch_file(stamp());
  refreshing.reset();
  // A question on a busy machine may spend its whole time before the word matches and start
  // nothing; the next one starts the refresh then. Once one has run, the expiry is not due for
  // an hour, so rows it left would stay through the questions after it.
  for (int asked = 1; asked <= 5 && old_rows() != 0; ++asked) {
    (void)box.run({"recall", "--assistant", "codex"},
                  question("e" + std::to_string(asked), "how do we run deploy.sh today"));
    for (int tries = 0; tries < 200 && old_rows() != 0; ++tries) platform::sleep_ms(50);
  }
  EXPECT_EQ(old_rows(), 0u);
  auto con = core::store::sqlite::Connection::open(index.string());
  EXPECT_EQ(con.query("SELECT id FROM tickets WHERE id='fedcba9876543210fedcba98'").size(), 1u);
}

}  // namespace
