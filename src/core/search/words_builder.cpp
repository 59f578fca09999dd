/*
 * Builds one part of a new word index in a side database and copies its tables into the real
 * index. The constructor begins one transaction there and starts a worker thread; hand() queues
 * steps, and work() applies them in order through write_words() or write_terms(). Step::finish
 * merges, commits and ends the thread, after which copy_into() reads the side database from the
 * caller's thread. While the worker runs, a mutex guards the queue, its byte count, the stop flag
 * and the failure that hand() or copy_into() rethrows.
 */
#include "core/search/words_builder.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "core/search/index.hpp"
#include "core/search/word_tables.hpp"
#include "core/search/words_writer.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::search {

std::string words_build_file(const std::string& index_file) { return index_file + ".words"; }

std::string terms_build_file(const std::string& index_file) { return index_file + ".terms"; }

void remove_words_build(const std::string& index_file) {
  for (const std::string& path : {words_build_file(index_file), terms_build_file(index_file)}) {
    for (const std::string& file : {path, path + "-journal"}) {
      try {
        platform::remove_file(file);
      } catch (const platform::OsError& e) {
        if (e.errnum() != ENOENT) throw;
      }
    }
  }
}

WordsBuilder::WordsBuilder(const std::string& index_file, Tables tables)
    : m_index_file(index_file),
      m_tables(tables),
      m_side_file(tables == Tables::words ? words_build_file(index_file) : terms_build_file(index_file)) {
  discard_file();
  try {
    m_side = store::sqlite::Connection::open(m_side_file);
    // The side file is thrown away whatever happens, so it needs no sync, and no journal
    // file beside it: the journal in memory is there only for the savepoints.
    m_side.execute("PRAGMA journal_mode = MEMORY");
    m_side.execute("PRAGMA synchronous = OFF");
    m_side.execute("PRAGMA cache_size = -" +
                   std::to_string(tables == Tables::words ? SIDE_CACHE_KIB : TERMS_CACHE_KIB));
    if (tables == Tables::words) {
      // The builder's database gets `records` only because a WordsWriter reads it when made.
      m_side.execute_script(SCHEMA);
      m_side.begin();
      m_writer = std::make_unique<WordsWriter>(m_side, WordsWriter::Builder::words_only);
    } else {
      m_side.execute(WORDS_TABLES[1]);
      m_side.begin();
      m_insert_term = m_side.prepare("INSERT INTO words_terms(term) VALUES (?)");
    }
    set_merging();
    // Started last, since the worker uses the side database at once and no other thread may touch
    // it until the join.
    m_thread = std::thread([this] { work(); });
  } catch (...) {
    // A constructor that throws gets no destructor call, so the side file is removed here.
    discard();
    throw;
  }
}

WordsBuilder::~WordsBuilder() {
  {
    // Set under the mutex: otherwise the worker could test the flag, miss the notification and
    // sleep for good, and the join would hang.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_is_stopping = true;
  }
  m_has_work.notify_all();
  m_has_room.notify_all();
  if (m_thread.joinable()) m_thread.join();
  discard();
}

void WordsBuilder::hand(Step step, std::shared_ptr<const Rows> rows, size_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Waits for the total to fall below the limit, not for the new piece to fit: with 7 MiB waiting,
  // a piece of 8 MiB still enters. A piece larger than the limit would otherwise never get in.
  m_has_room.wait(lock, [&] { return m_failure || m_waiting_bytes < QUEUED_BYTES; });
  if (m_failure) std::rethrow_exception(m_failure);
  m_waiting_bytes += bytes;
  m_queue.push_back({step, std::move(rows), bytes});
  lock.unlock();
  m_has_work.notify_one();
}

void WordsBuilder::copy_into(store::sqlite::Connection& conn) {
  // Returns only once the worker has met Step::finish or failed; after it m_failure needs no lock.
  m_thread.join();
  if (m_failure) std::rethrow_exception(m_failure);
  static constexpr const char* WORDS[] = {"words_data", "words_idx"};
  static constexpr const char* TERMS[] = {"words_terms_data", "words_terms_idx", "words_terms_content"};
  for (const char* const table :
       m_tables == Tables::words ? std::span<const char* const>(WORDS) : std::span<const char* const>(TERMS)) {
    // A new FTS5 table already has rows of its own in its data table, whose ids would clash with
    // the copied ones.
    conn.execute(std::string("DELETE FROM ") + table);
    store::sqlite::Statement select = m_side.prepare(std::string("SELECT * FROM ") + table);
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
    for (int i = 0; i < select.column_count(); ++i) sql += i == 0 ? "?" : ",?";
    store::sqlite::Statement insert = conn.prepare(sql + ")");
    while (select.step()) {
      for (int i = 0; i < select.column_count(); ++i) insert.bind(i + 1, select.column(i));
      while (insert.step()) {
      }
      insert.reset();
    }
  }
  // Gone before the commit: a run killed from here on leaves no side file.
  discard();
}

void WordsBuilder::discard() noexcept {
  // The writer and the statement go before the connection they were prepared on, and the file only
  // once that is closed.
  m_writer.reset();
  m_insert_term = {};
  m_side.close();
  discard_file();
}

void WordsBuilder::discard_file() noexcept {
  for (const std::string& file : {m_side_file, m_side_file + "-journal"}) {
    try {
      platform::remove_file(file);
    } catch (const platform::OsError&) {
    }
  }
}

void WordsBuilder::set_merging() {
  const std::string table = fts_table();
  m_side.execute("INSERT INTO " + table + "(" + table + ", rank) VALUES ('automerge', 0)");
}

void WordsBuilder::write_words(const Work& next) {
  switch (next.step) {
    case Step::rows: m_writer->journal_begins(); break;
    case Step::open:
      if (!m_is_open) {
        // Comes before the savepoint: it may write rows of earlier journals, which a rollback must
        // not take, and it marks where this journal's rows start.
        m_writer->journal_begins();
        m_side.execute("SAVEPOINT journal");
        m_is_open = true;
      }
      break;
    case Step::release:
      m_side.execute("RELEASE journal");
      m_is_open = false;
      break;
    case Step::take_back:
      m_side.execute("ROLLBACK TO journal");
      // ROLLBACK TO undoes the rows but leaves the savepoint open, so it is released too. Only
      // then does rolled_back() write the gathered rows of earlier journals, outside it.
      m_side.execute("RELEASE journal");
      m_writer->rolled_back();
      m_is_open = false;
      break;
    case Step::finish:
      m_writer->finish();
      m_writer.reset();
      merge_segments();
      m_side.commit();
      return;
  }
  if (next.rows) {
    for (const auto& [rowid, tokens] : *next.rows) m_writer->add(rowid, tokens);
  }
}

void WordsBuilder::write_terms(const Work& next) {
  if (next.step == Step::finish) {
    store_terms();
    m_insert_term = {};
    merge_segments();
    m_side.commit();
    return;
  }
  if (!next.rows) return;
  for (const auto& row : *next.rows) {
    // A row's tokens are its terms, a space between them (see row_tokens).
    const std::string_view text = row.second.text;
    // For "log  err" (two spaces) the terms are "log", an empty one that is skipped, and "err"; at
    // ends as 9, past the size of 8, which stops the loop.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(' ', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view term = text.substr(at, end - at);
      at = end + 1;
      if (term.empty()) continue;
      const std::optional<std::string_view> kept = m_terms.insert(term);
      if (!kept) continue;
      // Keeps the set's view, not term, whose bytes belong to the rows that work() lets go after
      // this step.
      m_new_terms.push_back(*kept);
      m_new_terms_bytes += term.size() + 1;
      if (m_new_terms_bytes >= SORTED_TERMS_BYTES) store_terms();
    }
  }
}

void WordsBuilder::merge_segments() {
  m_side.execute(std::string("INSERT INTO ") + fts_table() + "(" + fts_table() + ") VALUES ('optimize')");
  platform::faults::point("index.words_merged");
}

void WordsBuilder::store_terms() {
  std::sort(m_new_terms.begin(), m_new_terms.end());
  std::string row;
  for (size_t i = 0; i < m_new_terms.size(); ++i) {
    row.append(m_new_terms[i]);
    row += '\n';
    // A row is stored when it is full or the terms run out, so the last may be short, and no new
    // terms means no row.
    if (row.size() < TERMS_ROW_BYTES && i + 1 < m_new_terms.size()) continue;
    m_insert_term.bind_text_ref(1, row);
    while (m_insert_term.step()) {
    }
    m_insert_term.reset();
    row.clear();
  }
  m_new_terms.clear();
  m_new_terms_bytes = 0;
}

void WordsBuilder::work() {
  try {
    for (;;) {
      Work next;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_has_work.wait(lock, [&] { return m_is_stopping || !m_queue.empty(); });
        if (m_is_stopping) return;  // the refresh failed: what is left is of no use
        next = std::move(m_queue.front());
        m_queue.pop_front();
      }
      if (m_tables == Tables::words) {
        write_words(next);
      } else {
        write_terms(next);
      }
      if (next.step == Step::finish) return;
      next.rows.reset();
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Lowered only after the step is written, so the limit counts the piece in work as well as
        // those queued.
        m_waiting_bytes -= next.bytes;
      }
      m_has_room.notify_one();
    }
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      // An exception leaving the thread's function would end the process, so it is kept for the
      // caller, and a hand() waiting for room is woken to throw it.
      m_failure = std::current_exception();
    }
    m_has_room.notify_all();
  }
}

}  // namespace core::search
