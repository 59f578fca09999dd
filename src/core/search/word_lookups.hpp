// core/search/word_lookups.hpp
//
// Looking words up in the word index: the terms of words_terms that hold a token run of a word,
// the FTS5 lookups in `words` they make, and the rows those find, for a word that lies inside
// few enough terms; and the pieces of that work that core/search/broad_words.hpp shares among
// threads for one that lies inside many. The rows are rowids of `records`, sorted, each once.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/word_spelling.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

// A run of a word that lies inside more terms than this is not narrowed.
inline constexpr size_t MAX_TERMS_PER_RUN = 2000;

using RowIds = std::vector<std::int64_t>;

// Sorts `ids` and drops the rows it holds more than once.
void sort_unique(RowIds& ids);

// The rows both sorted `a` and sorted `b` hold.
RowIds intersection(const RowIds& a, const RowIds& b);

// Adds the rowids `statement` gives in its first column to `ids`, and resets it. Throws
// store::sqlite::Error.
void append_rowids(store::sqlite::Statement& statement, RowIds& ids);

// `ids` as a JSON list of numbers, for json_each().
std::string json_list(const RowIds& ids);

// The statement of the lookups in `words` on `conn`: the rowids that match one FTS5
// expression. Throws store::sqlite::Error.
store::sqlite::Statement match_words(store::sqlite::Connection& conn);

// Marks a key of TermsRead that is a whole term. It is no byte of a term (the ascii tokenizer
// takes it for a separator) and sorts before all of them, so the key sorts right after the
// same bytes without the mark, the key of a term that goes on after them, which drop_longer
// keeps in its place.
inline constexpr char WHOLE_TERM = '\x01';

// The lookups in `words` that find the rows holding a token run of a word, each an FTS5
// expression, and whether a term they stand for is so long that FTS5 may cut its lookup.
struct Lookups {
  std::vector<std::string> expressions;
  bool has_long_term = false;
  size_t split_count = 0;        // the first expressions, which stand for the run's own key (split_own_key)
  std::optional<size_t> own_at;  // the expression of the run's own key, before split_own_key
};

// The terms of words_terms that hold a run (inside a token, or at its end when it is closed
// after), as far as its rows have been read for them: for a run closed after, the terms
// themselves; for one that may lie anywhere in a token, each term's bytes up to the end of the
// run's first place in it, its beginning (every term that begins so holds the run), with
// WHOLE_TERM after it when the term ends there.
struct TermsRead {
  std::vector<std::string> keys;  // one for each term, in no order, maybe more than once
  bool has_long_term = false;     // of MAX_LOOKED_UP_BYTES or more, whose lookup FTS5 may cut
  // Every row of words_terms up to this one is read; none before any is (a rowid may be any
  // number: any writer may give one).
  std::optional<std::int64_t> last_row;

  // Adds the key of each token of `text` (as token_runs cuts it) that holds `run` (or ends
  // with it, when the run is closed after): once for each place it has in `text`. Only the
  // places of the run are looked at, not every token.
  void add(std::string_view text, const Run& run);
};

// Reads the rows of words_terms after read.last_row, up to `to_row` when given, that can hold
// `run`, adding their keys to `read.keys`; false once `may_go_on(keys the row just read added)`
// says no (the rest is then not read, and read.last_row is the last row read). A row of
// words_terms holds many terms, one per line: the rows that can hold the run are found, and
// each place of the run in them is then looked at (TermsRead::add).
bool read_terms(store::sqlite::Connection& conn, const Run& run, TermsRead& read,
                const std::function<bool(size_t added)>& may_go_on, std::optional<std::int64_t> to_row);

// As above, false once the keys are more than `most_terms`.
bool read_terms(store::sqlite::Connection& conn, const Run& run, TermsRead& read, size_t most_terms,
                std::optional<std::int64_t> to_row = std::nullopt);

// The rowids of the rows of words_terms that hold every trigram of an ASCII run (those
// read_terms reads for it), found once for all the pieces of a read by the first piece that
// asks; the others wait for them meanwhile. FTS5 finds the first row after a rowid by stepping
// through the lists of the trigrams from their beginning, so each piece that looks up its own
// rows steps through most of them: a third of the time of the whole read.
class TrigramRows {
 public:
  // The rows, in rowid order: looked up on `conn` now, unless another thread has them or is
  // looking them up (then waited for). Throws store::sqlite::Error, and the next call looks
  // them up again.
  const RowIds& rows(store::sqlite::Connection& conn, std::string_view ascii);

 private:
  enum class State { missing, looking, found };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::missing;
  RowIds m_rows;
};

// As read_terms, for the rows `rows` of words_terms (in rowid order, those of the run's
// trigrams after read.last_row and up to `to_row`), each read from FTS5's content table by its
// rowid with `content` (a statement of content_of): the same lines the trigram query gives.
bool read_rows(store::sqlite::Connection& conn, store::sqlite::Statement& content, std::span<const std::int64_t> rows,
               const Run& run, TermsRead& read, const std::function<bool(size_t added)>& may_go_on,
               std::int64_t to_row);

// The statement of read_rows on `conn`: the line of words_terms at a rowid.
store::sqlite::Statement content_of(store::sqlite::Connection& conn);

// `lists`, each sorted and each once, as one such list; linear in their items for each
// doubling of their number.
template <typename Item>
std::vector<Item> merged(std::vector<std::vector<Item>>& lists) {
  std::vector<Item> all;
  std::vector<size_t> starts;
  size_t count = 0;
  for (const std::vector<Item>& list : lists) count += list.size();
  all.reserve(count);
  for (std::vector<Item>& list : lists) {
    starts.push_back(all.size());
    all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    std::vector<Item>().swap(list);
  }
  starts.push_back(all.size());
  for (size_t step = 1; step + 1 < starts.size(); step *= 2) {
    for (size_t k = 0; k + step + 1 < starts.size(); k += 2 * step) {
      const size_t end = starts[std::min(k + 2 * step, starts.size() - 1)];
      std::inplace_merge(all.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         all.begin() + static_cast<std::ptrdiff_t>(starts[k + step]),
                         all.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// The end of piece `k` of `pieces` even pieces of the rowids after `from`, the last of which
// ends at from + span. The rowids between may be more than an int64 holds: they are counted
// unsigned.
std::int64_t piece_end(std::int64_t from, std::uint64_t span, std::uint64_t k, std::uint64_t pieces);

// What was read of the terms of a run, in pieces of the rowids of words_terms that together
// cover all of them: each piece's keys, how far it got (its read.last_row) and up to where it
// goes.
struct RunTerms {
  struct Piece {
    TermsRead read;
    std::optional<std::int64_t> to;  // none: to the end of words_terms
    bool is_done = false;            // read up to `to`
  };
  std::vector<Piece> pieces;
  size_t key_count = 0;      // of all pieces, counted as TermsRead::add gives them
  bool is_sorted = false;    // each piece's keys sorted and dropped from by keep_shortest
  bool is_too_many = false;  // more than broad_rows would take
  bool is_whole() const {
    return std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.is_done; });
  }
};

// Drops from sorted `keys` of `run` (see TermsRead) each that begins with another one, the
// other one staying, or for a run closed after each that repeats another. A key with
// WHOLE_TERM goes so where a term goes on after the same bytes: their prefix stands for both.
template <typename Key>
void drop_longer(std::vector<Key>& keys, const Run& run) {
  // Sorted, the keys that begin with another key follow it.
  size_t kept = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (kept > 0 && (run.is_closed_after ? keys[i] == keys[kept - 1] : keys[i].starts_with(keys[kept - 1]))) continue;
    if (kept != i) keys[kept] = std::move(keys[i]);
    ++kept;
  }
  keys.resize(kept);
}

// `keys` of `run` sorted, and only those left that each lookup needs (see drop_longer).
void keep_shortest(std::vector<std::string>& keys, const Run& run);

// The keys of `lists` of `run`, views of keys that each list holds sorted, as one sorted list
// dropped from by drop_longer, the same keep_shortest leaves of all of them together. Views are
// merged, not the strings: moving the tens of thousands of keys of a broad run through each
// step of the merge cost as much as the rest of the making of its lookups. Empties `lists`.
std::vector<std::string_view> shortest_of(std::vector<std::vector<std::string_view>>& lists, const Run& run);

// The lookups for `keys` of `run` (see TermsRead), the keys of every term that holds it, sorted
// and dropped from as keep_shortest does; `has_long_term` tells whether such a term is long
// (TermsRead::has_long_term). A run that may lie anywhere in a token
// is held by every term that begins with one of `keys`, so one prefix query stands for all
// the terms that share such a beginning (those of "xcache" for "xcache", "xcache1", "xcache2",
// ...): as exact as the terms one by one, at a fraction of the seeks. A key that no term of
// words_terms goes on after (kept with WHOLE_TERM, see drop_longer) is looked up as that one
// term: every term of `words` is in words_terms (see WordsWriter::is_new_term), and FTS5 makes
// a prefix query's list of rows anew, for a few rows as for many, at several times the cost.
// A run at a token's end is looked up term by term, since a prefix would also find the terms
// that go on after it.
template <typename Key>
Lookups lookups_of(const std::vector<Key>& keys, const Run& run, bool has_long_term) {
  Lookups lookups;
  lookups.has_long_term = has_long_term;
  lookups.expressions.reserve(keys.size());
  for (const std::string_view key : keys) {
    if (run.is_closed_after) {
      lookups.expressions.push_back(fts_string(key));
    } else if (!key.empty() && key.back() == WHOLE_TERM) {
      lookups.expressions.push_back(fts_string(key.substr(0, key.size() - 1)));
    } else {
      // Each key is there once, so the run's own key is this one or none.
      if (key == run.bytes) lookups.own_at = lookups.expressions.size();
      lookups.expressions.push_back(fts_string(key));
      lookups.expressions.back() += '*';
    }
  }
  return lookups;
}

// The ASCII bytes a term of `words` may hold, those of the ascii tokenizer's tokens with the
// capitals lowered; every byte of 0x80 or more may be one too.
inline constexpr std::string_view TERM_BYTES = "0123456789abcdefghijklmnopqrstuvwxyz";

// Puts the lookups of `parts`, those of the keys of `run` part after part (see broad_rows), in
// `lookups` in their order, but for the lookup of the run's own key (the run at a token's
// beginning): that one goes first, as the run itself and a prefix for each byte that may follow
// it in a term, and lookups.split_count tells their number (none when the run is looked up term
// by term or has no such key). That key stands for the most terms, thousands for a common word,
// and FTS5 gathers the rows of a prefix's terms on one thread, merging their lists over and
// over: that one lookup took longer than all the others shared among the threads. Each term
// beginning with the run is the run or goes on with one of these bytes, so the same rows are
// found. The expressions are moved out of `parts` into one vector made at its size at once.
void split_own_key(Lookups& lookups, std::span<Lookups> parts, const Run& run);

// Whether the lookups of a token run of a word need its terms (see lookups_of_run).
bool needs_terms(const Run& run);

// The rows that the lookups `expressions[first, end)` find, added to `ids` (unsorted); false
// once `ids` holds more than `most` rows.
bool add_lookups(store::sqlite::Statement& match, const std::vector<std::string>& expressions, size_t first, size_t end,
                 size_t most, RowIds& ids);

// The rows that can hold a word, and whether they are exactly those that do (see "When the
// answer needs no LIKE", the rows of words_unsure aside).
struct WordRows {
  RowIds ids;
  bool is_exact = false;
};

// The rows that can hold `word`, or none when the index cannot tell (the word is too short, or
// has no run of 3 characters to look up). `many_terms` tells, by run of the word, the runs
// found inside too many terms to narrow, with the terms read of them: those are kept here,
// and not looked up again when the same `many_terms` comes back with a larger `most` (their
// terms are as many then). `read_before`, when given, holds by run the terms read_pieces read
// of its runs, which are then not read again.
using ManyTerms = std::vector<std::optional<RunTerms>>;
// Throws store::sqlite::Error.
std::optional<WordRows> rows_of_word(store::sqlite::Connection& conn, std::string_view word, size_t most,
                                     ManyTerms& many_terms, ManyTerms* read_before = nullptr);

}  // namespace core::search
