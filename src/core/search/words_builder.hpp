// core/search/words_builder.hpp
//
// A word index made anew over a `records` that held no row (a first build, a rebuild), written
// on threads of its own into side files beside the index and copied into it before the
// refresh commits: it costs the one writer of a refresh more than the records themselves. The
// refresh hands its rows over through core/search/words_writer.hpp.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/search/byte_sets.hpp"
#include "core/search/row_tokens.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

class WordsWriter;

// The side files in which a word index made anew beside the index file `index_file` is
// written, removed again before the refresh commits: `index_file` + ".words" for `words`,
// `index_file` + ".terms" for words_terms.
std::string words_build_file(const std::string& index_file);
std::string terms_build_file(const std::string& index_file);

// Removes the side files of `index_file` and their journals, where a run that was killed left
// them. Call it only while holding the writer lock. Throws platform::OsError (not for a
// missing file).
void remove_words_build(const std::string& index_file);

// Writes one part of a word index made anew, as the refresh hands its rows over, on a thread
// of its own into a database of its own in a side file beside the index, and at the end
// copies that part's tables into the index: `words` with a WordsWriter of its own (in
// words_build_file), or words_terms from the distinct terms of the rows (in
// terms_build_file). FTS5 keeps an index wholly in the tables that it creates beside each of
// its tables, and both databases declare them alike, so the copy is the very index that
// writing those rows into the index itself, and then merging its segments into one, would
// have made (see set_merging); words_terms holds each term once,
// in rows of TERMS_ROW_BYTES, the terms of each batch (see store_terms) in their order of
// bytes, as a word index written in place lists all of its terms. (The copy writes those
// tables with plain SQL, which a connection in SQLite's defensive mode would refuse; ours
// never turn it on.) words_unsure and its triggers are not the builders': the index's own
// writer makes them, and marks each row with a NUL byte as it comes, in the savepoint of its
// journal. The side files are removed before the refresh commits, and a run killed before
// that leaves them to the next refresh, which removes them under the writer lock.
class WordsBuilder {
 public:
  enum class Step {
    rows,       // rows of journals written for good (or of none)
    open,       // rows of the current journal, which may yet be taken back
    release,    // the current journal stays
    take_back,  // the current journal is taken back, with the rows of it handed over
    finish,     // nothing more comes
  };
  enum class Tables { words, terms };
  using Rows = std::vector<std::pair<std::int64_t, RowTokens>>;

  // Writes `tables` beside the index file `index_file`, in their side file (whatever lies
  // there is removed first).
  WordsBuilder(const std::string& index_file, Tables tables);

  ~WordsBuilder();

  WordsBuilder(const WordsBuilder&) = delete;
  WordsBuilder& operator=(const WordsBuilder&) = delete;

  // Hands over one step, waiting while too much is waiting for the builder. Throws what
  // stopped the builder.
  void hand(Step step, std::shared_ptr<const Rows> rows = {}, size_t bytes = 0);

  // Waits for the builder to write everything handed over (Step::finish handed), then copies
  // its tables over those of the same names in `conn`, whose word index has been made anew in
  // this transaction and not used since. The FTS5 settings (the *_config tables) stay those
  // `conn` made its tables with: the builder's own are for its side file only. Throws
  // store::sqlite::Error.
  void copy_into(store::sqlite::Connection& conn);

 private:
  // Closes the side database and removes its file (best effort: the next build removes
  // what is left).
  void discard() noexcept;

  void discard_file() noexcept;

  // The FTS5 table this builder writes.
  const char* fts_table() const { return m_tables == Tables::words ? "words" : "words_terms"; }

  // Sets how the builder's segments are merged. Each lookup of a word seeks in every segment
  // of the table, so the builder leaves one: at the end it merges all of them ('optimize'),
  // and a kill from then on leaves only the side file to remove. Until then FTS5's own
  // merging ('automerge', four segments of a level at a time, a little after each segment
  // written) would rewrite each row once for every level it climbs (four times on 1 GB of
  // journals), on the thread that the whole build waits for, and the end rewrites it once
  // more; with it off, a level is merged only when it holds 16 segments ('crisismerge'),
  // which keeps the segments few enough for the last merge, and the levels they fill keep the
  // one segment of a large index above those that later refreshes add and FTS5 merges again.
  // Set in the side file alone (see copy_into): the index itself keeps FTS5's defaults.
  void set_merging();

  // The builders' own page caches, in KiB: FTS5 writes its segments one after another, and
  // reads back only those it merges.
  static constexpr std::int64_t SIDE_CACHE_KIB = 8 << 10;
  static constexpr std::int64_t TERMS_CACHE_KIB = 2 << 10;
  // Rows waiting for the builder, at most, in bytes of tokens.
  static constexpr size_t QUEUED_BYTES = size_t{8} << 20;
  // New terms are sorted and stored once they come to this many bytes.
  static constexpr size_t SORTED_TERMS_BYTES = size_t{4} << 20;

  struct Work {
    Step step;
    std::shared_ptr<const Rows> rows;
    size_t bytes;
  };

  // One step of `words`.
  void write_words(const Work& next);

  // One step of words_terms. The terms of a journal taken back stay, as in a word index
  // written in place: a term too many only costs room.
  void write_terms(const Work& next);

  // Merges every segment of the builder's table into one (see set_merging).
  void merge_segments();

  // Stores the new terms in their order of bytes, in rows of TERMS_ROW_BYTES or a little
  // more: terms that share their beginnings share most of their trigrams too, so a row holds
  // fewer distinct trigrams, and the table is about two thirds of the size and quicker to
  // fill than with the terms as they came.
  void store_terms();

  void work();

  std::string m_index_file;
  Tables m_tables;
  std::string m_side_file;
  store::sqlite::Connection m_side;
  std::unique_ptr<WordsWriter> m_writer;  // of `words`
  bool m_is_open = false;                 // the builder's savepoint of the current journal
  // Of words_terms: the terms met, and those not stored yet (views of the set's bytes) with
  // their bytes and a line end each.
  TermSet m_terms;
  std::vector<std::string_view> m_new_terms;
  size_t m_new_terms_bytes = 0;
  store::sqlite::Statement m_insert_term;
  std::mutex m_mutex;
  std::condition_variable m_has_work;
  std::condition_variable m_has_room;
  std::deque<Work> m_queue;
  size_t m_waiting_bytes = 0;
  bool m_is_stopping = false;
  std::exception_ptr m_failure;
  std::thread m_thread;
};

}  // namespace core::search
