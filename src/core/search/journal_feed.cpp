#include "core/search/journal_feed.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "core/search/query.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/journal.hpp"
#include "core/talks/readers.hpp"
#include "core/talks/slice.hpp"
#include "platform/os_error.hpp"

namespace core::search {
namespace {

// The bytes a row keeps on the heap, about: its texts and the row itself.
std::size_t size_of(const RecordRow& row) {
  const talks::Record& r = row.record;
  return sizeof(RecordRow) + r.ts.size() + r.source.size() + r.kind.size() + r.role.size() + r.text.size() +
         r.session.size() + r.path.size() + r.call_id.size() + r.origin.size() + row.low.size() +
         row.tokens.text.size() + row.tokens.terms.size() * sizeof(RowTokens::Place);
}

const std::string* text_of(const store::sqlite::Value& value) { return std::get_if<std::string>(&value); }

// Where the reading of a journal starts.
struct Start {
  std::int64_t offset = 0;
  std::int64_t first = 0;
  std::string fmt;  // empty: to be told from the journal
  std::string meta;
  talks::SeenKeys seen;
  std::optional<talks::Sha256State> hasher;
};

// The stored resume point, when it is still good: its format is one we resume, it lies inside
// the journal, and the journal's bytes before it still hash to its mark. Otherwise the journal
// is read whole.
Start start_of(const JournalJob& job) {
  Start start;
  if (!job.resume) return start;
  const store::sqlite::Row& row = *job.resume;
  const auto* stored_offset = std::get_if<std::int64_t>(&row[0]);
  const auto* stored_idx = std::get_if<std::int64_t>(&row[1]);
  const auto* stored_fmt = text_of(row[2]);
  if (!stored_fmt || (*stored_fmt != "claude" && *stored_fmt != "codex") || !stored_offset || !stored_idx ||
      *stored_offset <= 0 || *stored_offset > job.size) {
    return start;
  }
  try {
    talks::Sha256State state = talks::_hash_prefix(job.path, *stored_offset);
    const auto* mark = text_of(row[4]);
    if (!mark || talks::_marked(*stored_offset, state) != *mark) return start;
    start.offset = *stored_offset;
    start.first = *stored_idx;
    start.fmt = *stored_fmt;
    if (const auto* stored_meta = text_of(row[3])) start.meta = *stored_meta;
    if (const auto* blob = std::get_if<store::sqlite::Blob>(&row[5])) start.seen = talks::_seen_dict(blob->bytes);
    start.hasher = std::move(state);
  } catch (const platform::OsError&) {
    // The beginning cannot be read: read the journal whole (which fails loudly if it still
    // cannot be read).
  }
  return start;
}

}  // namespace

JournalFeed::JournalFeed(std::vector<JournalJob> jobs, int threads, FeedLimits limits)
    : m_jobs(std::move(jobs)), m_limits(limits), m_slots(m_jobs.size()) {
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), m_jobs.size());
  try {
    for (std::size_t i = 0; i < count; ++i) m_workers.emplace_back([this] { work(); });
  } catch (...) {
    stop();  // the workers already started must not outlive the members
    throw;
  }
}

JournalFeed::~JournalFeed() { stop(); }

void JournalFeed::stop() noexcept {
  {
    std::lock_guard lock(m_mutex);
    m_is_stopping = true;
  }
  m_has_room.notify_all();
  for (auto& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
}

std::size_t JournalFeed::peak_queued_bytes() const {
  std::lock_guard lock(m_mutex);
  return m_peak_queued_bytes;
}

const JournalPiece& JournalFeed::next() {
  std::unique_lock lock(m_mutex);
  if (m_current.size_bytes > 0) {
    m_spent_bytes += m_current.size_bytes;
    m_spent.push_back(std::move(m_current));
  }
  Slot& slot = m_slots.at(m_head);
  m_has_piece.wait(lock, [&] { return slot.taken < slot.pieces.size(); });
  m_current = std::move(slot.pieces[slot.taken++]);
  slot.queued_bytes -= m_current.size_bytes;
  if (slot.taken == slot.pieces.size()) {
    slot.pieces.clear();
    slot.taken = 0;
  }
  if (m_current.is_last()) {
    slot = Slot();
    ++m_head;
  }
  lock.unlock();
  // There are pieces to free, or another journal became the one the writer waits for.
  m_has_room.notify_all();
  return m_current;
}

void JournalFeed::push(std::size_t job, JournalPiece piece) {
  std::unique_lock lock(m_mutex);
  Slot& slot = m_slots[job];
  for (;;) {
    if (m_is_stopping) throw Stopped();
    if (!m_spent.empty()) {
      // Freeing is the workers' job: the writer has enough to do.
      std::vector<JournalPiece> spent = std::move(m_spent);
      m_spent.clear();
      m_queued_bytes -= m_spent_bytes;
      m_spent_bytes = 0;
      lock.unlock();
      spent.clear();
      lock.lock();
      continue;
    }
    // The journal the writer waits for always gets on, within a share of the queue of its
    // own: without that, journals read ahead could fill the queue while the writer waits for
    // this one. Any other piece waits for room, unless the queue is empty (a piece larger than
    // the whole queue must pass too).
    if (job == m_head && slot.queued_bytes < m_limits.queue_bytes / 4) break;
    if (m_queued_bytes == 0 || m_queued_bytes + piece.size_bytes <= m_limits.queue_bytes) break;
    m_has_room.wait(lock);
  }
  slot.queued_bytes += piece.size_bytes;
  m_queued_bytes += piece.size_bytes;
  m_peak_queued_bytes = std::max(m_peak_queued_bytes, m_queued_bytes);
  const bool is_for_writer = job == m_head;
  slot.pieces.push_back(std::move(piece));
  lock.unlock();
  if (is_for_writer) m_has_piece.notify_one();
}

void JournalFeed::work() {
  for (;;) {
    std::size_t job = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_is_stopping || m_next_job == m_jobs.size()) return;
      job = m_next_job++;
    }
    try {
      read_journal(job);
    } catch (const Stopped&) {
      return;
    }
  }
}

void JournalFeed::read_journal(std::size_t job) {
  const JournalJob& journal = m_jobs[job];
  JournalPiece piece;
  try {
    Start start = start_of(journal);
    if (start.fmt.empty()) start.fmt = talks::detect_format(journal.path);
    piece.opening = JournalOpening{start.first, start.fmt};

    JournalEnding ending;
    bool has_rows = false;
    if (start.fmt == "claude" || start.fmt == "codex") {
      // Read no further than the size taken before reading: what is appended meanwhile belongs
      // to the next pass, whose status will show the file changed.
      talks::Slice slice(journal.path, start.offset, start.first, std::move(start.meta), std::move(start.seen),
                         std::move(start.hasher), journal.size);
      const talks::ReadOptions options{.with_results = true, .journal = &slice};
      auto reader = start.fmt == "codex" ? talks::read_codex_file(journal.path, options)
                                         : talks::read_claude_file(journal.path, options);
      while (std::optional<talks::Record> record = reader->next()) {
        RecordRow row{std::move(*record), {}, {}};
        row.record.kind = kind_of(row.record);
        row.low = base::text::lower(row.record.text);
        row.tokens = row_tokens(row.low);
        piece.size_bytes += size_of(row);
        piece.rows.push_back(std::move(row));
        has_rows = true;
        if (piece.size_bytes >= m_limits.piece_bytes) {
          push(job, std::move(piece));
          piece = JournalPiece();
        }
      }
      const talks::ResumePoint stop = talks::_stop(slice);
      if (stop.offset > 0) {
        ending.resume = ResumeRow{stop.offset, stop.line, slice.meta, slice.mark(stop.offset),
                                  talks::_seen_bytes(slice.seen, stop.line)};
      }
    }
    // Read whole and no record, or not a journal of ours: the index keeps its line count.
    if (start.fmt == "unknown" || (!has_rows && start.first == 0)) {
      ending.lines = talks::count_text_lines(journal.path, journal.size);
    }
    piece.ending = std::move(ending);
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    // The rows read so far are of no use: the writer takes the journal back whole.
    piece = JournalPiece();
    piece.failure = std::current_exception();
  }
  push(job, std::move(piece));
}

}  // namespace core::search
