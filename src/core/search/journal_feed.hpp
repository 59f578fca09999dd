// core/search/journal_feed.hpp
//
// The reading half of a refresh of the chat index: the changed journals are read on worker
// threads (resume point checked, format told, records read and made into the values of a
// `records` row, text lower-cased) and handed to the one thread that writes the index, journal
// after journal in the order given and each in pieces, so the writer does exactly what it
// would do reading them one by one. What is read ahead waits in a queue bounded by bytes: a
// worker that would overfill it waits for the writer, and a journal of any size passes through
// in pieces, never whole. Writing the rows, and the transaction around them, is the refresh's
// (core/search/index.hpp); resume points and marks are core/talks/slice.hpp's.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/search/row_tokens.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"

namespace core::search {

// One changed journal to read.
struct JournalJob {
  std::string path;
  std::int64_t size = 0;                     // bytes, taken before reading: no byte at or past it is read
  std::optional<store::sqlite::Row> resume;  // its `resume` row (offset, idx, fmt, meta, mark, seen), if any
};

// One row of `records`: the record as the reader gave it, with `kind` as stored (a summary's
// speech is "retelling"), its lower-cased text, and what the word index takes of that.
struct RecordRow {
  talks::Record record;
  std::string low;
  RowTokens tokens;
};

// Where the reading of a journal starts: its rows from line `first` on are to be replaced.
struct JournalOpening {
  std::int64_t first = 0;
  std::string fmt;  // "claude", "codex" or "unknown"
};

// The `resume` row of a journal whose next reading can start after its beginning.
struct ResumeRow {
  std::int64_t offset = 0;
  std::int64_t line = 0;
  std::string meta;
  std::string mark;
  std::string seen;  // packed speech keys
};

// How the reading of a journal ended.
struct JournalEnding {
  // The journal's text lines, counted when its format is unknown or when it was read from its
  // start and gave no record (none otherwise; the writer counts them itself in the rare case
  // that a journal read from a resume point ends up without any row).
  std::optional<std::int64_t> lines;
  std::optional<ResumeRow> resume;  // none for a resume point at the start, or an unknown format
};

// A part of one journal's reading. The first piece of a journal carries its opening, the last
// its ending or its failure; a small journal comes in one piece.
struct JournalPiece {
  std::optional<JournalOpening> opening;
  std::vector<RecordRow> rows;
  std::optional<JournalEnding> ending;
  // The error that stopped the reading (platform::OsError for a journal that cannot be read);
  // the rows of earlier pieces are then to be taken back.
  std::exception_ptr failure;
  std::size_t size_bytes = 0;  // what the piece holds in memory, about

  bool is_last() const noexcept { return ending.has_value() || failure != nullptr; }
};

struct FeedLimits {
  std::size_t piece_bytes = std::size_t{256} << 10;  // a piece is handed over once it holds this much
  std::size_t queue_bytes = std::size_t{8} << 20;    // read ahead of the writer, all journals together
};

class JournalFeed {
 public:
  // Starts `threads` workers (at least one, at most one per journal) on `jobs`. Throws
  // std::system_error when a thread cannot be started (those started are stopped first).
  JournalFeed(std::vector<JournalJob> jobs, int threads, FeedLimits limits = {});
  // Stops the workers (a reading in progress is dropped) and waits for them.
  ~JournalFeed();
  JournalFeed(const JournalFeed&) = delete;
  JournalFeed& operator=(const JournalFeed&) = delete;

  // The next piece: the pieces of the first job from its opening to its last piece, then those
  // of the second, and so on. Waits until the piece is read. The piece stays valid until the
  // next call; a worker frees it then, away from the writer. Must not be called again after
  // the last piece of the last job.
  const JournalPiece& next();

  // The most bytes held in pieces at any one time: those waiting for the writer, the one it
  // holds, and those it is done with until a worker frees them.
  std::size_t peak_queued_bytes() const;

 private:
  struct Slot {
    std::vector<JournalPiece> pieces;  // read and not yet taken from `taken` on
    std::size_t taken = 0;
    std::size_t queued_bytes = 0;
  };
  struct Stopped {};

  void stop() noexcept;
  void work();
  void read_journal(std::size_t job);
  // Hands a piece of journal `job` over, waiting while the queue is full. Throws Stopped.
  void push(std::size_t job, JournalPiece piece);

  std::vector<JournalJob> m_jobs;
  FeedLimits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_has_piece;  // the writer waits here
  std::condition_variable m_has_room;   // workers wait here
  std::vector<Slot> m_slots;            // one per job
  std::size_t m_next_job = 0;           // the next job a worker takes
  std::size_t m_head = 0;               // the job whose pieces the writer takes now
  std::size_t m_queued_bytes = 0;
  std::size_t m_peak_queued_bytes = 0;
  JournalPiece m_current;             // the piece the writer holds
  std::vector<JournalPiece> m_spent;  // pieces the writer is done with, for a worker to free
  std::size_t m_spent_bytes = 0;      // counted in m_queued_bytes until they are freed
  bool m_is_stopping = false;
  std::vector<std::thread> m_workers;
};

}  // namespace core::search
