// The hint hook and the recall command run as the assistants and a person run them: events
// piped into `talvonix-core recall --assistant claude|codex` over a real talks.db built by
// `talvonix-core index` from journals of both assistants, with the hint log read back; the
// refusals, a terminal, an output nobody reads, `recall why` and `recall --help`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/rules.hpp"
#include "core/hook/limits.hpp"
#include "platform/file_lock.hpp"
#include "support/beside_reference.hpp"
#include "support/chat_journals.hpp"
#include "support/heavy_input.hpp"
#include "support/hook_calls.hpp"
#include "support/json_lines.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"
#include "support/shown_usage.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

const std::string CORE_WORD = core::config::quoted(TALVONIX_CORE_EXE);
const fs::path REAL = fs::path(TALVONIX_SHARED_DIR) / "fixtures" / "real";

std::string claude_line(const std::string& role, const std::string& ts, const std::string& text) {
  return role == "user" ? journal_lines::claude_user("old-1", "/w/shop", text, ts)
                        : journal_lines::claude_reply("old-1", "/w/shop", text, ts);
}

std::string codex_line(const std::string& ts, const std::string& type, const Value& payload) {
  Value line = Value::object();
  line.set("timestamp", ts);
  line.set("type", type);
  line.set("payload", payload);
  return base::json::dump(line) + "\n";
}

std::string event(const std::string& prompt, const std::string& session = "cur-1") {
  Value e = Value::object();
  e.set("session_id", session);
  e.set("prompt", prompt);
  return base::json::dump(e);
}

// A home with an earlier Claude Code chat (a breakage and its fix) and an earlier Codex chat
// (the breakage again), indexed into talks.db by the program itself.
struct Archive {
  Sandbox box;
  Archive() {
    box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en"})");
    box.write(box.home() / ".claude/projects/-w-shop/0a1b2c3d-old1.jsonl",
              claude_line("user", "2026-01-10T09:00:00Z",
                          "the billing-worker.py deploy broke on friday, the queue is stuck") +
                  claude_line("assistant", "2026-01-10T09:01:00Z",
                              "I fixed billing-worker.py: the deploy works again after the rollback."));
    Value meta = Value::object();
    meta.set("id", "old-2");
    meta.set("cwd", "/w/shop");
    Value said = Value::object();
    said.set("type", "user_message");
    said.set("message", "billing-worker.py broke again with a timeout error");
    box.write(box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-old2.jsonl",
              codex_line("2026-01-12T10:00:00.000Z", "session_meta", meta) +
                  codex_line("2026-01-12T10:00:01.000Z", "event_msg", said));
    const RunOutput indexed = box.run_core({"index"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    fresh_stamp();
  }
  // The hook starts no indexer of its own while the stamp is fresh: none outlives the test.
  void fresh_stamp() const { box.write(box.home() / ".talvonix/recall/index.stamp", ""); }
  fs::path log() const { return box.home() / ".talvonix/recall/log.jsonl"; }
  std::vector<Value> rows() const { return support::json_lines(box.read(log())); }
  Value last_row() const {
    const auto all = rows();
    return all.empty() ? Value() : all.back();
  }
  RunOutput hook(const std::string& assistant, const std::string& stdin_bytes) const {
    return box.run_core({"recall", "--assistant", assistant}, stdin_bytes);
  }
};

// The hint for billing-worker.py as the hook prints it: the command is shortened to the bare
// word, and the heading names the full command once.
const std::string SPOKEN =
    "🧠 Talvonix · Conversation archive (look if needed; the command talvonix here: " + CORE_WORD +
    "):\n"
    "   \"billing-worker.py\" - 2026-01-10..2026-01-12 · word-based search categories: "
    "deploy 2, breakage 2, fix 1, rollback 1\n"
    "   open a category: talvonix recall list \"billing-worker.py\" deploy\n"
    "   search the archive: talvonix find \"billing-worker.py\"\n";

TEST(RecallHook, SpeaksTheHintForBothAssistantsAndLogsOneRow) {
  for (const std::string assistant : {"claude", "codex"}) {
    SCOPED_TRACE(assistant);
    Archive a;
    const RunOutput r = a.hook(assistant, event("what happened with billing-worker.py?"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, SPOKEN);
    EXPECT_EQ(r.err, "");
    const auto rows = a.rows();
    ASSERT_EQ(rows.size(), 1u);
    const Value& row = rows[0];
    EXPECT_EQ(row.as_object().key_at(0), "ts");
    EXPECT_EQ(*row.string_at("assistant"), assistant);
    EXPECT_EQ(*row.string_at("session"), "cur-1");
    EXPECT_EQ(*row.string_at("result"), "spoke");
    EXPECT_TRUE(row.find("reason")->is_null());
    EXPECT_EQ(*row.string_at("index"), "ok");
    EXPECT_EQ(row.bool_at("partial"), false);
    EXPECT_EQ(row.array_at("shown")->size(), 1u);
    EXPECT_FALSE(row.as_object().contains("stage"));
    EXPECT_TRUE(row.int_at("ms").has_value());

    // The same question again has nothing new: silence, and its own row.
    const RunOutput again = a.hook(assistant, event("and billing-worker.py?"));
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(*a.last_row().string_at("result"), "silent");
    EXPECT_EQ(*a.last_row().string_at("reason"), "nothing-new");
    EXPECT_EQ(a.rows().size(), 2u);
  }
}

TEST(RecallHook, EventsThatAreNoEventsAreSilentAndLogged) {
  Archive a;
  std::string exact = R"({"session_id": "big", "prompt": "hello", "pad": ")";
  exact += std::string(core::hook::EVENT_MAX - exact.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), core::hook::EVENT_MAX);
  std::string one_more = exact;
  one_more.insert(one_more.size() - 2, "a");
  std::string five_mib = exact;
  five_mib.insert(five_mib.size() - 2, std::string(5 * 1024 * 1024 - exact.size(), 'a'));
  struct Case {
    std::string name, event, error;
  };
  const Case cases[] = {
      {"not json", "what about billing-worker.py?", "not-an-event"},
      {"empty", "", "not-an-event"},
      {"a list", R"(["billing-worker.py"])", "not-an-event"},
      {"one byte past the limit", one_more, "not-an-event"},
      {"5 MiB", five_mib, "not-an-event"},
      {"exactly the limit", exact, ""},
      {"invalid UTF-8 in a string", "{\"prompt\": \"caf\xff\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput r = a.hook("claude", c.event);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const Value row = a.last_row();
    ASSERT_TRUE(row.is_object());
    if (c.error.empty()) {
      EXPECT_EQ(row.find("error"), nullptr) << base::json::dump(row);
    } else {
      EXPECT_EQ(*row.string_at("reason"), "error");
      EXPECT_EQ(*row.string_at("error"), c.error);
    }
  }
  EXPECT_EQ(a.rows().size(), std::size(cases));
}

// What the assistants write into the person's turn is no question: a finished background
// task's notice with the line that points at its output, and an editor note, are silent as
// put-in, whatever the names of the last reply and of the note; a slash command is asked as
// what the person typed after it, a question after editor notes as typed.
TEST(RecallHook, InsertionsAreNoQuestionAndASlashCommandIsItsArguments) {
  const std::string notice =
      "<task-notification>\n<task-id>b1</task-id>\n<output-file>/tmp/claude/tasks/b1.output</output-file>\n"
      "<status>completed</status>\n<summary>Background command \"run the tests\" completed</summary>\n"
      "</task-notification>\nRead the output file to retrieve the result: /tmp/claude/tasks/b1.output";
  // Claude Code's editor notes name a file the archive knows, though nobody typed it.
  const std::string opened =
      "<ide_opened_file>The user opened the file /w/shop/billing-worker.py in the IDE. This may or may not be "
      "related to the current task.</ide_opened_file>";
  const std::string selected =
      "<ide_selection>The user selected the lines 3 to 4 from /w/shop/billing-worker.py:\nqueue.flush()\n\n"
      "This may or may not be related to the current task.</ide_selection>";
  struct Case {
    std::string name, prompt, out, reason;
  };
  const Case cases[] = {
      {"a notice", notice, "", "put-in"},
      {"two notices", notice + "\n" + notice, "", "put-in"},
      {"an empty slash command",
       "<command-name>/clear</command-name>\n            <command-message>clear</command-message>\n"
       "            <command-args></command-args>",
       "", "put-in"},
      {"a slash command with arguments",
       "<command-message>ask</command-message>\n<command-name>/ask</command-name>\n"
       "<command-args>what happened with billing-worker.py?</command-args>",
       SPOKEN, ""},
      {"an editor note of the open file", opened, "", "put-in"},
      {"editor notes before what was typed", opened + "\n" + selected + "\nthanks, that is all", "", "thanks"},
      {"an editor note before the typed question", selected + "\nwhat happened with billing-worker.py?", SPOKEN, ""},
  };
  for (const std::string assistant : {"claude", "codex"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(assistant + ": " + c.name);
      Archive a;
      // A last reply whose names a hint could take.
      a.box.write("cur-1.jsonl", claude_line("user", "2026-01-13T09:00:00Z", "run the tests in the background") +
                                     claude_line("assistant", "2026-01-13T09:00:05Z",
                                                 "Started `billing-worker.py` checks in the background."));
      Value e = base::json::parse(event(c.prompt));
      e.set("transcript_path", (a.box.cwd() / "cur-1.jsonl").string());
      const RunOutput r = a.hook(assistant, base::json::dump(e));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      const Value row = a.last_row();
      EXPECT_EQ(*row.string_at("result"), c.out.empty() ? "silent" : "spoke");
      EXPECT_EQ(base::json::dump(*row.find("reason")), c.reason.empty() ? "null" : "\"" + c.reason + "\"")
          << base::json::dump(row);
    }
  }
}

// A 4 MiB prompt of marks that never close is read within the deadline: one row, and it tells
// what was asked, not that the question was still coming.
TEST(RecallHook, APromptOfManyUnclosedMarksIsAnsweredInTime) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  Archive a;
  const std::string e =
      event(support::unclosed_marks("[Image:", core::hook::EVENT_MAX - 200) + "what happened with billing-worker.py?");
  ASSERT_LE(e.size(), core::hook::EVENT_MAX);
  // The program's start and end, which no watchdog covers, fall into a call on a short prompt
  // with nothing to tell (nothing told in the chat before the long one) timed just before.
  const auto short_question = [&] { EXPECT_EQ(a.hook("claude", event("hello there")).out, ""); };
  const auto long_prompt = [&] {
    const std::size_t before = a.rows().size();
    const RunOutput r = a.hook("claude", e);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, SPOKEN);
    EXPECT_EQ(r.err, "");
    const auto rows = a.rows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(*rows.back().string_at("result"), "spoke") << base::json::dump(rows.back());
    EXPECT_FALSE(rows.back().as_object().contains("stage"));
  };
  EXPECT_LT(support::excess_beside_reference(short_question, long_prompt, core::hint::HARD), core::hint::HARD);
}

TEST(RecallHook, ARefusedConfigurationOrAnOffSwitchSaysNothing) {
  struct Case {
    std::string config;
    std::size_t rows;
  };
  const Case cases[] = {
      {R"({"version": 2})", 0},
      {R"({"version": 1, "language": "en", "recall": false})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Archive a;
    a.box.write(a.box.home() / ".talvonix/config.json", c.config);
    const RunOutput r = a.hook("claude", event("what happened with billing-worker.py?"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(a.rows().size(), c.rows);
    if (c.rows == 1) {
      EXPECT_EQ(*a.last_row().string_at("reason"), "off");
    }
  }
}

TEST(RecallHook, AnOutputNobodyReadsIsNoHintTold) {
  Archive a;
  const fs::path in = a.box.write("event.json", event("what happened with billing-worker.py?"));
  const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const RunOutput r = a.box.run_core_on({"recall", "--assistant", "claude"}, in_fd, ends[1]);
  ::close(ends[1]);
  ::close(in_fd);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const Value row = a.last_row();
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(*row.string_at("result"), "silent");
  EXPECT_EQ(*row.string_at("reason"), "no-reader");
  EXPECT_EQ(row.array_at("shown")->size(), 0u);
}

// A parent that leaves a standard descriptor closed hands its number to the first file the
// hook opens: the hint went into the chat's lock file and the row said "spoke". Through either
// executable, a closed output is an output nobody reads, and no file of ours holds the hint.
TEST(RecallHook, AClosedStandardDescriptorTakesNoFileOfOurs) {
  struct Case {
    int closed_fd;
    std::string result, reason;
  };
  const Case cases[] = {
      {0, "silent", "error"},  // no event at all
      {1, "silent", "no-reader"},
      {2, "spoke", ""},
  };
  for (const std::string program : {TALVONIX_CORE_EXE, TALVONIX_VUZIRU_EXE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " closed " + std::to_string(c.closed_fd));
      Archive a;
      const RunOutput r = a.box.run_with_closed(program, {"recall", "--assistant", "claude"}, c.closed_fd,
                                                event("what happened with billing-worker.py?"));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      if (c.closed_fd == 2) {
        EXPECT_NE(r.out.find("billing-worker.py"), std::string::npos) << r.out;
      }
      const auto rows = a.rows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(*rows[0].string_at("result"), c.result);
      const std::string* reason = rows[0].string_at("reason");
      EXPECT_EQ(reason ? *reason : "", c.reason);
      if (c.result == "silent") {
        EXPECT_EQ(rows[0].array_at("shown")->size(), 0u);
      }
      for (const auto& entry : fs::recursive_directory_iterator(a.box.home())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(a.box.read(entry.path()).find("🧠"), std::string::npos) << entry.path();
      }
    }
  }
}

// A parent may hand over a pipe with O_NONBLOCK set: the first read then answers EAGAIN
// before the event has come, which ended the hook with no answer and no row.
TEST(RecallHook, ANonBlockingInputIsWaitedFor) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  for (const std::string assistant : {"claude", "codex"}) {
    SCOPED_TRACE(assistant);
    Archive a;
    // Late enough that the hook, which needs about 0.25 s to start in a checked build, is
    // already reading; early enough to leave its lookup most of its second.
    const RunOutput r =
        support::run_with_late_input(a.box, {"recall", "--assistant", assistant},
                                     event("what happened with billing-worker.py?"), std::chrono::milliseconds(500));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, SPOKEN);
    EXPECT_EQ(r.err, "");
    const auto rows = a.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].string_at("result"), "spoke");
  }
}

TEST(RecallHook, AnEventThatNeverEndsIsCutOffWithALateRow) {
  struct Case {
    std::string config;
    std::size_t rows;
  };
  const Case cases[] = {
      {R"({"version": 1, "language": "en"})", 1},
      {R"({"version": 2})", 0},  // no configuration: no row from either path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Archive a;
    a.box.write(a.box.home() / ".talvonix/config.json", c.config);
    // Well past HARD and its two graces, far below a hang.
    a.box.set_time_limit_ms(20'000);
    const auto cut_off = [&] {
      const RunOutput r = support::run_with_unended_input(a.box, {"recall", "--assistant", "claude"},
                                                          R"({"prompt": "billing-worker.py)");
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    };
    // The late row is written on a thread that the process waits for only GRACE: a disk that
    // stalls past it loses the row, as the hook's bound wants. A call made again meets the
    // disk at another moment; one that never writes the row fails every time.
    cut_off();
    for (int again = 0; again < 2 && c.rows > 0 && a.rows().empty() && !::testing::Test::HasFailure(); ++again) {
      cut_off();
    }
    const auto rows = a.rows();
    ASSERT_EQ(rows.size(), c.rows);
    if (c.rows == 0) continue;
    const Value& row = rows[0];
    EXPECT_EQ(*row.string_at("stage"), "event");
    EXPECT_EQ(*row.string_at("assistant"), "claude");
    EXPECT_EQ(*row.string_at("result"), "silent");
    EXPECT_EQ(*row.string_at("reason"), "out-of-time");
    EXPECT_EQ(row.array_at("shown")->size(), 0u);
    EXPECT_EQ(row.bool_at("partial"), true);
    EXPECT_GE(*row.int_at("ms"), 1300);
  }
}

TEST(RecallHook, ATerminalOnStandardInputGetsTheUsage) {
  Archive a;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    GTEST_SKIP() << "no pseudo terminal on this machine";
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"recall", "--assistant", "claude"}, std::vector<std::string>{"recall"}}) {
    SCOPED_TRACE(words.size());
    const RunOutput r = a.box.run_core_on(words, terminal);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, support::shown_usage(core::hint::USAGE, CORE_WORD) + "\n");
  }
  ::close(terminal);
  ::close(master);
  EXPECT_TRUE(a.rows().empty());
}

TEST(RecallCommand, HelpAndWhyAnswerAsWritten) {
  Archive a;
  // The usage names the command that really reaches the program, never the script form.
  const std::string usage = support::shown_usage(core::hint::USAGE, CORE_WORD) + "\n";
  ASSERT_EQ(usage.find("python3 -m"), std::string::npos);
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"recall", "--help"}, 0, usage, ""},
      {{"recall", "-h", "list"}, 0, usage, ""},
      {{"recall", "help"}, 0, usage, ""},
      {{"recall", "why"},
       0,
       "No calls of the hint have been seen yet.\n"
       "Check that the settings of the assistant have the hook line (UserPromptSubmit) with the\n"
       "command:   " +
           CORE_WORD +
           " recall --assistant claude   (or codex)\n"
           "The log of the calls: " +
           a.log().string() + "\n",
       ""},
      {{"recall", "why", "--last", "0"}, 2, "", usage},
      {{"recall", "why", "3"}, 2, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const RunOutput r = a.box.run_core(c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The hybrid executable hands the word to the free dispatcher.
  EXPECT_EQ(a.box.run({"recall", "--help"}).out,
            support::shown_usage(core::hint::USAGE, core::config::quoted(TALVONIX_VUZIRU_EXE)) + "\n");

  ASSERT_EQ(a.hook("claude", event("what happened with billing-worker.py?")).exit_code, 0);
  ASSERT_EQ(a.hook("codex", "not json").exit_code, 0);
  const RunOutput why = a.box.run_core({"recall", "why", "--last", "2"});
  EXPECT_EQ(why.exit_code, 0);
  EXPECT_NE(why.out.find(" · claude · told: "), std::string::npos) << why.out;
  EXPECT_NE(why.out.find(" · codex · "), std::string::npos) << why.out;
  EXPECT_NE(why.out.find("of the last 2: told 1, silent 1 (error 1)"), std::string::npos) << why.out;

  a.box.write(a.box.home() / ".talvonix/config.json", R"({"version": 2})");
  const RunOutput refused = a.box.run_core({"recall", "why"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("talvonix: ", 0), 0u) << refused.err;
}

// An unreadable secrets.txt masks nothing, as a missing one does; `recall why` is where a
// person asks why the hint said what it said, so its last line tells that the list is not in
// force, in the configured language.
TEST(RecallCommand, WhyTellsThatAnUnreadableSecretListMasksNothing) {
  struct Case {
    const char* language;
    std::string last;
  };
  const Case cases[] = {
      {"en", "secrets.txt cannot be read: the secrets listed in it are not masked\n"},
      {"ru", "secrets.txt не читается: секреты из его списка не скрываются\n"},
  };
  // Root reads a file of mode 000 anyway: a folder in the list's place is unreadable to all.
  enum class Put { folder, readable, unreadable };
  for (const Put put : {Put::folder, Put::readable, Put::unreadable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.language) + " " + std::to_string(static_cast<int>(put)));
      Sandbox box;
      box.write(box.home() / ".talvonix/config.json",
                std::string(R"({"version": 1, "language": ")") + c.language + R"("})");
      const std::string without = box.run_core({"recall", "why"}).out;
      EXPECT_EQ(without.find("secrets.txt"), std::string::npos) << without;
      const fs::path list = box.home() / ".talvonix/secrets.txt";
      if (put == Put::folder) {
        fs::create_directories(list);
      } else {
        box.write(list, "hunter2\n");
      }
      if (put == Put::unreadable) {
        fs::permissions(list, fs::perms::none);
        if (::access(list.c_str(), R_OK) == 0) GTEST_SKIP() << "root reads every file";
      }
      const RunOutput r = box.run_core({"recall", "why"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, without + (put == Put::readable ? "" : c.last));
    }
  }
}

// Right after install the start hook has begun the first build, which makes talks.db at once
// and fills it only when it ends: a question then meets an open, empty index. While the build
// holds the writer lock that is no index yet; once nobody writes, an empty index means no
// earlier chats. A new chat's journal, which Claude Code writes only after the hook, is no note.
TEST(RecallHook, AnIndexStillBeingBuiltIsNoIndexYet) {
  Sandbox box;
  box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en"})");
  const RunOutput indexed = box.run_core({"index"});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
  const fs::path db = box.home() / ".talvonix/cache/talks.db";
  ASSERT_TRUE(fs::is_regular_file(db));
  // The start of the build, as the start hook leaves it: no other indexer is started.
  box.write(box.home() / ".talvonix/recall/index.stamp", "");
  Value asked = Value::object();
  asked.set("session_id", "new-1");
  asked.set("prompt", "what about billing-worker.py?");
  asked.set("transcript_path", (box.home() / ".claude/projects/-w-shop/new-1.jsonl").string());
  const fs::path log = box.home() / ".talvonix/recall/log.jsonl";
  struct Case {
    bool is_building;
    std::string reason, told;
  };
  const Case cases[] = {
      {true, "no-index",
       "silent: there is no index of the chats yet - its building was started less than a minute ago"},
      {false, "no-history", "silent: there are no earlier chats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    platform::UniqueFd lock = platform::open_lock_file(db.string() + ".lock");
    if (c.is_building) {
      ASSERT_TRUE(platform::try_lock(lock.get()));
    }
    const RunOutput r = box.run_core({"recall", "--assistant", "claude"}, base::json::dump(asked));
    lock.reset();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    const auto rows = support::json_lines(box.read(log));
    ASSERT_FALSE(rows.empty());
    const Value& row = rows.back();
    EXPECT_EQ(*row.string_at("result"), "silent");
    EXPECT_EQ(*row.string_at("reason"), c.reason);
    EXPECT_EQ(*row.string_at("index"), "ok");
    EXPECT_TRUE(row.find("journal")->is_null());
    EXPECT_EQ(row.bool_at("partial"), false);
    const RunOutput why = box.run_core({"recall", "why", "--last", "1"});
    EXPECT_EQ(why.exit_code, 0) << why.err;
    EXPECT_NE(why.out.find(" · claude · " + c.told + " · "), std::string::npos) << why.out;
    EXPECT_EQ(why.out.find("journal"), std::string::npos) << why.out;
  }
}

TEST(RecallCommand, ListOpensACategoryOfTheHint) {
  Archive a;
  const RunOutput r = a.box.run_core({"recall", "list", "billing-worker.py", "fix"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("I fixed billing-worker.py"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("timeout error"), std::string::npos) << r.out;  // tells no fix
  const RunOutput wrong = a.box.run_core({"recall", "list"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.out, "");
}

// Every chat ever seen leaves a state file and its lock: an index run that ends well deletes
// the month-old ones, temporary files of failed writes included, and keeps the rest.
TEST(RecallState, AnIndexRunSweepsMonthOldHintState) {
  Archive a;
  const fs::path folder = a.box.home() / ".talvonix/recall/state";
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  struct Case {
    std::string name;
    int age_days;
    bool stays;
  };
  const Case cases[] = {
      {"claude-old.json", 40, false},  {"claude-old.json.lock", 40, false},  {".claude-x.json.a1b2.tmp", 31, false},
      {"codex-recent.json", 29, true}, {"codex-recent.json.lock", 29, true}, {".codex-y.json.c3d4.tmp", 1, true},
      {"claude-new.json", 0, true},
  };
  for (const auto& c : cases) {
    const fs::path path = a.box.write(folder / c.name, "{}");
    const struct timespec times[2] = {{now - c.age_days * 86'400 - 60, 0}, {now - c.age_days * 86'400 - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  const RunOutput r = a.box.run_core({"index"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder / c.name), c.stays);
  }
}

TEST(RecallHook, RunsOverRealJournals) {
  if (!fs::is_directory(REAL)) GTEST_SKIP() << "no real journals at " << REAL;
  Sandbox box;
  box.set_env("CLAUDE_CONFIG_DIR", (REAL / "claude").string());
  box.set_env("CODEX_HOME", (REAL / "codex").string());
  box.write(box.home() / ".talvonix/config.json", R"({"version": 1, "language": "en"})");
  ASSERT_EQ(box.run_core({"index"}).exit_code, 0);
  box.write(box.home() / ".talvonix/recall/index.stamp", "");
  for (const std::string prompt :
       {"what did we change in the todo list and the tests?", "как там файл README.md и package.json?"}) {
    SCOPED_TRACE(prompt);
    const RunOutput r = box.run_core({"recall", "--assistant", "claude"}, event(prompt));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
  }
  const std::string log = box.read(box.home() / ".talvonix/recall/log.jsonl");
  EXPECT_EQ(log.find("\"error\""), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
