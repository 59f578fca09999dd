// The assistants' hooks through the launcher on a profile linked by connect against a stand-in
// account server on 127.0.0.1: the hook route (a linked profile starts the background sync and
// answers through the hook runner; anything else reaches the free hooks) and the throttle of
// the background sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/store/sqlite_db.hpp"
#include "e2e/map_site.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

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

  MapSite site;
  Sandbox box;
  fs::path folder;
};

// One line of JSON, a hook answer of the named event: what the runner gives whatever the child did.
void expect_hook_answer(const support::RunOutput& r, const std::string& name) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  const auto answer = base::json::parse(r.out);
  const auto* inner = answer.object_at("hookSpecificOutput");
  ASSERT_NE(inner, nullptr) << r.out;
  EXPECT_EQ(*inner->string_at("hookEventName"), name);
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

// The additionalContext of a hook answer of the named event.
std::string context_of(const support::RunOutput& r, const std::string& name) {
  expect_hook_answer(r, name);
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
// lock: the runner ends the child's whole group at 0.9 s and answers the hook's empty answer.
TEST_F(LinkedHooks, AHungChildGivesExactlyTheEmptyAnswerWithinTheSecond) {
  cache_the_maps();
  // What the program takes to start and end by itself (a third of a second in a build with
  // sanitizers, on a busy machine more) is not the runner's to bound: the longest of three.
  double own_s = 0;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t started = platform::monotonic_ns();
    EXPECT_EQ(box.run({"--version"}).exit_code, 0);
    own_s = std::max(own_s, static_cast<double>(platform::monotonic_ns() - started) / 1e9);
  }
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::touch_file(stamp());
    const std::int64_t started = platform::monotonic_ns();
    support::RunOutput r;
    std::thread hook([&] { r = box.run(c.words, event(c.name)); });
    // The child is seen waiting, so the look for what is left of it below can find it.
    bool was_seen = false;
    for (int i = 0; i < 200 && !was_seen; ++i) {
      was_seen = !running("__local_hook", box.cwd()).empty();
      platform::sleep_ms(5);
    }
    hook.join();
    const double elapsed_s = static_cast<double>(platform::monotonic_ns() - started) / 1e9;
    EXPECT_TRUE(was_seen);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"({"hookSpecificOutput": {"hookEventName": ")" + c.name +
                         R"(", "additionalContext": ""}})"
                         "\n");
    // The second itself is held in the Release pass: under the sanitizers the hook's own start
    // and end can outgrow `--version`'s by more than the margin on a busy machine.
    if (!support::IS_SANITIZER_BUILD) EXPECT_LT(elapsed_s, own_s + 1.0);
    EXPECT_EQ(running("__local_hook", box.cwd()), std::vector<int>{});
  }
  held.execute("ROLLBACK");
}

}  // namespace
