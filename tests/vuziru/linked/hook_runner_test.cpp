#include "vuziru/linked/hook_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "support/beside_reference.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace runner = vuziru::linked::hook_runner;
namespace fs = std::filesystem;
using platform_test::TempFolder;

// What the runner prints for a child that failed or had nothing to say: nothing at all.
const std::string NOTHING;
const std::string START_EVENT = R"({"hook_event_name": "SessionStart", "cwd": "/w"})";

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// A process that has ended: gone from /proc, or a zombie nobody has reaped yet.
bool is_dead(int pid) {
  const auto stat_text = platform::read_if_present("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return true;
  const std::size_t paren = stat_text->rfind(')');
  return paren != std::string::npos && stat_text->compare(paren + 2, 1, "Z") == 0;
}

TEST(HookRunner, PassesOnlyAJsonObjectFromAChildThatEndedWell) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  };
  const Case cases[] = {
      {"other spacing and escapes are written again in the usual form, non-ASCII as itself",
       R"(printf ' \n{"hookSpecificOutput" :{"hookEventName":"SessionStart","additionalContext":"\u0451\u0436 \ud83d\ude00"}}\n\n')",
       "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \"ёж 😀\"}}"},
      {"an empty object is an object", "echo '{}'", "{}"},
      {"a list", "echo '[1, 2]'", NOTHING},
      {"a text", "echo '\"x\"'", NOTHING},
      {"null", "echo null", NOTHING},
      {"no JSON", "echo hello", NOTHING},
      {"two values", "echo '{} {}'", NOTHING},
      {"nothing", "true", NOTHING},
      {"not UTF-8", "printf '{\"a\": \"\\377\"}'", NOTHING},
      {"exit 1 after valid JSON", "echo '{\"a\": 1}'; exit 1", NOTHING},
      {"killed by a signal", "echo '{\"a\": 1}'; kill -9 $$", NOTHING},
      {"an object over the kept output", "printf '{\"a\": \"'; head -c 4200000 /dev/zero | tr '\\0' x; printf '\"}'",
       NOTHING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runner::answer(shell(c.script), START_EVENT), c.want);
  }
  // Nothing was read from the child's standard error.
  EXPECT_EQ(runner::answer(shell("echo '{\"a\": 1}'; echo noise >&2"), START_EVENT), R"({"a": 1})");
}

TEST(HookRunner, AProgramThatCannotStartGivesNothing) {
  TempFolder dir;
  const fs::path plain = dir.path() / "not-executable";
  platform_test::write_text(plain, "#!/bin/sh\necho '{}'\n");
  EXPECT_EQ(runner::answer({(dir.path() / "missing").string()}, START_EVENT), NOTHING);
  EXPECT_EQ(runner::answer({plain.string()}, START_EVENT), NOTHING);
}

// An answer with nothing in it is not passed on, whichever hook it names: Codex would hand its
// empty context to the model as a message of its own. An answer that says anything, or holds
// anything more, is.
TEST(HookRunner, AnAnswerWithAnEmptyContextIsNotPrinted) {
  struct Case {
    const char* name;
    std::string json;
    bool is_passed;
  };
  const Case cases[] = {
      {"an empty start answer", R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": ""}})",
       false},
      {"an empty question answer",
       R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": ""}})", false},
      {"a context", R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": "x"}})", true},
      {"a context that is no text",
       R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": null}})", true},
      {"a message beside it",
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": ""}, "systemMessage": "m"})",
       true},
      {"a member more inside",
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "", "x": 1}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runner::answer(shell("echo '" + c.json + "'"), START_EVENT), c.is_passed ? c.json : NOTHING);
  }
}

TEST(HookRunner, TheChildGetsTheFirstMillionBytesExactlyAsRead) {
  TempFolder dir;
  const fs::path received = dir.path() / "received";
  const auto child = shell("cat > '" + received.string() + "'; echo '{\"ok\": true}'");
  struct Case {
    const char* name;
    std::string input;
    std::string want_received;
    std::string want_answer;
  };
  std::string big = R"({"hook_event_name": "SessionStart", "prompt": ")" + std::string(1'000'100, 'a') + "\"}";
  const Case cases[] = {
      {"an empty input", "", "", R"({"ok": true})"},
      {"bytes that are no JSON", std::string("\xFF\x00 x", 4), std::string("\xFF\x00 x", 4), R"({"ok": true})"},
      {"an event past the limit", big, big.substr(0, runner::EVENT_LIMIT_BYTES), R"({"ok": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir.path() / "input";
    platform_test::write_text(input, c.input);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(runner::answer_from(fd, child), c.want_answer);
    // What stays beyond the limit is left unread.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.want_received.size()));
    ::close(fd);
    EXPECT_EQ(platform_test::read_text(received), c.want_received);
  }
  // A child that fails after reading the event leaves nothing to print.
  const int fd = ::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(runner::answer_from(fd, shell("cat > /dev/null; exit 1")), NOTHING);
  ::close(fd);
}

// The child and a grandchild it left holding the output pipe both sleep past the limit: the
// whole group is ended and the runner gives up on it within the second.
TEST(HookRunner, ALateChildAndItsGroupAreEndedAtTheLimit) {
  TempFolder dir;
  const fs::path pids = dir.path() / "pids";
  const auto child = shell("sleep 30 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() +
                           "'; printf '{\"late\": '; sleep 30; echo '1}'");
  const double limit_s = static_cast<double>(runner::CHILD_LIMIT_MS) / 1000;
  // The spawn and the reaping of a child are not the runner's to bound: a child that ends at
  // once, timed just before, has them too.
  const auto at_once = [] { EXPECT_EQ(runner::answer(shell("exit 0"), START_EVENT), NOTHING); };
  const auto late = [&] {
    const std::int64_t started = platform::monotonic_ns();
    EXPECT_EQ(runner::answer(child, START_EVENT), NOTHING);
    EXPECT_GE(support::seconds_since(started), limit_s - 0.05);
  };
  EXPECT_LT(support::excess_beside_reference(at_once, late, limit_s + 0.1), limit_s + 0.1);
  std::vector<int> group;
  for (std::string text = platform_test::read_text(pids); !text.empty();) {
    const std::size_t end = text.find('\n');
    group.push_back(std::stoi(text.substr(0, end)));
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  ASSERT_EQ(group.size(), 2u);
  for (const int pid : group) {
    for (int i = 0; i < 200 && !is_dead(pid); ++i) platform::sleep_ms(10);
    EXPECT_TRUE(is_dead(pid)) << pid;
  }
}

}  // namespace
