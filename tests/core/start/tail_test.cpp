// The end of a chat as the start thread tells it: the person's requests, the assistant's last
// words and the changed files, newest first, from the last TAIL bytes of either assistant's
// journal.
#include "core/start/tail.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

using core::start::ChatTail;
using core::start::TAIL;
using core::start::thread;
using core::start::Told;
using platform_test::TempFolder;
using platform_test::write_text;

// `extra` is pasted in as raw JSON between two members, so it has to begin with a comma. `text` is
// not escaped either: a quote or a backslash in it would need escaping by the caller.
std::string user_line(const std::string& text, const std::string& extra = "") {
  return R"({"type":"user","timestamp":"2026-02-03T04:05:01Z","sessionId":"s-1")" + extra +
         R"(,"message":{"role":"user","content":")" + text + "\"}}\n";
}

std::string reply_line(const std::string& text) {
  return R"({"type":"assistant","timestamp":"2026-02-03T04:05:02Z","sessionId":"s-1","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + "\"}]}}\n";
}

// An Edit call on `file` and the result that answers it.
std::string edit_lines(const std::string& file, const std::string& id) {
  // Each edit takes two journal lines, the call and then its result, tied together by `id`. Tests
  // that check record indexes count on this, and each edit in a journal needs an id of its own.
  return R"({"type":"assistant","sessionId":"s-1","message":{"role":"assistant","content":[{"type":"tool_use","id":")" +
         id + R"(","name":"Edit","input":{"file_path":")" + file +
         R"(","old_string":"x","new_string":"y"}}]}})"
         "\n"
         R"({"type":"user","sessionId":"s-1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
         id +
         R"(","content":"Edited"}]}})"
         "\n";
}

std::vector<std::string> texts_of(const std::vector<Told>& told) {
  std::vector<std::string> out;
  for (const auto& t : told) out.push_back(t.text);
  return out;
}

class Tail : public ::testing::Test {
 protected:
  std::optional<ChatTail> tail_of(const std::string& text, std::string_view kind = "claude") {
    const auto path = m_dir / "chat.jsonl";
    write_text(path, text);
    return thread(path.string(), kind);
  }
  TempFolder m_dir;
};

TEST_F(Tail, RequestsAreNewestFirstOnceEachAndAtMostFive) {
  std::string lines;
  // These six requests take the indexes 0 to 5, so the repeated "three" below has index 6.
  for (const char* ask : {"one", "two", "three", "four", "five", "six"}) lines += user_line(ask);
  lines += user_line("three");                              // typed again: kept in the newer place
  lines += user_line("<pasted_content></pasted_content>");  // nothing of its own
  lines += user_line("summary of the chat", R"(,"isCompactSummary":true)");
  const auto tail = tail_of(lines);
  ASSERT_TRUE(tail.has_value());
  // Read from the end, the list takes three (6), six, five, four, skips the older three (2)
  // without spending a place on it, and takes two (1) as the fifth. "one" is left out by the
  // limit.
  EXPECT_EQ(texts_of(tail->said), (std::vector<std::string>{"three", "six", "five", "four", "two"}));
  EXPECT_EQ(tail->said.front().record.idx, 6);
}

TEST_F(Tail, ReplyIsTheNewestSpeechWithText) {
  // The newest reply holds only spaces, so it does not count as speech. The search goes on past
  // the person's line to the reply at index 0.
  const auto tail = tail_of(reply_line("Done, see the diff.") + user_line("thanks") + reply_line("   "));
  ASSERT_TRUE(tail.has_value() && tail->reply.has_value());
  EXPECT_EQ(tail->reply->text, "Done, see the diff.");
  EXPECT_EQ(tail->reply->record.idx, 0);
  EXPECT_EQ(texts_of(tail->said), (std::vector<std::string>{"thanks"}));
}

TEST_F(Tail, FilesAreNamedOnceNewestFirstAndAtMostSix) {
  std::string lines = edit_lines("/a.txt", "e0");
  for (int i = 1; i <= 7; ++i) lines += edit_lines("/f" + std::to_string(i) + ".txt", "e" + std::to_string(i));
  // The padded path counts as /f7.txt again: the spaces are trimmed before names are compared and
  // told. It takes no second place, so six names reach back to /f2.txt, and /f1.txt and /a.txt
  // drop out.
  lines += edit_lines(" /f7.txt ", "e8");
  const auto tail = tail_of(lines);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(texts_of(tail->files),
            (std::vector<std::string>{"/f7.txt", "/f6.txt", "/f5.txt", "/f4.txt", "/f3.txt", "/f2.txt"}));
  EXPECT_EQ(tail->files.front().record.idx, 16);  // the newest edit of /f7.txt
}

TEST_F(Tail, NothingToTell) {
  // A journal that can be read but holds nothing to tell gives an empty ChatTail. This comparison
  // would fail on std::nullopt, which is kept for a journal that cannot be read.
  EXPECT_EQ(tail_of(R"({"type":"summary"})"
                    "\n"),
            ChatTail{});
  EXPECT_EQ(tail_of(""), ChatTail{});
}

TEST_F(Tail, OnlyTheLastTailBytesAreReadWithTrueLineNumbers) {
  std::string lines = user_line("before the cut");
  const std::string filler = R"({"type":"progress","pad":")" + std::string(1'000'000, 'x') + "\"}\n";
  std::int64_t fillers = 0;
  // The loop ends only when the first request and the fillers together exceed TAIL. With one more
  // line added, the last TAIL bytes start after the beginning of the first line, so that request
  // cannot be read whole.
  for (; static_cast<std::int64_t>(lines.size()) <= TAIL; ++fillers) lines += filler;
  lines += user_line("after the cut");
  const auto tail = tail_of(lines);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(texts_of(tail->said), (std::vector<std::string>{"after the cut"}));
  // Indexes count from the start of the file, not from the cut: the first request is 0, the
  // fillers are 1 to `fillers`, and the last request follows. With three fillers it would be 4.
  EXPECT_EQ(tail->said.front().record.idx, fillers + 1);
}

TEST_F(Tail, KindChoosesTheReader) {
  const std::string codex =
      R"({"timestamp":"2026-01-25T10:32:00Z","type":"session_meta","payload":{"id":"c-1","cwd":"/w"}})"
      "\n"
      R"({"timestamp":"2026-01-25T10:32:01Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Make a file"}]}})"
      "\n"
      R"({"timestamp":"2026-01-25T10:32:02Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Made."}]}})"
      "\n";
  const auto as_codex = tail_of(codex, "codex");
  ASSERT_TRUE(as_codex.has_value() && as_codex->reply.has_value());
  EXPECT_EQ(texts_of(as_codex->said), (std::vector<std::string>{"Make a file"}));
  EXPECT_EQ(as_codex->reply->text, "Made.");
  // The wrong reader finds nothing it knows in a readable file, so the result is an empty tail and
  // not std::nullopt.
  EXPECT_EQ(tail_of(codex, "claude"), ChatTail{});

  const std::string claude = user_line("fix it") + reply_line("Fixed.");
  const auto as_claude = tail_of(claude, "claude");
  ASSERT_TRUE(as_claude.has_value());
  EXPECT_EQ(texts_of(as_claude->said), (std::vector<std::string>{"fix it"}));
  // Kinds other than the exact "codex" fall to the Claude reader. The match minds case, so "Codex"
  // does too, and the whole tail, records included, must be equal.
  for (const std::string_view kind : {"", "unknown", "Codex"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(tail_of(claude, kind), as_claude);
  }
}

TEST_F(Tail, JournalThatCannotBeReadIsPassedOver) {
  EXPECT_EQ(thread((m_dir / "gone.jsonl").string(), "claude"), std::nullopt);
  // A folder in place of a journal ends like a missing file, with no exception.
  EXPECT_EQ(thread(m_dir.path().string(), "codex"), std::nullopt);
}

TEST_F(Tail, RealJournalOfEachAssistant) {
  const std::filesystem::path real = std::filesystem::path(TALVONIX_SHARED_DIR) / "fixtures" / "real";
  // Without the fixture folder the test is skipped and does not fail.
  if (!std::filesystem::is_directory(real)) GTEST_SKIP() << "no real journals at " << real;
  const auto codex =
      thread((real / "codex/sessions/2026/01/25/rollout-2026-01-25T10-32-00-019bf4b5-e7b0-75a0-8bf2-05fbf1b13c9b.jsonl")
                 .string(),
             "codex");
  ASSERT_TRUE(codex.has_value());
  EXPECT_TRUE(codex->reply.has_value());
  const auto claude = thread(
      (real / "claude/projects/-Users-dev-studio/0e26ec2f-937e-482c-b889-bc126f996913.jsonl").string(), "claude");
  ASSERT_TRUE(claude.has_value());
  // The loop below would pass over an empty list unnoticed, so this check gives it meaning.
  EXPECT_FALSE(claude->said.empty());
  for (const auto& said : claude->said) EXPECT_TRUE(said.record.origin.empty());
}

}  // namespace
