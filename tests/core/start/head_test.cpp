// What a journal's head tells: the assistant, the folder, the chat names and whether a person
// held the chat, read from at most LINES lines and HEAD bytes; and the removal of the
// pasted_content wrapper tags.
#include "core/start/head.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/hint/hint_state.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::start::_name;
using core::start::_unwrapped;
using core::start::about;
using core::start::JournalHead;
using platform_test::TempFolder;
using platform_test::write_text;

std::optional<JournalHead> head_of(const std::string& text) {
  TempFolder dir;
  const auto path = dir / "chat.jsonl";
  write_text(path, text);
  return about(path.string());
}

std::string codex_meta(const std::string& members) {
  return R"({"timestamp":"2026-01-25T10:32:00.000Z","type":"session_meta","payload":{)" + members + "}}\n";
}

std::string nested(std::size_t depth) { return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}\n"; }

TEST(JournalHead, CodexHeadTellsWhetherAPersonHeldTheChat) {
  struct Case {
    const char* name;
    std::string extra;
    bool attended;
  };
  const Case cases[] = {
      {"interactive", R"(,"source":"cli","originator":"codex_cli_rs")", true},
      {"exec source", R"(,"source":"exec","originator":"codex_cli_rs")", false},
      {"exec originator", R"(,"source":"cli","originator":"codex_exec")", false},
      {"sub-agent source", R"(,"source":{"subagent":"review"})", false},
      {"number source", R"(,"source":3)", false},
      {"no source", "", true},
      {"null source", R"(,"source":null)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = head_of(codex_meta(R"("cwd":"/w","id":"A","session_id":"A")" + c.extra) +
                              R"({"type":"response_item","payload":{"type":"message"}})"
                              "\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, (JournalHead{"codex", "/w", {"A"}, c.attended}));
  }
}

TEST(JournalHead, CodexNamesAreSafeAndFollowEarlierClaudeNames) {
  const auto head = head_of(R"({"sessionId":"early"})"
                            "\n" +
                            codex_meta(R"("cwd":"/w","id":"a b","session_id":"second")"));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->chats, (std::vector<std::string>{"early", core::hint::_safe("a b"), "second"}));
}

TEST(JournalHead, CodexHeadWithoutFolderOrTooLateTellsNothing) {
  EXPECT_EQ(head_of(codex_meta(R"("cwd":"","id":"A")") + R"({"cwd":"/later","sessionId":"S"})"
                                                         "\n"),
            std::nullopt);
  EXPECT_EQ(head_of(codex_meta(R"("cwd":7,"id":"A")")), std::nullopt);
  std::string late;
  for (int i = 0; i < 40; ++i)
    late += R"({"type":"response_item","payload":{}})"
            "\n";
  EXPECT_EQ(head_of(late + codex_meta(R"("cwd":"/w","id":"A")")), std::nullopt);
}

TEST(JournalHead, ClaudeHeadStopsOnceFolderAndNameAreKnown) {
  const auto head = head_of(R"({"type":"user","sessionId":"S"})"
                            "\n"
                            R"({"type":"user","sessionId":"S","cwd":"/c","isSidechain":false})"
                            "\n"
                            R"({"type":"user","sessionId":"T","cwd":"/other","isSidechain":true})"
                            "\n");
  EXPECT_EQ(head, (JournalHead{"claude", "/c", {"S"}, true}));
}

TEST(JournalHead, ClaudeHeadTellsSideChatsAndSdkRuns) {
  struct Case {
    std::string members;
    bool attended;
  };
  const Case cases[] = {
      {R"("isSidechain":true)", false},   {R"("entrypoint":"sdk-ts")", false}, {R"("isSidechain":"true")", true},
      {R"("entrypoint":"SDK-ts")", true}, {R"("entrypoint":"cli")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    const auto head = head_of(R"({"sessionId":"S","cwd":"/c",)" + c.members + "}\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->attended, c.attended);
  }
}

TEST(JournalHead, ClaudeHeadWithoutNamesReadsToItsLimits) {
  std::string lines = R"({"cwd":"/c","sessionId":5})"
                      "\n";
  for (int i = 0; i < 39; ++i)
    lines += R"({"type":"summary"})"
             "\n";
  // Line 41 is never read.
  EXPECT_EQ(head_of(lines + R"({"sessionId":"late"})"
                            "\n"),
            (JournalHead{"claude", "/c", {}, true}));
  EXPECT_EQ(head_of(R"({"cwd":"/c"})"), (JournalHead{"claude", "/c", {}, true}));
}

TEST(JournalHead, BadLinesCountButArePassedOver) {
  const std::string bad = "not json\n[1]\n\xff\xfe{}\n";
  EXPECT_EQ(head_of(bad + R"({"cwd":"/c","sessionId":"S"})"), (JournalHead{"claude", "/c", {"S"}, true}));
  std::string many;
  for (int i = 0; i < 40; ++i) many += "x\n";
  EXPECT_EQ(head_of(many + R"({"cwd":"/c","sessionId":"S"})"), std::nullopt);
}

// The file is read in pieces that grow as the head goes on: a line's end may fall anywhere.
TEST(JournalHead, LinesOfAnyLengthAreReadWhole) {
  for (const std::size_t pad :
       {std::size_t{0}, std::size_t{16'300}, std::size_t{16'384}, std::size_t{40'000}, std::size_t{200'000}}) {
    SCOPED_TRACE(pad);
    const std::string instructions = R"(,"instructions":")" + std::string(pad, 'i') + "\"";
    EXPECT_EQ(head_of(codex_meta(R"("cwd":"/w","id":"A")" + instructions)), (JournalHead{"codex", "/w", {"A"}, true}));
    const std::string first = R"({"type":"summary","pad":")" + std::string(pad, 'p') + "\"}\n";
    EXPECT_EQ(head_of(first + first + R"({"cwd":"/c","sessionId":"S"})"), (JournalHead{"claude", "/c", {"S"}, true}));
  }
}

TEST(JournalHead, ALineLongerThanTheHeadEndsTheReading) {
  const std::string huge = R"({"cwd":"/c","sessionId":"S","pad":")" + std::string(5 * 1024 * 1024, 'x') + "\"}\n";
  EXPECT_EQ(head_of(huge + R"({"cwd":"/c","sessionId":"S"})"), std::nullopt);
}

TEST(JournalHead, JournalThatCannotBeReadTellsNothing) {
  TempFolder dir;
  EXPECT_EQ(about((dir / "gone.jsonl").string()), std::nullopt);
  EXPECT_EQ(about(dir.path().string()), std::nullopt);  // a folder: the read fails
  if (!platform_test::is_root()) {
    const auto path = dir / "locked.jsonl";
    write_text(path, R"({"cwd":"/c","sessionId":"S"})");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(about(path.string()), std::nullopt);
  }
}

TEST(JournalHead, TooDeeplyNestedLinePassesTheJournalOver) {
  // Deeper than the JSON reader goes: the journal is passed over instead of ending the start.
  EXPECT_EQ(head_of(nested(5000) + R"({"cwd":"/c","sessionId":"S"})"), std::nullopt);
  EXPECT_EQ(head_of(R"({"cwd":"/c"})"
                    "\n" +
                    nested(5000) + R"({"sessionId":"S"})"),
            std::nullopt);
  // Nesting the reader does take is an ordinary line.
  EXPECT_EQ(head_of(nested(10) + R"({"cwd":"/c","sessionId":"S"})"), (JournalHead{"claude", "/c", {"S"}, true}));
}

TEST(JournalHead, RealJournalsOfBothAssistants) {
  const std::filesystem::path real = std::filesystem::path(TALVONIX_SHARED_DIR) / "fixtures" / "real";
  if (!std::filesystem::is_directory(real)) GTEST_SKIP() << "no real journals at " << real;
  struct Case {
    std::string path;
    JournalHead want;
  };
  const Case cases[] = {
      {"codex/sessions/2026/01/25/rollout-2026-01-25T10-32-00-019bf4b5-e7b0-75a0-8bf2-05fbf1b13c9b.jsonl",
       {"codex", "/Users/philipp/dev/agentlogs/fixtures", {"019bf4b5-e7b0-75a0-8bf2-05fbf1b13c9b"}, false}},
      {"claude/projects/-tmp-private/4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl",
       {"claude", "/tmp/private", {"4c2ddfdc-b619-4525-8d03-1950fb1b0257"}, true}},
      {"claude/projects/-tmp-private/agent-36541525.jsonl",
       {"claude", "/tmp/private", {"4c2ddfdc-b619-4525-8d03-1950fb1b0257"}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(about((real / c.path).string()), c.want);
  }
}

TEST(JournalHead, ChatNames) {
  const base::json::Value number(5);
  const base::json::Value empty("");
  const base::json::Value null;
  const base::json::Value text("chat-1");
  EXPECT_EQ(_name(nullptr), std::nullopt);
  EXPECT_EQ(_name(&number), std::nullopt);
  EXPECT_EQ(_name(&empty), std::nullopt);
  EXPECT_EQ(_name(&null), std::nullopt);
  EXPECT_EQ(_name(&text), "chat-1");
}

TEST(Unwrapped, EachWrapperTagBecomesOneBlank) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"see <pasted_content>abc</pasted_content> now", "see  abc  now"},
      {"no tags here", "no tags here"},
      {"ж<pasted_content/>ё", "ж ё"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(_unwrapped(c.in), c.want);
  }
}

}  // namespace
