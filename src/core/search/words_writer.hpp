// core/search/words_writer.hpp
//
// Keeping the word index (see core/search/words.hpp) in step with `records` inside one refresh's
// transaction: the rows it inserts and deletes, and whether it has anything to write at all.
// Its tables are core/search/word_tables.hpp's; a word index made anew is written beside the
// index by core/search/words_builder.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/search/row_tokens.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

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
  // pages, see words_writer.cpp) and the pending marks go. Throws store::sqlite::Error.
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
