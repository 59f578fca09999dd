#include "core/talks/claude.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/talks/readers.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::talks::ReadOptions;
using core::talks::Record;

const std::string KINDS = TALVONIX_SOURCE_DIR "/tests/core/data/claude_kinds.jsonl";

// What a test checks of a record; ts and session are checked where they matter.
struct Seen {
  std::int64_t idx;
  int sub;
  std::string kind, role, text, call_id;
  std::optional<std::int64_t> exit_code;
  std::string origin;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.idx << ":" << s.sub << " " << s.kind << " [" << s.role << "] '" << s.text << "' call '" << s.call_id
            << "' exit " << (s.exit_code ? std::to_string(*s.exit_code) : "-") << " origin '" << s.origin << "'";
}

std::vector<Record> read_all(const std::string& path, const ReadOptions& options) {
  auto reader = core::talks::read_claude_file(path, options);
  std::vector<Record> records;
  while (auto r = reader->next()) records.push_back(std::move(*r));
  return records;
}

std::vector<Seen> seen(const std::vector<Record>& records) {
  std::vector<Seen> out;
  for (const auto& r : records) {
    out.push_back({r.idx, r.sub, r.kind, r.role, r.text, r.call_id, r.exit_code, r.origin});
  }
  return out;
}

// Every record of claude_kinds.jsonl, with results and hints, in the order given.
const std::vector<Seen> EVERY_KIND = {
    {1, 0, "speech", "user", "Hello there", "", {}, ""},
    {2, 1, "speech", "assistant", "Let me look.", "", {}, ""},
    {2, 2, "command", "assistant", "ls -la", "b1", {}, ""},
    {5, 0, "result", "user", "ls: cannot access", "b1", 1, ""},
    {3, 0, "edit", "assistant", "/src/a.py\ny = 1", "", {}, ""},  // held until its result on line 6
    {6, 0, "result", "user", "Edited", "e1", {}, ""},
    {7, 0, "result", "user", "ПРАВКА НЕ ПРОШЛА: /src/b.md\n# Title\nPermission denied", "w1", {}, ""},
    {12, 0, "speech", "user", "This session is being continued.", "", {}, "summary"},
    {14, 0, "speech", "assistant", "Still read", "", {}, ""},
    {15, 0, "speech", "user", "from a peer", "", {}, "peer"},
    {16, 0, "speech", "user", "typed ahead", "", {}, ""},
    {19, 0, "edit", "", "word", "", {}, ""},
    {20, 0, "hint", "", "🧠 Talvonix · Conversation archive (look if needed):\n- a", "", {}, ""},
    {25, 0, "speech", "assistant", "handed back", "", {}, ""},
    {26, 0, "edit", "assistant", "/c.txt", "", {}, ""},
    {27, 0, "edit", "assistant", "/e.txt\nfrom content", "", {}, ""},
    {28, 0, "result", "user", "stray output", "x9", {}, ""},  // is_error "yes" is no exit code
    {31, 0, "command", "assistant", "pwd", "", {}, ""},
    // Never answered: given at the end in holding order; line 24 replaced line 22 in its place.
    {24, 0, "edit", "assistant", "/d.txt\nsecond", "", {}, ""},
    {23, 0, "edit", "assistant", "cell = 2", "", {}, ""},
};

std::vector<Seen> without_results_and_hints(std::vector<Seen> all) {
  std::erase_if(all, [](const Seen& s) { return s.kind == "result" || s.kind == "hint"; });
  return all;
}

std::vector<std::int64_t> line_offsets(const std::string& path) {
  const std::string bytes = platform_test::read_text(path);
  std::vector<std::int64_t> offsets{0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') offsets.push_back(static_cast<std::int64_t>(i + 1));
  }
  return offsets;
}

std::size_t open_files() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(ClaudeReader, ReadsEveryKind) {
  const auto records = read_all(KINDS, {.with_results = true, .with_hints = true});
  EXPECT_EQ(seen(records), EVERY_KIND);
  for (const auto& r : records) {
    EXPECT_EQ(r.source, "claude");
    EXPECT_EQ(r.path, KINDS);
    EXPECT_EQ(r.session, "sess-1");
  }
  // An attachment's own time stamp wins; without one, the line's stands.
  EXPECT_EQ(records[9].ts, "2026-02-03T09:09:09.000Z");
  EXPECT_EQ(records[10].ts, "2026-02-03T04:05:16.000Z");
  EXPECT_EQ(records[4].ts, "2026-02-03T04:05:03.000Z");  // a held edit keeps its own line's

  EXPECT_EQ(seen(read_all(KINDS, {})), without_results_and_hints(EVERY_KIND));
}

TEST(ClaudeReader, NumbersLinesAlikeWholeByTailAndBySlice) {
  const auto offsets = line_offsets(KINDS);
  const std::int64_t size = offsets.back();
  const auto whole = seen(read_all(KINDS, {.with_results = true}));
  // From line 8 on, nothing waits for a result from before the cut.
  std::vector<Seen> from_8;
  for (const auto& s : whole) {
    if (s.idx >= 8) from_8.push_back(s);
  }
  EXPECT_EQ(seen(read_all(KINDS, {.with_results = true, .tail = size - offsets[8], .numbered = true})), from_8);
  // Without numbering the tail's first line is line 0.
  auto shifted = from_8;
  for (auto& s : shifted) s.idx -= 8;
  EXPECT_EQ(seen(read_all(KINDS, {.with_results = true, .tail = size - offsets[8]})), shifted);

  core::talks::Slice slice(KINDS, offsets[8], 8);
  EXPECT_EQ(seen(read_all(KINDS, {.with_results = true, .journal = &slice})), from_8);
}

TEST(ClaudeReader, SlicesReportAnsweredAndWaitingEdits) {
  const auto offsets = line_offsets(KINDS);
  // The first slice ends before any result comes: both its edits wait.
  core::talks::Slice first(KINDS, 0, 0, {}, {}, {}, offsets[5]);
  const auto head = seen(read_all(KINDS, {.with_results = true, .journal = &first}));
  EXPECT_EQ(head, (std::vector<Seen>{EVERY_KIND[0],
                                     EVERY_KIND[1],
                                     EVERY_KIND[2],
                                     {3, 0, "edit", "assistant", "/src/a.py\ny = 1", "", {}, ""},
                                     {4, 0, "edit", "assistant", "/src/b.md\n# Title", "", {}, ""}}));
  EXPECT_EQ(first.waiting, (std::vector<std::int64_t>{3, 4}));
  EXPECT_TRUE(first.answered.empty());

  // The next reading starts again at the first waiting edit; failed or not, with results or
  // not, every answered edit is paired.
  for (const bool with_results : {true, false}) {
    core::talks::Slice rest(KINDS, offsets[3], 3);
    (void)read_all(KINDS, {.with_results = with_results, .journal = &rest});
    EXPECT_EQ(rest.answered, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}, {4, 7}}));
    EXPECT_EQ(rest.waiting, (std::vector<std::int64_t>{24, 23}));
  }

  platform_test::TempFolder dir;
  const std::string empty = (dir / "empty.jsonl").string();
  platform_test::write_text(empty, "");
  core::talks::Slice nothing(empty, 0, 0);
  nothing.waiting = {7};
  EXPECT_TRUE(read_all(empty, {.journal = &nothing}).empty());
  EXPECT_TRUE(nothing.waiting.empty());
  EXPECT_TRUE(nothing.answered.empty());
}

const std::string QUEUED = TALVONIX_SOURCE_DIR "/tests/core/data/claude_queued.jsonl";

// Every record of claude_queued.jsonl. The requests queued on lines 2 and 4 come again on
// lines 8 and 6 and are told there; the task notice of line 3 and the taking back of line 5
// give nothing; "check again", queued a second time on line 7, and the request of another chat
// on line 9 never come again and are given at the end.
const std::vector<Seen> EVERY_QUEUED = {
    {0, 0, "speech", "user", "fix the export", "", {}, ""},
    {1, 0, "speech", "assistant", "Looking.", "", {}, ""},
    {6, 0, "speech", "user", "and the tests", "", {}, ""},
    {8,
     0,
     "speech",
     "user",
     "<ide_opened_file>The user opened the file /w/src/export.py in the IDE. This may or may not be related to the "
     "current task.</ide_opened_file>",
     "",
     {},
     ""},
    {8, 1, "speech", "user", "check again", "", {}, ""},
    {10, 0, "speech", "user", "ship it", "", {}, ""},
    {11, 0, "speech", "assistant", "Done.", "", {}, ""},
    {7, 0, "speech", "user", "check again", "", {}, ""},
    {9, 0, "speech", "user", "ship it", "", {}, ""},
};

TEST(ClaudeReader, TellsAQueuedRequestOnceWhetherOrNotItComesAgain) {
  const auto records = read_all(QUEUED, {.with_results = true});
  EXPECT_EQ(seen(records), EVERY_QUEUED);
  ASSERT_EQ(records.size(), EVERY_QUEUED.size());
  EXPECT_EQ(records[7].ts, "2026-04-01T10:00:07.000Z");  // at the time it was queued
  EXPECT_EQ(records[7].session, "sess-q");
  EXPECT_EQ(records[8].session, "sess-other");

  // The index's first pass ends while two requests are still held: they wait, so the next
  // pass starts at the first of them and meets them again together with their copies.
  const auto offsets = line_offsets(QUEUED);
  core::talks::Slice first(QUEUED, 0, 0, {}, {}, {}, offsets[5]);
  auto got = seen(read_all(QUEUED, {.with_results = true, .journal = &first}));
  EXPECT_EQ(first.waiting, (std::vector<std::int64_t>{2, 4}));
  const core::talks::ResumePoint stop = core::talks::_stop(first);
  EXPECT_EQ(stop, (core::talks::ResumePoint{offsets[2], 2}));
  std::erase_if(got, [&](const Seen& s) { return s.idx >= stop.line; });  // the index drops them
  core::talks::Slice rest(QUEUED, stop.offset, stop.line);
  const auto after = seen(read_all(QUEUED, {.with_results = true, .journal = &rest}));
  got.insert(got.end(), after.begin(), after.end());
  EXPECT_EQ(got, EVERY_QUEUED);
  EXPECT_EQ(rest.waiting, (std::vector<std::int64_t>{7, 9}));
}

TEST(ClaudeReader, IsLazyAndClosesTheFileHoweverItStops) {
  platform_test::TempFolder dir;
  // Nothing is opened before the first record is asked for; the open error comes then.
  auto missing = core::talks::read_claude_file((dir / "missing.jsonl").string());
  EXPECT_THROW(missing->next(), platform::OsError);
  EXPECT_EQ(missing->next(), std::nullopt);

  const std::size_t before = open_files();
  {
    auto reader = core::talks::read_claude_file(KINDS);
    EXPECT_EQ(open_files(), before);
    ASSERT_TRUE(reader->next());
    EXPECT_EQ(open_files(), before + 1);
  }
  EXPECT_EQ(open_files(), before);

  // A reading stopped early gives no held edits and leaves the slice's waiting list alone.
  core::talks::Slice slice(KINDS, 0, 0);
  slice.waiting = {99};
  {
    auto reader = core::talks::read_claude_file(KINDS, {.journal = &slice});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(reader->next());
    EXPECT_EQ(open_files(), before + 1);
  }
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(slice.waiting, (std::vector<std::int64_t>{99}));
  EXPECT_EQ(slice.answered, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}}));

  // Read to the end, the file is closed before the last held edit is handed over.
  auto reader = core::talks::read_claude_file(KINDS);
  std::size_t count = 0;
  while (reader->next()) {
    ++count;
  }
  EXPECT_EQ(count, without_results_and_hints(EVERY_KIND).size());
  EXPECT_EQ(open_files(), before);
}

TEST(ClaudeReader, ReadsTheRealJournals) {
  const std::filesystem::path root = TALVONIX_SHARED_DIR "/fixtures/real/claude/projects";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no real journals at " << root;
  std::size_t journals = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".jsonl") continue;
    ++journals;
    SCOPED_TRACE(entry.path());
    EXPECT_NO_THROW(read_all(entry.path().string(), {.with_results = true, .with_hints = true}));
  }
  EXPECT_EQ(journals, 7u);

  // Counted by hand: seven speeches, four edits (Write, Write, Write, Edit) and one command,
  // plus five tool results with text (line 23's is empty).
  const std::string crud = (root / "-tmp-private/4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl").string();
  const auto all = read_all(crud, {.with_results = true});
  EXPECT_EQ(all.size(), 17u);
  EXPECT_EQ(read_all(crud, {}).size(), 12u);
  core::talks::Slice slice(crud, 0, 0);
  (void)read_all(crud, {.journal = &slice});
  EXPECT_EQ(slice.answered, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 7}, {4, 9}, {5, 11}, {17, 18}}));
  EXPECT_TRUE(slice.waiting.empty());

  const std::string compact = (root / "-Users-dev-studio/0e26ec2f-937e-482c-b889-bc126f996913.jsonl").string();
  std::size_t summaries = 0;
  for (const auto& r : read_all(compact, {})) summaries += r.origin == "summary" ? 1 : 0;
  EXPECT_EQ(summaries, 1u);
}

}  // namespace
