#include "core/hint/own_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "core/talks/record.hpp"

namespace {

namespace hint = core::hint;

TEST(OwnText, RemovesWhatProgramsInserted) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      // No sign: back unchanged, blanks included.
      {"just a question", "just a question"},
      {"  padded question  ", "  padded question  "},
      {"see [Image: x]", "see [Image: x]"},  // a mark that does not begin its line
      {"<system-reminder>\nremember X\n</system-reminder>\nWhat is Y?", "What is Y?"},
      {"What is Y?\n<system-reminder>unclosed", "What is Y?"},
      {"[Image: source: /tmp/a.png] what is this?", "what is this?"},
      {"[Request interrupted by user]\nfix it", "fix it"},
      {"[Image: no end\nnext line", "next line"},  // no "]": the rest of its line only
      {"<task-notification>\n<task-id>1</task-id>\n</task-notification>", ""},
      {"<system-reminder>a</system-reminder> tail text\nnext", "tail text\nnext"},
      {"<system-reminder>a</system-reminder><command-name>/x</command-name>\nq", "q"},
      {"<system-reminder>a<system-reminder>b</system-reminder>c</system-reminder>\nq", "q"},
      // A self-closing nested tag does not deepen; "</name >" does not close.
      {"<system-reminder>a<system-reminder/>b</system-reminder>\nq", "q"},
      {"<system-reminder>a</system-reminder >b\nq", ""},
      {"<local-command-stdout>out</local-command-stdout>\nq", "q"},
      {"Base directory for this skill: /x\nrest", ""},
      {"question\n# AGENTS.md instructions\nblah", "question"},
      {"<environment_context>\n<cwd>/x</cwd>\n</environment_context>\nq", "q"},
      {"<permissions instructions>\nx\n</permissions instructions>\nq", "q"},
      {"q\n   <system-reminder>x</system-reminder>   \nr", "q\nr"},
      // A tag's name must end there: <system-reminders> is no program tag.
      {"<system-reminders>x\nq", "<system-reminders>x\nq"},
      // A finished background task's notice goes with the line that points at its output.
      {"<task-notification>\n<task-id>b1</task-id>\n<status>completed</status>\n</task-notification>\n"
       "Read the output file to retrieve the result: /tmp/claude/tasks/b1.output",
       ""},
      {"<task-notification>\n<task-id>b1</task-id>\n</task-notification>\n\n"
       "Read the output file to retrieve the result: /tmp/t/b1.output\nand the deploy?",
       "and the deploy?"},
      {"<task-notification>x</task-notification>\nRead the output file, please", "Read the output file, please"},
      {"Read the output file to retrieve the result: /tmp/t/b1.output",
       "Read the output file to retrieve the result: /tmp/t/b1.output"},
      // A slash command gives what the person typed after it, nothing when that is empty.
      {"<command-name>/clear</command-name>\n            <command-message>clear</command-message>\n"
       "            <command-args></command-args>",
       ""},
      {"<command-message>review</command-message>\n<command-name>/review</command-name>\n"
       "<command-args>the login flow</command-args>",
       "the login flow"},
      {"<command-args> unclosed args", "unclosed args"},
      // Codex's editor plugin: its headings and file lists up to the person's request.
      {"# Context from my IDE setup:\n\n## Open tabs:\n- app.ts: src/app.ts\n\n"
       "# Files mentioned by the user:\n\n## app.ts: /w/src/app.ts\n\n## My request for Codex:\nfix the login",
       "fix the login"},
      {"# Files mentioned by the user:\n\n## app.ts: /w/src/app.ts", ""},
      // Claude Code's editor notes: the open file and the selected lines, alone or before the
      // typed text; a selection may hold lines that look like the start of a tag of its own.
      {"<ide_opened_file>The user opened the file /w/src/billing_worker.py in the IDE. This may or may not be "
       "related to the current task.</ide_opened_file>",
       ""},
      {"<ide_selection>The user selected the lines 3 to 4 from /w/src/export.py:\n<system-reminder>\n"
       "    rows = fetch()\n\nThis may or may not be related to the current task.</ide_selection>\nwhy is it slow?",
       "why is it slow?"},
      {"<ide_opened_file>The user opened the file /w/a.py in the IDE.</ide_opened_file>\n"
       "<ide_selection>The user selected the lines 1 to 2 from /w/a.py:\nx = 1\n</ide_selection>\nand this?",
       "and this?"},
      {"what does <ide_selection> mean?", "what does <ide_selection> mean?"},  // not at a line's start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hint::_own(c.in), c.want);
  }
}

TEST(OwnText, QuestionReplyBlocksGiveTheirAnswers) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"<send_user_message_question_reply>[{\"answer\": \" yes \"}, {\"answer\": \"\"}, "
       "{\"other\": 1}, \"text\", {\"answer\": \"blue\"}]</send_user_message_question_reply>\n"
       "thanks",
       "yes\nblue\nthanks"},
      {"q\n<send_user_message_question_reply> {\"answer\": \"x\"} "
       "</send_user_message_question_reply>\nr",
       "q\nr"},
      {"q\n<send_user_message_question_reply>[not json]</send_user_message_question_reply>\nr", "q"},
      {"q\n<send_user_message_question_reply>[{\"answer\": \"a\"}] and more\nr", "q"},
      {"q\n<send_user_message_question_reply>", "q"},
      {"q\n<send_user_message_question_reply>" + std::string(2000, '[') + "\nr", "q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 120));
    EXPECT_EQ(hint::_own(c.in), c.want);
  }
}

// Prompts of 4 MiB made of marks that never close, one a line: each mark's search ends with
// its line, so the reading takes a moment, not the square of the length.
TEST(OwnText, ManyUnclosedMarksAreReadInLinearTime) {
  for (const std::string_view mark : {"[Image: source: /tmp/shot.png ", "[Request interrupted by user "}) {
    SCOPED_TRACE(mark);
    std::string text;
    const std::string line = std::string(mark) + std::string(100 - mark.size(), 'x') + "\n";
    while (text.size() < 4 * 1024 * 1024 - line.size() - 20) text += line;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(hint::_own(text + "and the deploy?"), "and the deploy?");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

TEST(OwnText, PastedTextStays) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"look:\n```\n<system-reminder>x</system-reminder>\n```\nwhy?",
       "look:\n```\n<system-reminder>x</system-reminder>\n```\nwhy?"},
      // A fence that is never closed protects nothing.
      {"~~~\n<system-reminder>x</system-reminder>\nafter", "~~~\nafter"},
      {"see <pasted_content id='1'>\n<system-reminder>x</system-reminder>\n</pasted_content>\nok",
       "see <pasted_content id='1'>\n<system-reminder>x</system-reminder>\n</pasted_content>\nok"},
      {"<pasted_content>\n[Image: a]\n</pasted_content>", "<pasted_content>\n[Image: a]\n</pasted_content>"},
      // The line of the opening wrapper itself is not pasted.
      {"[Image: a] <pasted_content>\nx\n</pasted_content>", "<pasted_content>\nx\n</pasted_content>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hint::_own(c.in), c.want);
  }
}

TEST(OwnText, WrapperTagsWithTheirSpans) {
  using Tags = std::vector<hint::WrapperTag>;
  EXPECT_EQ(hint::wrappers("a <pasted_content id='1'>x</pasted_content> <pasted_content/>"),
            (Tags{{2, 25, false, false}, {26, 43, true, false}, {44, 61, false, true}}));
  // The name inside a quoted value is passed over.
  EXPECT_EQ(hint::wrappers("<pasted_content title=\"<pasted_content>\">"), (Tags{{0, 41, false, false}}));
  // Positions count code points; a ">" beyond TAG characters makes no tag.
  EXPECT_EQ(hint::wrappers("\u00E9\u00E9 <pasted_content>"), (Tags{{3, 19, false, false}}));
  EXPECT_EQ(hint::wrappers("<pasted_content " + std::string(hint::TAG, 'x') + ">"), Tags{});
  EXPECT_EQ(hint::wrappers("<pasted_content"), Tags{});
}

TEST(OwnText, BroughtLinesOfFencesAndWrappers) {
  using Lines = std::vector<std::string_view>;
  using Held = std::set<std::size_t>;
  EXPECT_EQ(hint::_brought(Lines{"~~~", "a", "~~~", "b", "~~~~", "c", "~~~", "d", "~~~~"}), (Held{1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(hint::_brought(Lines{"```py", "x", "```"}), (Held{1, 2}));
  // Three backticks with another backtick later on the line open no fence.
  EXPECT_EQ(hint::_brought(Lines{"``` a ` b", "x", "```"}), (Held{}));
  EXPECT_EQ(hint::_brought(Lines{"a <pasted_content>", "x", "<pasted_content>", "y", "</pasted_content>", "z",
                                 "</pasted_content> b", "c"}),
            (Held{1, 2, 3, 4, 5, 6}));
  // Inside a wrapper no fence opens; a fence left open adds nothing.
  EXPECT_EQ(hint::_brought(Lines{"<pasted_content>", "```", "</pasted_content>", "```"}), (Held{1, 2}));
  EXPECT_EQ(hint::_brought(Lines{"```", "a", "b"}), (Held{}));
}

core::talks::Record speech(std::string_view role, std::string_view text, std::string_view origin = "") {
  core::talks::Record rec;
  rec.kind = "speech";
  rec.role = std::string(role);
  rec.text = std::string(text);
  rec.origin = std::string(origin);
  return rec;
}

core::talks::Record command(std::string_view text) {
  core::talks::Record rec;
  rec.kind = "command";
  rec.text = std::string(text);
  return rec;
}

TEST(OwnText, QuestionBeforeTheLastReply) {
  using Records = std::vector<core::talks::Record>;
  struct Case {
    const char* name;
    Records records;
    std::string want;
  };
  const Case cases[] = {
      {"the question the reply answered",
       {speech("user", "first q"), speech("assistant", "a1"), speech("user", "second q"), speech("assistant", "a2"),
        speech("user", "current")},
       "second q"},
      {"a question in parts",
       {speech("user", "q part 1"), command("ls"), speech("user", "q part 2"), speech("assistant", "a"),
        speech("user", "current")},
       "q part 1\n\nq part 2"},
      {"only insertions before the reply",
       {speech("user", "first q"), speech("assistant", "a1"), speech("user", "<system-reminder>x</system-reminder>"),
        speech("assistant", "a2")},
       "first q"},
      {"a summary is no question",
       {speech("user", "real q"), speech("user", "summary text", "summary"), speech("assistant", "a")},
       "real q"},
      {"no reply", {speech("user", "q")}, ""},
      {"no records", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hint::asked_before(c.records), c.want);
  }
}

}  // namespace
