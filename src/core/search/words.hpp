// core/search/words.hpp
//
// Finding the rows of the chat index whose lower-cased text (`records.low`) holds given words:
// the one query every reader of that column goes through, and the word index beside `records`
// that lets it test only a few rows instead of all of them.
//
// The word index narrows. It names the rows that can hold a word, and the statement tests
// each of them with `low LIKE ? ESCAPE '\'` unless the index knows exactly which rows hold the
// word (a word that is one run of token bytes, see words.cpp), so an answer (its rows and their
// order) is exactly what the plain scan of every row gives; where the index cannot narrow a
// query (no index yet, words under 3 characters, ...) the plain scan runs. It is these objects
// in the index file, all written in the refresh's own transaction:
//   words          FTS5, contentless, detail=none, tokenizer ascii: the tokens of each row's low
//                  (runs of ASCII letters and digits and of non-ASCII bytes), rowid = the row's
//   words_terms    FTS5, trigram: every token of 3 characters or more the refresh ever put into
//                  `words`, one per line, many to a row, to find the tokens that hold a word
//   words_pending  the rows of `records` inserted since the last refresh, filled by a trigger,
//                  so that rows written by a program that knows nothing of `words` are still
//                  tested until the next refresh takes them in
//   words_unsure   the rows whose tokens in `words` may not be what LIKE sees of their low (a
//                  NUL byte in low; a rowid deleted or updated by any writer), kept by
//                  triggers on `records`, so that the rows a program that knows nothing of
//                  it writes are still tested with LIKE
// The tables of the index and its refresh are core/search/index.hpp's; the query syntax is
// core/search/query.hpp's.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite_db.hpp"

namespace core::search {

// The LIKE pattern that finds `word` literally anywhere: "%", the word with "\", "%" and "_"
// escaped by a backslash, "%". Used with ESCAPE '\'.
std::string _like(std::string_view word);

// Whether a row must hold every wanted word or at least one of them.
enum class Joined { all, any };

enum class Order { none, newest_first };  // newest_first: ORDER BY ts DESC, rowid DESC

// One statement over `records`: "SELECT <columns> FROM records WHERE <word tests> AND
// <conditions> [ORDER BY ts DESC, rowid DESC] [LIMIT n]".
struct WordQuery {
  std::string columns;             // the select list, as SQL ("ts, text, ...")
  std::vector<std::string> musts;  // words that low must hold (all of them, or one: `joined`)
  std::vector<std::string> nots;   // words that low must not hold
  Joined joined = Joined::all;
  std::vector<std::string> conditions;       // further conditions, AND-ed after the word tests
  std::vector<store::sqlite::Value> params;  // the parameters of `conditions`, in order
  Order order = Order::none;
  std::int64_t limit = 0;  // written as " LIMIT n" when not 0
  // Above 1, with Order::newest_first, inside a read transaction of `conn`: when there are
  // at least `rows_per_thread` rows to test for each, the tests are shared among up to this
  // many connections, the others opened on `file`, the file `conn` reads, whose identity
  // (st_dev, st_ino) `file_id` holds. The answer is the one statement's, row for row; a share
  // that cannot be read that way (another file now lies at `file`, a writer is committing,
  // ...) is read on `conn`.
  int threads = 1;
  std::string file;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file_id;
  std::int64_t rows_per_thread = 250;
  // Where every wanted word of a Joined::all query lies inside too many terms to look up as a
  // few rows' are, and the tests may be shared among threads as above: the bytes of the index
  // file that one lookup of the word index is taken to cost as much as reading. The lookups
  // of all the words are then made, shared among the threads, when they cost less than the
  // reading of every row they spare. 0: never.
  std::int64_t bytes_per_lookup = 64 << 10;
  // With the tests shared among threads as above, in a Joined::all query: where a run of a
  // wanted word lies in at least this many lines of words_terms (0: always), the terms of the
  // runs of all the words are read in pieces shared among the threads before any word is
  // looked up; below it one thread reads a word's terms at once.
  std::int64_t lines_to_share = 512;
  // When given, a read the caller needs besides the rows, made once by query_words: where the
  // work may be shared as above, from the query's start on a thread and a connection of its
  // own that reads `conn`'s state, so that it costs the caller no time of its own; on `conn`
  // at the end otherwise. A call that throws on the other connection is made again on
  // `conn`, and what it throws there reaches the caller; a call must therefore leave nothing
  // behind until it returns. prepare_words never calls it.
  std::function<void(store::sqlite::Connection&)> beside;
  // When given, done by query_words to each row it gives, on the thread that read the row:
  // where the work is shared as above, the caller's own work on its rows goes on beside the
  // reading of the others and costs the caller no time of its own. The row holds `columns`
  // first and may hold more after them, which the call must leave as they are. What it throws
  // reaches the caller. prepare_words never calls it.
  std::function<void(store::sqlite::Row&)> each_row;
};

// The rows of `query` on `conn`. Words are compared with low as SQLite's LIKE compares them
// (ASCII letters in either case); Joined::all with no wanted words tests none, Joined::any
// with none gives no row. Throws store::sqlite::Error.
std::vector<store::sqlite::Row> query_words(store::sqlite::Connection& conn, const WordQuery& query);

// The one statement of query_words (never shared among threads), bound and not yet stepped,
// for a caller that reads its rows one at a time and keeps only part of each; none when the word index shows that no
// row can match (or Joined::any has no wanted words). Throws store::sqlite::Error.
std::optional<store::sqlite::Statement> prepare_words(store::sqlite::Connection& conn, const WordQuery& query);

// What the word index takes of one row's low: its distinct tokens in one spelling, ASCII
// letters lowered, a space between them. The index keeps no positions and no counts, so these
// give it exactly what the whole text would, at a fraction of the tokenizing. `terms` are
// those of 3 characters or more, for words_terms, as places in `text`, so a RowTokens can be
// made on one thread and used on another.
struct RowTokens {
  struct Place {
    size_t offset = 0;
    size_t size = 0;
  };
  std::string text;
  std::vector<Place> terms;
  bool has_nul = false;  // low holds a NUL byte, where LIKE stops reading it
  std::string_view term(const Place& place) const { return std::string_view(text).substr(place.offset, place.size); }
};
RowTokens row_tokens(std::string_view low);

// Keeps the word index in step with `records` inside one refresh's open transaction. Give it
// each row inserted into `records` and each row about to be deleted from it, call
// journal_begins() before each savepoint of a journal, and call finish() before the commit.
// Not for use after the transaction ends.
//
// The rows added are gathered and written to `words` in bulk between journals: FTS5 writes
// out what it holds in memory at every savepoint, so rows written one journal at a time would
// become one small segment per journal, and the merging of those segments would cost more
// than the rows themselves. A word index made anew over a `records` that held no row (a first
// build, a rebuild) is written on threads of its own, `words` into a database of its own in
// the side file words_build_file(index file) and words_terms into another in
// terms_build_file(index file), and copied into the index by finish(): it costs the one
// writer of a refresh more than the records themselves.
class TextSet;
class WordsBuilder;

// The side files in which a word index made anew beside the index file `index_file` is
// written, removed again before the refresh commits: `index_file` + ".words" for `words`,
// `index_file` + ".terms" for words_terms.
std::string words_build_file(const std::string& index_file);
std::string terms_build_file(const std::string& index_file);

// Removes the side files of `index_file` and their journals, where a run that was killed left
// them. Call it only while holding the writer lock. Throws platform::OsError (not for a
// missing file).
void remove_words_build(const std::string& index_file);

// Whether the word index is whole and has taken in every row of `records`: a refresh that
// writes and deletes no row has then nothing to give it, and needs no WordsWriter at all.
// Throws store::sqlite::Error.
bool words_are_current(store::sqlite::Connection& conn);

class WordsWriter {
 public:
  // Creates the word index when it is missing (whole: an index left in part is made anew)
  // and fills it from every row `records` holds, and takes in the rows others inserted since
  // the last refresh. Throws store::sqlite::Error.
  // `builder`: whether a word index made anew over a `records` without rows may be written
  // on threads of its own; words_only is the builder's own writer, which writes `words` in
  // place and leaves words_terms empty (another builder fills it).
  enum class Builder { beside, words_only };
  explicit WordsWriter(store::sqlite::Connection& conn, Builder builder = Builder::beside);
  ~WordsWriter();
  WordsWriter(const WordsWriter&) = delete;
  WordsWriter& operator=(const WordsWriter&) = delete;

  // The row `rowid` was just inserted into `records` with `low`, whose row_tokens are
  // `tokens` (made wherever the row was read). Throws store::sqlite::Error.
  void add(std::int64_t rowid, std::string_view low);
  void add(std::int64_t rowid, const RowTokens& tokens);
  // A savepoint for the next journal is about to begin, and none is open: writes the rows
  // gathered so far once they are enough, and marks where that journal's rows begin. Throws
  // store::sqlite::Error.
  void journal_begins();
  // The rows of journal `path` (those from line `from_idx` on, when given) are about to be
  // deleted from `records`. They must have been in `records` before this refresh began, so
  // that none of them is still gathered. Throws store::sqlite::Error.
  void forget(const std::string& path, std::optional<std::int64_t> from_idx = std::nullopt);
  // A ROLLBACK TO and a RELEASE have just taken back what was written since journal_begins():
  // the rows added since then are dropped, and those gathered before them are written. Throws
  // store::sqlite::Error.
  void rolled_back();
  // Every row of this refresh is in: the rows gathered are written, a little of the small
  // segments that writes in place added to the word index is merged (at most MERGED_PAGES
  // pages, see words.cpp) and the pending marks go. Throws store::sqlite::Error.
  void finish();

 private:
  // Drops the triggers that mark others' rows pending or unsure, until finish().
  void triggers_off();
  // Whether `term` is not in words_terms yet (and from now on counts as being there).
  bool is_new_term(std::string_view term);
  void store_new_terms();
  // Merges a little of the small segments this refresh's writes added to.
  void merge_small_segments();
  // Writes the rows gathered from m_gathered[first] on, and drops them.
  void write_rows(size_t first);
  // Writes every row gathered, and the new terms.
  void write_gathered();
  // Hands every row of m_built to the builders.
  void hand_built();

  store::sqlite::Connection* m_conn;
  store::sqlite::Statement m_insert;
  store::sqlite::Statement m_delete;
  store::sqlite::Statement m_insert_term;
  store::sqlite::Statement m_has_term;
  store::sqlite::Statement m_mark_unsure;
  // The terms of words_terms as this refresh knows them; `m_is_fresh` while words_terms held
  // nothing from before it, so that a term not met yet is surely new.
  std::unique_ptr<TextSet> m_terms;
  bool m_is_fresh = false;
  // While words_terms held nothing before this refresh, finish() fills it from the vocabulary
  // of `words` instead of row by row.
  bool m_terms_from_vocabulary = false;
  bool m_is_trigger_off = false;   // the triggers of triggers_off() dropped until finish()
  bool m_is_builders_own = false;  // Builder::words_only
  // Whether this writer wrote to `words` or to words_terms in place.
  bool m_has_written_words = false;
  bool m_has_written_terms = false;
  std::string m_new_terms;  // terms for words_terms not stored yet, each followed by a line end
  // The rows added and not written to `words` yet: their tokens one after another in
  // `m_gathered_text`, and for each its rowid and where its tokens end there.
  std::string m_gathered_text;
  std::vector<std::pair<std::int64_t, size_t>> m_gathered;
  size_t m_journal_rows = 0;  // rows of m_gathered from before the current journal
  // While the word index is written on threads of its own: the builders of `words` and of
  // words_terms, the rows for them not handed over yet, those of the current journal from
  // m_journal_rows on, and whether the builders hold rows of the current journal (in a
  // savepoint of their own).
  std::unique_ptr<WordsBuilder> m_builder;
  std::unique_ptr<WordsBuilder> m_terms_builder;
  std::vector<std::pair<std::int64_t, RowTokens>> m_built;
  size_t m_built_bytes = 0;
  size_t m_journal_bytes = 0;  // of m_built, those of the current journal
  bool m_is_journal_handed = false;
};

}  // namespace core::search
