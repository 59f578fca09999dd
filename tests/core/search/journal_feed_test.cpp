#include "core/search/journal_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::search::FeedLimits;
using core::search::JournalFeed;
using core::search::JournalJob;
using core::search::JournalPiece;
using core::talks::Record;
using platform_test::read_text;
using platform_test::write_text;
using Strings = std::vector<std::string>;

const std::string CLAUDE_KINDS = read_text(TALVONIX_SOURCE_DIR "/tests/core/data/claude_kinds.jsonl");
const std::string CODEX_KINDS = read_text(TALVONIX_SOURCE_DIR "/tests/core/data/codex_kinds.jsonl");

std::string shown(const Record& r, const std::string& low) {
  return std::to_string(r.idx) + "/" + std::to_string(r.sub) + " " + r.kind + " " + r.role + " " + r.ts + " " +
         r.session + " " + r.call_id + " " + (r.exit_code ? std::to_string(*r.exit_code) : "-") + " " + r.text + " | " +
         low;
}

// What the writer should get for a journal: a whole direct reading, kinds as stored.
Strings read_directly(const std::string& path) {
  const std::string fmt = core::talks::detect_format(path);
  auto reader = fmt == "codex" ? core::talks::read_codex_file(path, {.with_results = true})
                               : core::talks::read_claude_file(path, {.with_results = true});
  Strings out;
  while (auto r = reader->next()) {
    if (r->kind == "speech" && r->origin == "summary") r->kind = "retelling";
    out.push_back(shown(*r, base::text::lower(r->text)));
  }
  return out;
}

// A Claude Code journal of `lines` user lines, mixed case and not only ASCII.
std::string long_claude_journal(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += R"({"type":"user","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"s-)" + std::to_string(i % 7) +
           R"(","message":{"role":"user","content":"Line )" + std::to_string(i) +
           R"( of the Mosaic ЖУРНАЛ, with Tiles and GROUT to make it longer than a short line"}})" + "\n";
  }
  return out;
}

struct Journals {
  platform_test::TempFolder dir;
  std::vector<JournalJob> jobs;

  std::string add(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    write_text(path, text);
    jobs.push_back({path, static_cast<std::int64_t>(text.size()), std::nullopt});
    return path;
  }
};

// The pieces the writer takes, journal by journal.
struct Taken {
  Strings rows;
  std::optional<core::search::JournalOpening> opening;
  std::optional<core::search::JournalEnding> ending;
  std::exception_ptr failure;
  int pieces = 0;
};

std::vector<Taken> take_all(JournalFeed& feed, std::size_t journals, std::size_t& largest_piece) {
  std::vector<Taken> taken(journals);
  for (auto& t : taken) {
    for (;;) {
      const JournalPiece& piece = feed.next();
      ++t.pieces;
      largest_piece = std::max(largest_piece, piece.size_bytes);
      if (t.pieces == 1) {
        t.opening = piece.opening;
      } else {
        EXPECT_FALSE(piece.opening) << "an opening after the first piece";
      }
      for (const auto& row : piece.rows) t.rows.push_back(shown(row.record, row.low));
      if (piece.is_last()) {
        t.ending = piece.ending;
        t.failure = piece.failure;
        break;
      }
    }
  }
  return taken;
}

TEST(JournalFeed, HandsEachJournalOverInOrderAndInPiecesWithinItsQueue) {
  Journals j;
  j.add("claude.jsonl", CLAUDE_KINDS);
  j.add("codex.jsonl", CODEX_KINDS);
  const std::string big = j.add("big.jsonl", long_claude_journal(400));
  j.add("unknown.jsonl", "{\"x\": 1}\n{\"y\": 2}\nlast");
  j.add("empty.jsonl", "");
  fs::create_directories(j.dir / "folder.jsonl");  // cannot be read as a file
  j.jobs.push_back({(j.dir / "folder.jsonl").string(), 0, std::nullopt});
  for (int i = 0; i < 20; ++i) j.add("small" + std::to_string(i) + ".jsonl", long_claude_journal(i % 4));

  // One row per piece and room for a few rows only: every journal passes in pieces, and the
  // workers wait for the writer most of the time.
  const FeedLimits limits{.piece_bytes = 1, .queue_bytes = 4096};
  for (const int threads : {1, 4, 64}) {
    SCOPED_TRACE(threads);
    std::size_t largest_piece = 0;
    JournalFeed feed(j.jobs, threads, limits);
    const std::vector<Taken> taken = take_all(feed, j.jobs.size(), largest_piece);
    for (std::size_t i = 0; i < j.jobs.size(); ++i) {
      const std::string& path = j.jobs[i].path;
      SCOPED_TRACE(path);
      const Taken& t = taken[i];
      if (path.ends_with("folder.jsonl")) {
        ASSERT_TRUE(t.failure);
        EXPECT_THROW(std::rethrow_exception(t.failure), platform::OsError);
        continue;
      }
      ASSERT_TRUE(t.opening);
      EXPECT_EQ(t.opening->first, 0);
      EXPECT_EQ(t.opening->fmt, core::talks::detect_format(path));
      ASSERT_TRUE(t.ending);
      EXPECT_EQ(t.rows, t.opening->fmt == "unknown" ? Strings{} : read_directly(path));
      // Lines are counted only where the index keeps them.
      EXPECT_EQ(t.ending->lines.has_value(), t.rows.empty());
      EXPECT_EQ(t.ending->resume.has_value(), t.opening->fmt != "unknown" && !t.rows.empty());
    }
    EXPECT_GT(taken[2].pieces, 100);  // the big journal came row by row
    // The queue, the share of the journal the writer waits for, the piece that went over
    // either, and the piece the writer holds (counted until a worker frees it).
    EXPECT_LE(feed.peak_queued_bytes(), limits.queue_bytes + limits.queue_bytes / 4 + 2 * largest_piece);
  }
}

// The entries of a folder of /proc/self: "task" holds one per thread of this process, "fd" one
// per open descriptor (and the one that reads it).
std::size_t entries_in(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The threads of this process once those that have ended are gone: a joined thread may still
// be listed for a moment while the kernel takes it down, so the count is read again for up to
// 10 s until it falls to `want`.
std::size_t threads_settled_at(std::size_t want) {
  std::size_t now = entries_in("/proc/self/task");
  for (int i = 0; i < 1000 && now > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = entries_in("/proc/self/task");
  }
  return now;
}

// A writer that stops early (its SQL failed) drops the feed while workers wait for room or
// read: every worker ends before the drop returns and none keeps a journal open (and nothing
// they held is leaked: the sanitizer build checks).
TEST(JournalFeed, DroppedEarlyItStopsItsWorkers) {
  Journals j;
  for (int i = 0; i < 30; ++i) j.add("j" + std::to_string(i) + ".jsonl", long_claude_journal(50));
  for (const int taken : {0, 1, 75}) {
    SCOPED_TRACE(taken);
    const std::size_t threads = entries_in("/proc/self/task");
    const std::size_t files = entries_in("/proc/self/fd");
    {
      // The queue holds a few rows only: the workers cannot finish thirty journals on their own.
      JournalFeed feed(j.jobs, 4, {.piece_bytes = 1, .queue_bytes = 2048});
      EXPECT_EQ(entries_in("/proc/self/task"), threads + 4);
      for (int i = 0; i < taken; ++i) feed.next();
    }
    EXPECT_EQ(threads_settled_at(threads), threads);
    EXPECT_EQ(entries_in("/proc/self/fd"), files);
  }
}

}  // namespace
