// core/search/shared_rows.hpp
//
// Reading the rows of a word query in pieces on several threads, each piece one statement over
// a part of the candidates or of the rowid range, merged in the one statement's order and cut
// to its limit, so that the answer is that statement's, row for row. The threads are
// core/search/word_shares.hpp's; the tests the statement makes core/search/words.cpp's.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/search/word_lookups.hpp"
#include "core/search/word_shares.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

// The answer of query_words read in pieces on several threads, or none when it is not worth
// it or not allowed (see WordQuery::threads). Each piece is one statement over a part of the
// candidates, or of the rowid range when there are none, ordered and limited as the whole;
// their rows, each with its ts and rowid, are merged in that order and cut to the limit.
// There are several pieces for each thread, taken in turns: the texts of equal runs of rowids
// differ much in size, so threads given one run each would end far apart.
std::optional<std::vector<store::sqlite::Row>> shared_out(store::sqlite::Connection& conn, Shares& shares,
                                                          const std::optional<RowIds>& narrowed,
                                                          const std::vector<std::string>& conditions,
                                                          const std::vector<store::sqlite::Value>& params);
// Throws store::sqlite::Error.

}  // namespace core::search
