// The assistants' hooks through the launcher on a profile linked by connect against a stand-in
// account server on 127.0.0.1: the hook route (a linked profile starts the background sync and
// answers through the hook runner; anything else reaches the free hooks) and the throttle of
// the background sync.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/map_site.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using map_test::MapSite;
using support::Sandbox;

constexpr std::int64_t SECOND_NS = 1'000'000'000;

class LinkedHooks : public testing::Test {
 protected:
  LinkedHooks() {
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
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

}  // namespace
