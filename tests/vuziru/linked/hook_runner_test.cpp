#include "vuziru/linked/hook_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace runner = vuziru::linked::hook_runner;
namespace fs = std::filesystem;
using platform_test::TempFolder;

const std::string START_FALLBACK =
    R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": ""}})";
const std::string PROMPT_FALLBACK =
    R"({"hookSpecificOutput": {"hookEventName": "UserPromptSubmit", "additionalContext": ""}})";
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
      {"a list", "echo '[1, 2]'", START_FALLBACK},
      {"a text", "echo '\"x\"'", START_FALLBACK},
      {"null", "echo null", START_FALLBACK},
      {"no JSON", "echo hello", START_FALLBACK},
      {"two values", "echo '{} {}'", START_FALLBACK},
      {"nothing", "true", START_FALLBACK},
      {"not UTF-8", "printf '{\"a\": \"\\377\"}'", START_FALLBACK},
      {"exit 1 after valid JSON", "echo '{\"a\": 1}'; exit 1", START_FALLBACK},
      {"killed by a signal", "echo '{\"a\": 1}'; kill -9 $$", START_FALLBACK},
      {"an object over the kept output", "printf '{\"a\": \"'; head -c 4200000 /dev/zero | tr '\\0' x; printf '\"}'",
       START_FALLBACK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runner::answer(shell(c.script), START_EVENT), c.want);
  }
  // Nothing was read from the child's standard error.
  EXPECT_EQ(runner::answer(shell("echo '{\"a\": 1}'; echo noise >&2"), START_EVENT), R"({"a": 1})");
}

TEST(HookRunner, AProgramThatCannotStartGivesTheFallback) {
  TempFolder dir;
  const fs::path plain = dir.path() / "not-executable";
  platform_test::write_text(plain, "#!/bin/sh\necho '{}'\n");
  EXPECT_EQ(runner::answer({(dir.path() / "missing").string()}, START_EVENT), START_FALLBACK);
  EXPECT_EQ(runner::answer({plain.string()}, START_EVENT), START_FALLBACK);
}

// The fallback names SessionStart only for a JSON object that says so; the event is read as
// JSON bytes, whose encoding shows in their first bytes.
TEST(HookRunner, TheFallbackNamesTheEventKind) {
  const auto utf16 = [](std::string_view ascii, bool is_big_endian, bool has_mark) {
    std::string out = has_mark ? (is_big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : ascii) {
      out += is_big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  const auto utf32le = [](std::string_view ascii) {
    std::string out;
    for (const char c : ascii) out += std::string{c, '\0', '\0', '\0'};
    return out;
  };
  struct Case {
    const char* name;
    std::string raw;
    const std::string& want;
  };
  const Case cases[] = {
      {"a start event", START_EVENT, START_FALLBACK},
      {"behind a UTF-8 byte-order mark", "\xEF\xBB\xBF" + START_EVENT, START_FALLBACK},
      {"UTF-16 LE", utf16(START_EVENT, false, false), START_FALLBACK},
      {"UTF-16 BE with its mark", utf16(START_EVENT, true, true), START_FALLBACK},
      {"UTF-32 LE", utf32le(START_EVENT), START_FALLBACK},
      {"a question", R"({"hook_event_name": "UserPromptSubmit", "prompt": "x"})", PROMPT_FALLBACK},
      {"another event", R"({"hook_event_name": "Stop"})", PROMPT_FALLBACK},
      {"no name", R"({"cwd": "/w"})", PROMPT_FALLBACK},
      {"a name that is no text", R"({"hook_event_name": ["SessionStart"]})", PROMPT_FALLBACK},
      {"a list", R"([{"hook_event_name": "SessionStart"}])", PROMPT_FALLBACK},
      {"a cut event", START_EVENT.substr(0, START_EVENT.size() - 1), PROMPT_FALLBACK},
      {"not UTF-8", R"({"hook_event_name": "SessionStart", "x": ")" + std::string("\xFF\"}"), PROMPT_FALLBACK},
      {"empty", "", PROMPT_FALLBACK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runner::answer(shell("exit 3"), c.raw), c.want);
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
  // A cut start event is no JSON, so its fallback names the question hook.
  const int fd = ::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(runner::answer_from(fd, shell("cat > /dev/null; exit 1")), PROMPT_FALLBACK);
  ::close(fd);
}

// The child and a grandchild it left holding the output pipe both sleep past the limit: the
// whole group is ended and the fallback comes within the second.
TEST(HookRunner, ALateChildAndItsGroupAreEndedAtTheLimit) {
  TempFolder dir;
  const fs::path pids = dir.path() / "pids";
  const auto child = shell("sleep 30 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() +
                           "'; printf '{\"late\": '; sleep 30; echo '1}'");
  const std::int64_t started = platform::monotonic_ns();
  const std::string line = runner::answer(child, START_EVENT);
  const double elapsed_s = static_cast<double>(platform::monotonic_ns() - started) / 1e9;
  EXPECT_EQ(line, START_FALLBACK);
  EXPECT_GE(elapsed_s, 0.85);
  EXPECT_LT(elapsed_s, 1.0);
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
