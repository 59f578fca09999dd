// core/search/words.hpp
//
// Finding the rows of the chat index whose lower-cased text (`records.low`) holds given words:
// the one query every reader of that column goes through, and the word index beside `records`
// that lets it test only a few rows instead of all of them.
//
// The word index narrows. It names the rows that can hold a word, and the statement tests
// each of them with `low LIKE ? ESCAPE '\'` unless the index knows exactly which rows hold the
// word (a word that is one run of token bytes, see core/search/word_tables.hpp), so an answer
// (its rows and their order) is exactly what the plain scan of every row gives; where the index cannot narrow a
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
// The objects are made and kept by core/search/words_writer.hpp, looked up by
// core/search/word_lookups.hpp; the query's threads are core/search/word_shares.hpp's. The
// tables of the index and its refresh are core/search/index.hpp's; the query syntax is
// core/search/query.hpp's.
#pragma once
#include <cstdint>
#include <functional>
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

// What a word query asks: one statement over `records`, "SELECT <columns> FROM records WHERE
// <word tests> AND <conditions> [ORDER BY ts DESC, rowid DESC] [LIMIT n]".
struct WordQuestion {
  std::string columns;             // the select list, as SQL ("ts, text, ...")
  std::vector<std::string> musts;  // words that low must hold (all of them, or one: `joined`)
  std::vector<std::string> nots;   // words that low must not hold
  Joined joined = Joined::all;
  std::vector<std::string> conditions;       // further conditions, AND-ed after the word tests
  std::vector<store::sqlite::Value> params;  // the parameters of `conditions`, in order
  Order order = Order::none;
  std::int64_t limit = 0;  // written as " LIMIT n" when not 0
};

// A WordQuestion and how it is run: on how many threads, over which file, and what the caller
// does beside the reading and with each row. The answer is the question's whatever these say.
struct WordQuery {
  WordQuestion question;
  // Above 1, with question.order newest_first, inside a read transaction of `conn`: when there are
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

}  // namespace core::search
