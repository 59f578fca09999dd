// core/search/journal_ids.hpp
//
// Each indexed journal's id (core/talks/archive_ids.hpp) kept in the chat index, so that a
// reader that needs the ids of every journal (which short ids two journals share) reads them
// instead of normalising and hashing every path. The table journal_ids is ours, beside the
// fixed tables, which stay as they are:
//   journal_ids          path TEXT PRIMARY KEY, id TEXT (the 40 hex digits, NULL: not known yet)
//   journal_ids_added    trigger: a row of `files` inserted gets its row here, without an id,
//                        unless its path has one already (an id belongs to the path alone)
//   journal_ids_gone     trigger: a row of `files` deleted takes its row here with it
//   journal_ids_unknown  index of the rows without an id
// The triggers live in the file, so a program that writes `files` and knows nothing of the
// table still keeps it row for row with `files`; what such a program leaves without an id the
// next refresh of ours fills in. An index without the table (built by such a program) and a
// row without an id both mean: work the id out from the path, as every reader always may.
// The refresh that calls these is core/search/index.hpp's.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite_db.hpp"

namespace core::search {

// Creates the table, its triggers and its index when the table is missing, with a row without
// an id for every row of `files`. Inside the caller's transaction; commits nothing. Throws
// store::sqlite::Error.
void _journal_ids_table(store::sqlite::Connection& conn);

// Gives every row without an id its journal's id. A journal whose id cannot be worked out now
// (an id registry on the way that cannot be read) keeps no id; its readers meet the same
// failure the reader without the table meets. Inside the caller's transaction. Throws
// store::sqlite::Error.
void _fill_journal_ids(store::sqlite::Connection& conn);

// Whether the table is there and every row of it has its id, so that a refresh which finds no
// journal changed has nothing to write for it. Throws store::sqlite::Error.
bool journal_ids_are_current(store::sqlite::Connection& conn);

// One row of journal_ids: the journal (a path of `files`; "" for a path stored as no text) and
// its id, "" when it is not known.
struct KnownId {
  std::string path;
  std::string id;
};

// The rows of journal_ids, each journal of `files` once (the triggers see to it), in no
// promised order; none when the index has no such table. Throws store::sqlite::Error.
std::optional<std::vector<KnownId>> read_journal_ids(store::sqlite::Connection& conn);

// The same rows handed to `each` one by one as views (valid during the call only) instead of
// copied into a list: a reader that keeps only a piece of each id copies no paths. False, and
// no call, when the index has no such table. Throws store::sqlite::Error, and what `each`
// throws.
bool each_journal_id(store::sqlite::Connection& conn,
                     const std::function<void(std::string_view path, std::string_view id)>& each);

// The journals of `files` whose path is text, each once, in the byte order of their paths,
// each with the id journal_ids keeps for it ("" where none is kept, and for all of them in an index without
// the table). Throws store::sqlite::Error.
std::vector<KnownId> indexed_journals(store::sqlite::Connection& conn);

}  // namespace core::search
