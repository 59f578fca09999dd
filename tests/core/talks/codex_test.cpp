#include "core/talks/codex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/talks/readers.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::talks::ReadOptions;
using core::talks::Record;

const std::string KINDS = TALVONIX_SOURCE_DIR "/tests/core/data/codex_kinds.jsonl";

struct Seen {
  std::int64_t idx;
  int sub;
  std::string kind, role, text, call_id;
  std::optional<std::int64_t> exit_code;
  std::string session;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.idx << ":" << s.sub << " " << s.kind << " [" << s.role << "] '" << s.text << "' call '" << s.call_id
            << "' exit " << (s.exit_code ? std::to_string(*s.exit_code) : "-") << " session '" << s.session << "'";
}

std::vector<Record> read_all(const std::string& path, const ReadOptions& options) {
  auto reader = core::talks::read_codex_file(path, options);
  std::vector<Record> records;
  while (auto r = reader->next()) records.push_back(std::move(*r));
  return records;
}

std::vector<Seen> seen(const std::vector<Record>& records) {
  std::vector<Seen> out;
  for (const auto& r : records)
    out.push_back({r.idx, r.sub, r.kind, r.role, r.text, r.call_id, r.exit_code, r.session});
  return out;
}

const std::string S = "019b-sess";

// Every record of codex_kinds.jsonl, with results and hints.
const std::vector<Seen> EVERY_KIND = {
    {3, 0, "speech", "user", "Make a file\nplease", "", {}, S},  // line 4 repeats it within the second
    {5, 0, "speech", "assistant", "On it.", "", {}, "thread-2"},
    {6, 0, "command", "", "ls -la", "c1", {}, S},
    {7, 0, "result", "", "Chunk ID: 1\nWall time: 0.1\nProcess exited with code 3\nOutput:\nboom", "c1", 3, S},
    {8, 0, "command", "", "['bash', '-lc', 'ls']", "c2", {}, S},
    {9, 0, "command", "", "shell: not json", "c3", {}, S},
    {10, 0, "command", "", "apply: {\"path\": \"/x\"}", "", {}, S},
    {13, 0, "result", "", "{\"output\":\"done\",\"metadata\":{\"exit_code\":0}}", "c2", 0, S},
    {15, 0, "result", "", "listed", "c3", {}, S},
    {16, 0, "command", "", "echo hi && echo warn >&2", "x1", 1, S},
    {16, 1, "result", "", "hi\nwarn", "x1", 1, S},
    {17, 0, "command", "", "git status", "x2", 0, S},
    {17, 1, "result", "", "clean", "x2", 0, S},
    {18, 1, "result", "", "orphan output", "x3", {}, S},
    {19, 0, "edit", "", "/a.txt\nA", "", {}, S},
    {19, 1, "edit", "", "/b.txt", "", {}, S},
    {19, 3, "edit", "", "/c.txt\n@@ -1 +1 @@", "", {}, S},
    {20, 0, "hint", "", "🧠 Talvonix · Conversation archive (look if needed):\n- x", "", {}, S},
    {21, 0, "hint", "", "🧠 Talvonix · Conversation archive (look if needed):\n- x", "", {}, S},
    // Line 25 repeats line 5 within its second; line 26 repeats line 3 a second later.
    {26, 0, "speech", "user", "Make a file\nplease", "", {}, S},
    {28, 0, "result", "", "Process exited with code 99999999999999999999", "c9", {}, S},
    {29, 0, "command", "", "", "c10", {}, S},  // a command that prints blank still is one
    {31, 0, "speech", "assistant", "Bye.", "", {}, "alt-sess"},
};

std::vector<std::int64_t> line_offsets(const std::string& path) {
  const std::string bytes = platform_test::read_text(path);
  std::vector<std::int64_t> offsets{0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') offsets.push_back(static_cast<std::int64_t>(i + 1));
  }
  return offsets;
}

std::string hex(const core::talks::SpeechKey& key) {
  std::string out;
  for (const auto b : key) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(CodexReader, ReadsEveryKind) {
  const auto records = read_all(KINDS, {.with_results = true, .with_hints = true});
  EXPECT_EQ(seen(records), EVERY_KIND);
  for (const auto& r : records) {
    EXPECT_EQ(r.source, "codex");
    EXPECT_EQ(r.path, KINDS);
    EXPECT_EQ(r.origin, "");
  }
  EXPECT_EQ(records[0].ts, "2026-01-25T10:32:05.100Z");  // never shortened

  auto plain = EVERY_KIND;
  std::erase_if(plain, [](const Seen& s) { return s.kind == "result" || s.kind == "hint"; });
  EXPECT_EQ(seen(read_all(KINDS, {})), plain);
}

TEST(CodexReader, TwoSlicesGiveWhatOneReadingGives) {
  const auto offsets = line_offsets(KINDS);
  const auto whole = seen(read_all(KINDS, {.with_results = true}));

  core::talks::Slice first(KINDS, 0, 0, {}, {}, {}, offsets[20]);
  auto got = seen(read_all(KINDS, {.with_results = true, .journal = &first}));
  EXPECT_EQ(first.meta, S);
  std::vector<std::int64_t> first_lines;
  for (const auto& [key, line] : first.seen) first_lines.push_back(line);
  std::sort(first_lines.begin(), first_lines.end());
  EXPECT_EQ(first_lines, (std::vector<std::int64_t>{3, 5}));  // each key holds its first report

  core::talks::Slice second(KINDS, offsets[20], 20, first.meta, first.seen);
  const auto rest = seen(read_all(KINDS, {.with_results = true, .journal = &second}));
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, whole);
  EXPECT_EQ(second.meta, "alt-sess");

  // Without what the first slice learned, line 25's speech is new and line 20 on has no chat id.
  core::talks::Slice alone(KINDS, offsets[20], 20);
  const auto fresh = seen(read_all(KINDS, {.with_results = true, .journal = &alone}));
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(fresh[0], (Seen{25, 0, "speech", "assistant", "On it.", "", {}, ""}));

  // A numbered tail numbers as the whole reading does.
  const auto size = offsets.back();
  const auto tail = seen(read_all(KINDS, {.with_results = true, .tail = size - offsets[26], .numbered = true}));
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.front().idx, 26);
}

const std::string PATCHES = TALVONIX_SOURCE_DIR "/tests/core/data/codex_patches.jsonl";
const std::string P = "019c-patch";

// Every record of codex_patches.jsonl, with results: the apply_patch call on line 2 (its
// patch_apply_end on line 4 gives nothing more), an event whose call lies before the journal
// (line 5), a failed patch (line 6) and the FileChange form (line 7).
const std::vector<Seen> EVERY_PATCH = {
    {1, 0, "speech", "user", "Rename the helper", "", {}, P},
    {2, 0, "edit", "", "docs/notes.md\n*** Add File: docs/notes.md\n+# Notes\n+first", "", {}, P},
    {2,
     1,
     "edit",
     "",
     "src/a.ts\n*** Update File: src/a.ts\n*** Move to: src/b.ts\n@@ function old()\n-old\n+new",
     "",
     {},
     P},
    {2, 2, "edit", "", "src/gone.ts\n*** Delete File: src/gone.ts", "", {}, P},
    {3, 0, "result", "",
     "{\"output\":\"Success. Updated the following files:\\nA docs/notes.md\\nM src/b.ts\\nD "
     "src/gone.ts\\n\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.0}}",
     "p1", 0, P},
    {5, 0, "edit", "", "src/c.ts\n@@ -1 +1 @@\n-a\n+b", "", {}, P},
    {5, 1, "edit", "", "README.md\n# Readme", "", {}, P},
    {7, 0, "edit", "", "src/d.ts\n@@ -2 +2 @@\n-c\n+d", "", {}, P},
    {9, 0, "speech", "assistant", "Renamed.", "", {}, P},
};

TEST(CodexReader, ReadsAPatchEditOnceInEitherForm) {
  const auto whole = seen(read_all(PATCHES, {.with_results = true}));
  EXPECT_EQ(whole, EVERY_PATCH);
  auto plain = EVERY_PATCH;
  std::erase_if(plain, [](const Seen& s) { return s.kind == "result"; });
  EXPECT_EQ(seen(read_all(PATCHES, {})), plain);

  // The index reads the call and its event in two passes: the call's key, carried in `seen`,
  // keeps the event from giving the edits again.
  const auto offsets = line_offsets(PATCHES);
  core::talks::Slice first(PATCHES, 0, 0, {}, {}, {}, offsets[4]);
  auto got = seen(read_all(PATCHES, {.with_results = true, .journal = &first}));
  core::talks::Slice second(PATCHES, offsets[4], 4, first.meta, first.seen);
  const auto rest = seen(read_all(PATCHES, {.with_results = true, .journal = &second}));
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, whole);

  // A tail that begins after the call: the event tells the same edits from its changes.
  const auto tail = seen(read_all(PATCHES, {.tail = offsets.back() - offsets[3], .numbered = true}));
  ASSERT_GE(tail.size(), 3U);
  EXPECT_EQ(tail[0], (Seen{4, 0, "edit", "", "docs/notes.md\n# Notes\nfirst", "", {}, ""}));
  EXPECT_EQ(tail[1], (Seen{4, 1, "edit", "", "src/a.ts\n@@ -1 +1 @@\n-old\n+new", "", {}, ""}));
  EXPECT_EQ(tail[2], (Seen{4, 2, "edit", "", "src/gone.ts\ngone", "", {}, ""}));
}

TEST(CodexReader, SplitsAPatchIntoItsFileSections) {
  struct Case {
    std::string_view name, input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no patch", "", {}},
      {"no section", "*** Begin Patch\n*** End Patch", {}},
      {"lines after the end are no section",
       "*** Begin Patch\n*** Delete File: a\n*** End Patch\n*** Delete File: b",
       {"a\n*** Delete File: a"}},
      {"unended", "*** Begin Patch\n*** Update File: a.py\n@@\n-x\n+y", {"a.py\n*** Update File: a.py\n@@\n-x\n+y"}},
      {"blanks and CR LF around headers",
       "*** Begin Patch\r\n  *** Add File:  sp ace.txt \r\n+z\r\n*** End Patch\r\n",
       {"sp ace.txt\n  *** Add File:  sp ace.txt \r\n+z"}},
      {"an end-of-file mark stays in its section",
       "*** Update File: a\n@@\n+x\n*** End of File\n*** Update File: b\n@@\n+y",
       {"a\n*** Update File: a\n@@\n+x\n*** End of File", "b\n*** Update File: b\n@@\n+y"}},
  };
  platform_test::TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "rollout.jsonl").string();
    base::json::Value payload = base::json::parse(
        R"({"type": "custom_tool_call", "status": "completed", "call_id": "c", "name": "apply_patch"})");
    payload.set("input", base::json::Value(std::string(c.input)));
    base::json::Value line = base::json::parse(R"({"timestamp": "2026-03-02T09:00:02.000Z", "type": "response_item"})");
    line.set("payload", std::move(payload));
    platform_test::write_text(path, base::json::dump(line) + "\n");
    std::vector<std::string> got;
    for (const auto& r : read_all(path, {})) got.push_back(r.text);
    EXPECT_EQ(got, c.want);
  }
}

TEST(CodexReader, SpeechKeysMatchPython) {
  struct Case {
    std::string_view second, text, want;
  };
  const Case cases[] = {
      {"2026-01-25T10:32:11", "hi", "7490b7b6ed5f5e7c38bea4238ce49a24"},
      {"", "hi", "e6908025cd50ce380feecfeaedb70ba2"},
      {"2026-01-25T10:32:11",
       "a\xED\xA0\x80"
       "b",
       "76e155423528d36bcd2953637d902057"},  // "a\ud800b"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex(core::talks::speech_key(c.second, c.text)), c.want);
  }
}

TEST(CodexReader, IsServiceTextLooksAtTheStart) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"<environment_context>\n<cwd>/w</cwd>", true},
      {"  \n<user_instructions>", true},
      {"<permissions instructions>", true},
      {"<skills_instructions>", true},
      {"<recommended_plugins>", true},
      {"# AGENTS.md instructions for /w", true},
      {"see <environment_context>", false},
      {"<Environment_context>", false},
      {"# agents.md instructions", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::talks::is_service_text(c.text), c.want);
  }
}

TEST(CodexReader, UnwrapCommandKeepsTheScript) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case cases[] = {
      {R"("  ls -la ")", "ls -la"},
      {R"(["/bin/zsh", "-lc", " echo hi "])", "echo hi"},
      {R"(["bash", "-c", "echo", "x"])", "x"},  // the last item, not the one after the flag
      {R"(["sh", "-c", 5])", "5"},
      {R"(["/usr/bin/bash", "-lc", "ls"])", "/usr/bin/bash -lc ls"},  // no shell of ours
      {R"(["bash", "ls", "x"])", "bash ls x"},
      {R"(["bash", "-lc"])", "bash -lc"},
      {R"(["git", "status"])", "git status"},
      {R"(["a", ["b", "it's"], null, true, 1.5])", "a ['b', \"it's\"] None True 1.5"},
      {"[]", ""},
      {"7", ""},
      {"{}", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto v = base::json::parse(c.json);
    EXPECT_EQ(core::talks::unwrap_command(&v), c.want);
  }
  EXPECT_EQ(core::talks::unwrap_command(nullptr), "");
}

TEST(CodexReader, PlainTextCodexTakesTheTextBlocks) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case cases[] = {
      {R"([{"type": "input_text", "text": "a"}, {"type": "input_image", "image_url": "x"},
          {"type": "OUTPUT_TEXT", "text": "b "}])",
       "a\nb"},
      {R"([{"type": "text", "text": " a"}, {"type": "text", "text": "  "}, {"text": "untyped"},
          {"type": "output_text", "text": "c"}])",
       "a\n  \nc"},
      {R"([{"type": ["text"], "text": "no"}, "text", {"type": "input_text", "text": 1}])", ""},
      // The tags around an attached image are Codex's, not part of the text.
      {R"([{"type": "input_text", "text": "<image name=[Image #1]>"}, {"type": "input_image", "image_url": "x"},
          {"type": "input_text", "text": "</image>"}, {"type": "input_text", "text": "what is this?"}])",
       "what is this?"},
      {R"([{"type": "input_text", "text": "<image name=[Image #1]> and more"}])", "<image name=[Image #1]> and more"},
      {R"("  plain ")", "plain"},
      {R"({"type": "text", "text": "a"})", ""},
      {"[]", ""},
      {"0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto v = base::json::parse(c.json);
    EXPECT_EQ(core::talks::plain_text_codex(&v), c.want);
  }
}

TEST(CodexReader, StopsEarlyAndClosesTheFile) {
  const auto count = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = count();
  {
    auto reader = core::talks::read_codex_file(KINDS);
    EXPECT_EQ(count(), before);
    ASSERT_TRUE(reader->next());
    EXPECT_EQ(count(), before + 1);
  }
  EXPECT_EQ(count(), before);
  platform_test::TempFolder dir;
  auto missing = core::talks::read_codex_file((dir / "missing.jsonl").string());
  EXPECT_ANY_THROW(missing->next());
}

TEST(CodexReader, ReadsTheRealJournal) {
  const std::filesystem::path root = TALVONIX_SHARED_DIR "/fixtures/real/codex/sessions";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no real journals at " << root;
  const std::string rollout =
      (root / "2026/01/25/rollout-2026-01-25T10-32-00-019bf4b5-e7b0-75a0-8bf2-05fbf1b13c9b.jsonl").string();
  // Counted by hand: the prompt (line 4; line 5 repeats it), three exec_command calls and their
  // outputs, each exiting 0, the apply_patch call (line 23, one file section) and its output
  // (line 25), and the final answer (line 35; line 36 repeats it).
  const auto records = read_all(rollout, {.with_results = true, .with_hints = true});
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& r : records) {
    got.emplace_back(r.idx, r.kind);
    EXPECT_EQ(r.session, "019bf4b5-e7b0-75a0-8bf2-05fbf1b13c9b");
    if (r.kind == "result") {
      EXPECT_EQ(r.exit_code, 0);
    }
    if (r.kind == "edit") {
      EXPECT_TRUE(r.text.starts_with("/Users/philipp/dev/agentlogs/fixtures/JOKE.md\n*** Update File: ")) << r.text;
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{{4, "speech"},
                                                                    {10, "command"},
                                                                    {12, "result"},
                                                                    {16, "command"},
                                                                    {18, "result"},
                                                                    {23, "edit"},
                                                                    {25, "result"},
                                                                    {30, "command"},
                                                                    {32, "result"},
                                                                    {35, "speech"}}));
}

}  // namespace
