/*
 * Feeds lines and text into the hook output code and compares the bytes that come out, taken from
 * a file, a pipe or an in-memory stream. `_say` joins its lines into one write on whatever stream
 * it gets, and reports false once that stream has lost its reader. ForPerson is itself such a
 * stream: it gathers what is written and puts a single JSON line on the stream beneath it at the
 * first emit, after which writes and emits return false. Its printed state starts unknown and
 * becomes true or false with that one write, which the threaded tests watch from outside.
 */
#include "core/hook/hook_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using core::hook::_assistant;
using core::hook::_say;
using core::hook::_split;
using core::hook::FdStream;
using core::hook::ForPerson;
using platform_test::read_text;
using platform_test::TempFolder;

// A stream that keeps what it was given, as standard output would show it.
class Kept final : public core::hook::HookStream {
 public:
  bool put(std::string_view text) override {
    bytes += text;
    // Counted apart from the bytes, so that a test can tell one joined write from several that add
    // up to the same text.
    ++writes;
    return true;
  }
  std::string bytes;
  int writes = 0;
};

// What `_say` writes to a file descriptor.
std::string said(const std::vector<std::string>& lines) {
  // A new folder for each call, so a case cannot read back what an earlier one wrote.
  TempFolder dir;
  const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FdStream out(fd);
  EXPECT_TRUE(_say(out, lines));
  ::close(fd);
  return read_text(dir / "out");
}

TEST(HookSay, WritesEachLineWithOneLineFeed) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  // The lines are joined with line feeds and one more ends the text, so an empty list still gives
  // "\n". A line feed inside a line passes through as it is, and the three bytes ED A0 80 together
  // become a single "?".
  const Case cases[] = {
      {{}, "\n"},           {{"a", "b"}, "a\nb\n"},        {{"ё"}, "ё\n"},
      {{"x\ny"}, "x\ny\n"}, {{"a\xED\xA0\x80z"}, "a?z\n"},  // a lone surrogate has no UTF-8 form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(said(c.lines), c.want);
    Kept sink;
    EXPECT_TRUE(_say(sink, c.lines));
    EXPECT_EQ(sink.bytes, c.want);
    // The whole message goes out in one put, however many lines it has.
    EXPECT_EQ(sink.writes, 1);
  }
}

TEST(HookSay, ReaderGoneStaysGoneForTheRestOfTheCall) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. With the
  // signal ignored the write fails with EPIPE instead, and `_say` can return false.
  platform::ignore_sigpipe();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  FdStream out(ends[1]);
  EXPECT_FALSE(_say(out, {"lost"}));
  // Once nothing reached the reader, a later hand-over must not count as told.
  EXPECT_FALSE(_say(out, {"also lost"}));
  EXPECT_TRUE(out.is_broken());
  // The descriptor itself now leads to the null device, so other writers of it do not fail.
  EXPECT_EQ(::write(ends[1], "x", 1), 1);
  ::close(ends[1]);
}

TEST(HookSay, ClosedDescriptorFailsEveryTimeAndStaysClosed) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  // The number is already closed here, so the failure is a bad descriptor and not a lost reader.
  FdStream out(ends[1]);
  EXPECT_FALSE(_say(out, {"x"}));
  EXPECT_FALSE(_say(out, {"x"}));
  // F_GETFD gives -1 only for a number that is not open. Had the failed writes put the null device
  // there, as they do for a broken pipe, this would return its flags.
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
}

TEST(HookSplit, DividesTextsAndPersonLines) {
  EXPECT_TRUE(_split({}).ai.empty());
  EXPECT_TRUE(_split({}).person.empty());
  // A string goes to `ai`, an object with "human" gives its text to `person`, and the number 3 is
  // dropped without an error. Order is kept within `ai`: "a" and then "c".
  const std::vector<Value> items = {Value("a"), base::json::parse(R"({"human": "b"})"), Value(3), Value("c")};
  const auto split = _split(items);
  EXPECT_EQ(split.ai, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(split.person, (std::vector<std::string>{"b"}));
  // An object without "human" is refused, unlike the plain number above, which is skipped.
  EXPECT_THROW(_split({base::json::parse(R"({"other": "b"})")}), std::invalid_argument);
}

TEST(HookAssistant, ReadsTheNameFromTheWords) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> want;
  };
  // Exactly two words after the flag form are read as flag and name; a third word breaks that
  // form, and all the words come back joined by spaces. The "=" form cuts at the first "=", so
  // "--assistant=a=b" gives "a=b". An empty name is "", which differs from no words at all, which
  // gives nullopt.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--assistant", "claude"}, "claude"},
      {{"--assistant=codex"}, "codex"},
      {{"--assistant="}, ""},
      {{"--assistant=a=b"}, "a=b"},
      {{"--assistant", "claude", "extra"}, "--assistant claude extra"},
      {{"claude"}, "claude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(_assistant(c.words), c.want);
  }
}

TEST(ForPerson, PrintsOneHookAnswer) {
  struct Case {
    std::vector<std::string> written;
    std::string want;
  };
  const Case cases[] = {
      {{},
       R"({"systemMessage": "A\nB"})"
       "\n"},
      {{"\n", "\n"},
       R"({"systemMessage": "A\nB"})"
       "\n"},
      {{"x\n", "y\n"},
       R"({"systemMessage": "A\nB", "hookSpecificOutput": {"hookEventName": "UserPromptSubmit", )"
       R"("additionalContext": "x\ny"}})"
       "\n"},
      {{"ё \"q\" \\ \t\x01\x7f\n"},
       "{\"systemMessage\": \"A\\nB\", \"hookSpecificOutput\": {\"hookEventName\": "
       "\"UserPromptSubmit\", \"additionalContext\": \"ё \\\"q\\\" \\\\ \\t\\u0001\x7f\"}}\n"},
      {{"a\xED\xA0\x80z"},
       R"({"systemMessage": "A\nB", "hookSpecificOutput": {"hookEventName": "UserPromptSubmit", )"
       R"("additionalContext": "a?z"}})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.written));
    Kept stdout;
    ForPerson out(stdout, {"A", "B"}, "UserPromptSubmit");
    for (const auto& text : c.written) out.write(text);
    // A flush must not send the answer: emit below still has to be the call that prints, and the
    // stream beneath sees one write in total.
    out.flush();
    EXPECT_TRUE(out.emit());
    EXPECT_EQ(stdout.bytes, c.want);
    EXPECT_EQ(stdout.writes, 1);
  }
}

TEST(ForPerson, TakesSayAndPrintsOnceFromTwoThreads) {
  Kept stdout;
  ForPerson out(stdout, {"P"}, "SessionStart");
  EXPECT_TRUE(_say(out, {"one", "two"}));
  EXPECT_EQ(stdout.bytes, "");
  // Neither true nor false yet: the lines are held, and nothing has been tried on the stream
  // beneath.
  EXPECT_EQ(out.printed(), std::nullopt);
  // Each flag is written by one thread and both are read after the join, so they need no lock.
  bool first = false;
  bool second = false;
  std::thread other([&] { first = out.emit(); });
  second = out.emit();
  other.join();
  // Exactly one of the two calls wins the right to print, whichever thread comes first.
  EXPECT_NE(first, second);
  EXPECT_EQ(out.printed(), true);
  EXPECT_EQ(stdout.writes, 1);
  EXPECT_EQ(stdout.bytes, R"({"systemMessage": "P", "hookSpecificOutput": {"hookEventName": )"
                          R"("SessionStart", "additionalContext": "one\ntwo"}})"
                          "\n");
  out.write("late\n");
  EXPECT_FALSE(out.emit());
  EXPECT_EQ(stdout.writes, 1);
}

// A line handed over once the answer has been taken is not in it, so it must not count as told.
TEST(ForPerson, CountsAsToldOnlyWhatIsPrinted) {
  Kept stdout;
  ForPerson out(stdout, {"P"}, "UserPromptSubmit");
  EXPECT_TRUE(_say(out, {"before"}));
  EXPECT_TRUE(out.emit());
  EXPECT_FALSE(_say(out, {"after"}));
  EXPECT_FALSE(out.write("after\n"));
  EXPECT_EQ(stdout.bytes.find("after"), std::string::npos);
}

// A stream that holds its first write until released, and then reports the reader gone.
class Held final : public core::hook::HookStream {
 public:
  // Marks its arrival before it blocks, so that `wait_entered` can see a write in progress. The
  // wait gives up the mutex, which is what lets `release` set its flag.
  bool put(std::string_view) override {
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released; });
    return false;
  }
  void wait_entered() {
    std::unique_lock lock(m_mutex);
    // The flag is checked before sleeping, so a put that arrived earlier is not missed.
    m_changed.wait(lock, [&] { return m_entered; });
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_released = false;
};

// The second of two emits returns while the first is still printing: its caller waits for the
// outcome instead of reading "not yet known" as "printed", so a lost answer is seen as lost.
TEST(ForPerson, SecondEmitCanWaitForTheFirstOnesOutcome) {
  Held stdout;
  ForPerson out(stdout, {"P"}, "UserPromptSubmit");
  std::thread first([&] { (void)out.emit(); });
  // Without this wait the emit below could win the race, block inside put, and never get to the
  // line that starts the releaser.
  stdout.wait_entered();
  EXPECT_FALSE(out.emit());
  EXPECT_EQ(out.printed(), std::nullopt);
  // The short wait runs out while the write is still held, so the outcome stays unknown.
  EXPECT_EQ(out.wait_printed(0.01), std::nullopt);
  // The release has to come from another thread, because this one is about to block in
  // `wait_printed`. The pause gives that wait time to begin first.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stdout.release();
  });
  // False is what put returned, so the waiter learns that the answer was lost.
  EXPECT_EQ(out.wait_printed(30), false);
  first.join();
  releaser.join();
}

TEST(ForPerson, RemembersThatItsAnswerWasLost) {
  platform::ignore_sigpipe();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  FdStream stdout(ends[1]);
  ForPerson out(stdout, {"P"}, "UserPromptSubmit");
  EXPECT_FALSE(out.emit());
  // emit also returns false to a caller who merely came second. Here `printed` tells the two
  // apart: false means the write failed, nullopt that it is not settled.
  EXPECT_EQ(out.printed(), false);
  ::close(ends[1]);
}

// The answer schema Codex publishes for a hook event, or null when it is not at hand.
Value answer_schema(const std::string& event) {
  // The event "session-start" is looked up as "session-start.command.output.schema.json".
  const std::filesystem::path path = std::filesystem::path(TALVONIX_SHARED_DIR) / "fixtures/codex-hook-schemas" /
                                     (event + ".command.output.schema.json");
  std::ifstream in(path);
  // The null Value lets the caller skip its checks where the fixtures are absent.
  if (!in) return Value();
  std::stringstream text;
  text << in.rdbuf();
  return base::json::parse(text.str());
}

// Codex refuses an answer with a key its schema does not name, at the top or inside
// hookSpecificOutput: each key must be a property, strings where the schema says so.
void expect_fits(const Value& answer, const Value& schema) {
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on with its next
  // case.
  ASSERT_TRUE(answer.is_object());
  const Value* properties = schema.object_at("properties");
  const Value* definitions = schema.object_at("definitions");
  ASSERT_NE(properties, nullptr);
  ASSERT_NE(definitions, nullptr);
  const Value* inner_schema = nullptr;
  for (const auto& [name, definition] : definitions->as_object()) {
    // The start of the definition's name differs between events, so it is found by its ending.
    if (name.ends_with("HookSpecificOutputWire")) inner_schema = &definition;
  }
  ASSERT_NE(inner_schema, nullptr);
  for (const auto& [key, value] : answer.as_object()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(properties->as_object().contains(key));
    if (key == "systemMessage") {
      EXPECT_TRUE(value.is_string());
    }
    // The rest of the loop looks inside the nested object, which is the only key with a schema of
    // its own here.
    if (key != "hookSpecificOutput") continue;
    ASSERT_TRUE(value.is_object());
    const Value* inner = inner_schema->object_at("properties");
    for (const auto& [inner_key, inner_value] : value.as_object()) {
      SCOPED_TRACE(inner_key);
      EXPECT_TRUE(inner->as_object().contains(inner_key));
      EXPECT_TRUE(inner_value.is_string());
    }
    for (const Value& required : *inner_schema->array_at("required")) {
      EXPECT_TRUE(value.as_object().contains(required.as_string()));
    }
    const Value* names = definitions->object_at("HookEventNameWire");
    ASSERT_NE(names, nullptr);
    const auto& allowed = *names->array_at("enum");
    // The event name must also be one of the values the schema lists, not just any string.
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), *value.find("hookEventName")), allowed.end());
  }
}

TEST(ForPerson, AnswersFitCodexsAnswerSchema) {
  struct Case {
    std::string schema, event_name;
    std::vector<std::string> written;
  };
  // The first case has no written text and so tests an answer without hookSpecificOutput; the
  // other two include it.
  const Case cases[] = {
      {"user-prompt-submit", "UserPromptSubmit", {}},
      {"user-prompt-submit", "UserPromptSubmit", {"x\n"}},
      {"session-start", "SessionStart", {"y\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event_name + testing::PrintToString(c.written));
    const Value schema = answer_schema(c.schema);
    // The skip leaves the whole test, not just this case.
    if (schema.is_null()) GTEST_SKIP() << "no Codex hook schemas beside the project";
    Kept stdout;
    ForPerson out(stdout, {"A"}, c.event_name);
    for (const auto& text : c.written) out.write(text);
    expect_fits(base::json::parse(out.answer()), schema);
  }
}

}  // namespace
