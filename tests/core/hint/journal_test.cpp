// The current chat's journal as the hint reads it: its state, reply, previous question,
// session and witnessed records, the cut rule at the read window, and the compaction scan.
#include "core/hint/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

using core::hint::_compacted;
using core::hint::_journal;
using core::hint::_reply_cut;
using core::hint::JournalRead;
using core::hint::SCAN;
using core::hint::TAIL;
using core::talks::Record;
using platform_test::TempFolder;
using platform_test::write_text;

// Builds one Claude journal line of the person's speech. The text goes into the JSON unescaped, so
// it must hold no quotes or backslashes. Each byte of it lengthens the line by one, which the
// padding helper below relies on.
std::string user_line(const std::string& text, const std::string& session = "s-1") {
  return R"({"type":"user","timestamp":"2026-02-03T04:05:01Z","sessionId":")" + session +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// Builds one line of the assistant's speech, whose content is a list of parts where the person's
// is a plain string. An empty session makes a record that names none.
std::string reply_line(const std::string& text, const std::string& session = "s-1") {
  return R"({"type":"assistant","timestamp":"2026-02-03T04:05:02Z","sessionId":")" + session +
         R"(","message":{"role":"assistant","content":[{"type":"text","text":")" + text + "\"}]}}\n";
}

// A Claude journal line of `size` bytes (line feed included) holding the person's speech.
std::string padded_user_line(std::size_t size) {
  // The empty line measures the fixed part, and 9 is the length of "question " with its space.
  // Were the fixed part 120 bytes, a size of 1,000 would take 871 letters. A size below the fixed
  // part plus 9 would wrap round, as the arithmetic is unsigned.
  const std::string bare = user_line("");
  return user_line("question " + std::string(size - bare.size() - 9, 'x'));
}

std::vector<std::string> kinds_of(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.kind);
  return out;
}

TEST(Journal, ReadsReplyQuestionSessionAndWitnessedRecords) {
  TempFolder dir;
  const auto path = dir / "chat.jsonl";
  // One question is followed by two pieces of reply, with a command, its result and a hook's
  // output between them. The tool result has the user role but is not speech, so it must neither
  // end the reply nor pass for the question. The last line leaves the session empty.
  write_text(
      path,
      user_line("first question") + reply_line("Looking.") +
          R"({"type":"assistant","timestamp":"2026-02-03T04:05:03Z","sessionId":"s-1","message":{"role":"assistant","content":[{"type":"tool_use","id":"b1","name":"Bash","input":{"command":"talvonix fact get F3"}}]}})"
          "\n"
          R"({"type":"user","timestamp":"2026-02-03T04:05:04Z","sessionId":"s-1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"b1","content":"F3 Login"}]}})"
          "\n"
          R"({"type":"attachment","timestamp":"2026-02-03T04:05:05Z","sessionId":"","attachment":{"type":"hook_success","command":"talvonix recall --assistant claude","content":"earlier hint","stdout":""}})"
          "\n" +
          reply_line("Done with F3.", ""));
  const JournalRead read = _journal(path.string());
  EXPECT_EQ(read.journal, "claude");
  EXPECT_EQ(read.kind, "claude");
  // Both pieces of speech since the question are joined by a blank line, in the order they were
  // written.
  EXPECT_EQ(read.reply, "Looking.\n\nDone with F3.");
  EXPECT_EQ(read.before, "first question");
  EXPECT_EQ(read.named, "s-1");  // the newest records carry no session: the last one that does
  // The hook's attachment is witnessed as a "hint", next to the command and its result. Speech is
  // not among these records.
  EXPECT_EQ(kinds_of(read.witnessed), (std::vector<std::string>{"command", "result", "hint"}));
  EXPECT_EQ(read.witnessed[0].text, "talvonix fact get F3");
  EXPECT_EQ(read.witnessed[2].text, "earlier hint");
}

TEST(Journal, StatesOfPathsThatGiveNothing) {
  TempFolder dir;
  write_text(dir / "empty.jsonl", "");
  std::string other;
  // Twenty lines of no known shape come first, so the format has been given up as unknown before
  // the Claude line is reached.
  for (int i = 0; i < 20; ++i) other += "{\"a\":1}\n";
  write_text(dir / "other.jsonl", other + user_line("late"));  // the Claude line is the 21st
  std::filesystem::create_directory(dir / "folder.jsonl");
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> journal, kind;
  };
  // Two kinds of nothing are told apart. No path, or a path where no file is, leaves the state
  // unset, while a path that is there but cannot be read as a file gives "missing". An empty file
  // can be read and counts as a Claude journal.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A new chat's journal is written after its first question's hook: nothing to note.
      {(dir / "absent.jsonl").string(), std::nullopt, std::nullopt},
      {(dir / "no-folder" / "absent.jsonl").string(), std::nullopt, std::nullopt},
      {(dir / "folder.jsonl").string(), "missing", std::nullopt},
      // The file calls would read "empty.jsonl" for this name.
      {(dir / "empty.jsonl").string() + std::string(1, '\0') + "x", "missing", std::nullopt},
      {(dir / "empty.jsonl").string(), "claude", "claude"},
      {(dir / "other.jsonl").string(), "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? *c.path : "(none)");
    const JournalRead read = _journal(c.path);
    EXPECT_EQ(read.journal, c.journal);
    EXPECT_EQ(read.kind, c.kind);
    // Whatever the state, the other fields stay empty, so a caller can use them without looking at
    // the state first.
    EXPECT_EQ(read.reply, "");
    EXPECT_EQ(read.named, "");
    EXPECT_EQ(read.before, "");
    EXPECT_TRUE(read.witnessed.empty());
  }
}

TEST(Journal, UnreadableFileIsMissing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempFolder dir;
  const auto path = dir / "locked.jsonl";
  write_text(path, user_line("q") + reply_line("a"));
  ::chmod(path.c_str(), 0);
  // The file exists but cannot be opened, so the state is "missing" and not unset as for an absent
  // file.
  EXPECT_EQ(_journal(path.string()).journal, "missing");
}

// Just the last TAIL bytes of a journal are read. "cut" says that the start of the reply may lie
// before them; meeting the person's speech ahead of the reply inside the window proves that it
// does not.
TEST(Journal, CutOnlyWhenTheWindowMayHaveBegunInsideTheReply) {
  TempFolder dir;
  const std::string reply = reply_line("the reply");
  struct Case {
    std::string name;
    std::size_t first_line;
    std::string rest;
    std::string journal, reply, before;
  };
  // The first line is sized to place the window's edge. In "whole" the two lines add up to TAIL.
  // In "one-more" the window opens on the second byte of the question, so that line is no longer
  // complete. In the last two the first line alone is TAIL bytes, so whatever follows pushes its
  // start out of the window.
  const Case cases[] = {
      // Exactly TAIL bytes: read whole, the question included.
      {"whole", TAIL - reply.size(), reply, "claude", "the reply", "question"},
      // One byte more: the question's line begins before the window and is dropped.
      {"one-more", TAIL - reply.size() + 1, reply, "cut", "the reply", ""},
      // The person's speech inside the window before the reply: not cut.
      {"asked-inside", TAIL, user_line("again") + reply, "claude", "the reply", "again"},
      // No assistant speech in the window at all.
      {"no-reply", TAIL, user_line("again"), "cut", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (c.name + ".jsonl");
    write_text(path, padded_user_line(c.first_line) + c.rest);
    const JournalRead read = _journal(path.string());
    EXPECT_EQ(read.journal, c.journal);
    EXPECT_EQ(read.kind, "claude");
    EXPECT_EQ(read.reply, c.reply);
    // The padded question runs on with letters, so its first eight characters, "question", are
    // enough. The shorter "again" and the empty text are compared whole.
    EXPECT_EQ(read.before.substr(0, 8), c.before.substr(0, 8));
  }
}

TEST(Journal, ReadWholeWithoutPersonsSpeechKeepsTheFormat) {
  TempFolder dir;
  const auto path = dir / "c.jsonl";
  // The records alone would look cut, since no question comes before the reply. The file fits in
  // the window, though, so nothing can be missing and the state stays "claude".
  write_text(path, reply_line("only the assistant"));
  const JournalRead read = _journal(path.string());
  EXPECT_EQ(read.journal, "claude");
  EXPECT_EQ(read.reply, "only the assistant");
}

TEST(Journal, CodexSessionFromTheFileNameOnlyForLowerCaseUuids) {
  TempFolder dir;
  // This line carries no session, so any session found for it has to come from the file's name.
  const std::string line =
      R"({"timestamp":"2026-01-25T10:32:02Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hello"}]}})"
      "\n";
  const std::string meta =
      R"({"timestamp":"2026-01-25T10:32:00Z","type":"session_meta","payload":{"id":"from-meta","cwd":"/w"}})"
      "\n";
  struct Case {
    std::string name, text, named;
  };
  // The id in the name counts when it is in lower case and stands right before ".jsonl": capital
  // letters or a further ".bak" leave the session empty. An id inside the journal goes before the
  // one in the name, as the last case shows.
  const Case cases[] = {
      {"rollout-2026-01-25T10-32-00-0199aaaa-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl", line,
       "0199aaaa-bbbb-cccc-dddd-eeeeeeeeeeee"},
      {"rollout-0199AAAA-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl", line, ""},
      {"rollout-0199aaaa-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl.bak", line, ""},
      {"rollout-0199aaaa-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl", meta + line, "from-meta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    write_text(path, c.text);
    const JournalRead read = _journal(path.string());
    // The format is told from the content, so even the file ending in ".bak" is a Codex journal.
    EXPECT_EQ(read.journal, "codex");
    EXPECT_EQ(read.named, c.named);
  }
}

// The text merely repeats the role: the walk is decided by kind and role.
Record speech(const std::string& role) {
  Record r;
  r.kind = "speech";
  r.role = role;
  r.text = role;
  return r;
}

// The same record under another kind, for entries that have a role but are not speech.
Record other(const std::string& kind, const std::string& role) {
  Record r = speech(role);
  r.kind = kind;
  return r;
}

TEST(ReplyCut, WalksBackFromTheNewestSpeech) {
  struct Case {
    std::string name;
    std::vector<Record> records;
    bool want;
  };
  // The answer is false when the walk back meets the assistant's speech and then the person's. For
  // user, system, assistant it finds the reply, passes over the system's words and stops at the
  // question. When the person's speech is the newest there is no reply behind it to vouch for, so
  // the answer is true, as it is when the walk runs out of records.
  const Case cases[] = {
      {"none", {}, true},
      {"question then reply", {speech("user"), speech("assistant")}, false},
      {"reply only", {speech("assistant"), other("command", "assistant")}, true},
      {"question only", {speech("user")}, true},
      {"results do not count as the person", {other("result", "user"), speech("assistant")}, true},
      {"other roles passed over", {speech("user"), speech("system"), speech("assistant")}, false},
      {"a newer question alone", {speech("assistant"), speech("user")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_reply_cut(c.records), c.want);
  }
}

// Stamps are compared as moments but returned as the text in the journal, so the offset or the
// fraction of a second is kept.
TEST(Compacted, LatestMomentWinsAndIsGivenAsWritten) {
  TempFolder dir;
  struct Case {
    std::string name, kind, text;
    std::optional<std::string> want;
  };
  // 06:00 at +01:00 is the same moment as 05:00Z, and on a tie the earlier line stays. For Claude
  // the marker's value counts by its truth: 1, "yes" and [0] do, while false, 0 and {} do not, so
  // the 01:00 line wins over later ones. For Codex the type must stand at the top level; inside a
  // payload it is ignored. Stamps that cannot be read are passed over, and an invalid byte is
  // dropped before its line is parsed.
  const Case cases[] = {
      {"later-first", "claude",
       R"({"isCompactSummary":true,"timestamp":"2026-02-03T05:00:00Z"})"
       "\n"
       R"({"isCompactSummary":true,"timestamp":"2026-02-03T04:00:00Z"})"
       "\n",
       "2026-02-03T05:00:00Z"},
      {"equal-moments", "claude",
       R"({"isCompactSummary":1,"timestamp":"2026-02-03T06:00:00+01:00"})"
       "\r\n"
       R"({"isCompactSummary":"yes","timestamp":"2026-02-03T05:00:00Z"})"
       "\n",
       "2026-02-03T06:00:00+01:00"},
      {"falsy-values", "claude",
       R"({"isCompactSummary":false,"timestamp":"2026-02-03T05:00:00Z"})"
       "\n"
       R"({"isCompactSummary":0,"timestamp":"2026-02-03T05:00:00Z"})"
       "\n"
       R"({"isCompactSummary":{},"timestamp":"2026-02-03T05:00:00Z"})"
       "\n"
       R"({"isCompactSummary":[0],"timestamp":"2026-02-03T01:00:00Z"})"
       "\n",
       "2026-02-03T01:00:00Z"},
      {"unreadable-stamps", "claude",
       R"({"isCompactSummary":true,"timestamp":"yesterday"})"
       "\n"
       R"({"isCompactSummary":true,"timestamp":12})"
       "\n"
       R"({"isCompactSummary":true})"
       "\n"
       R"(not json isCompactSummary)"
       "\n"
       R"(["isCompactSummary"])"
       "\n",
       std::nullopt},
      {"codex", "codex",
       R"({"type":"compacted","timestamp":"2026-02-03T05:00:00.5Z","payload":{}})"
       "\n"
       R"({"type":"event_msg","timestamp":"2026-02-03T07:00:00Z","payload":{"type":"compacted"}})"
       "\n",
       "2026-02-03T05:00:00.5Z"},
      {"claude-marker-in-codex", "codex",
       R"({"isCompactSummary":true,"timestamp":"2026-02-03T05:00:00Z"})"
       "\n",
       std::nullopt},
      {"no-final-line-feed", "codex", R"({"type":"compacted","timestamp":"2026-02-03T05:00:00Z"})",
       "2026-02-03T05:00:00Z"},
      {"invalid-bytes-dropped", "codex", "{\"type\":\"compacted\",\"timestamp\":\"2026-02-03T05:00:00Z\xff\"}\n",
       "2026-02-03T05:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (c.name + ".jsonl");
    write_text(path, c.text);
    EXPECT_EQ(_compacted(path.string(), c.kind), c.want);
  }
  // A path without a file, or one that leads to a folder, gives no moment and throws nothing.
  EXPECT_EQ(_compacted((dir / "absent.jsonl").string(), "claude"), std::nullopt);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(_compacted((dir / "folder").string(), "claude"), std::nullopt);
}

TEST(Compacted, OnlyLinesThatBeginInsideTheScanWindow) {
  TempFolder dir;
  // The whole file is this one line, and "pad" is stretched to set its length to the byte.
  const std::string marker = R"({"type":"compacted","timestamp":"2026-02-03T05:00:00Z","pad":")";
  const std::string end = "\"}\n";
  // With 0 the line begins on the first byte of the window and is read. With 1 it begins one byte
  // before, and the rest of it is not taken for a line although it holds nearly all of the text.
  for (const std::int64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const auto path = dir / ("scan" + std::to_string(extra) + ".jsonl");
    write_text(path, marker + std::string(SCAN + extra - marker.size() - end.size(), 'x') + end);
    // Checks the padding arithmetic, since a file of another size would not test the edge at all.
    ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), SCAN + extra);
    EXPECT_EQ(_compacted(path.string(), "codex"),
              extra == 0 ? std::optional<std::string>("2026-02-03T05:00:00Z") : std::nullopt);
  }
}

}  // namespace
