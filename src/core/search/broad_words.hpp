// core/search/broad_words.hpp
//
// The wanted words of a Joined::all query whose work may be shared among threads, where a word
// lies inside too many terms to be looked up as a few rows' are: their terms read in pieces on
// all the threads before any word is looked up, and, where every such word is broad, all of
// their lookups made on the threads when they cost less than the scan they spare. The lookups
// of one word are core/search/word_lookups.hpp's, the threads core/search/word_shares.hpp's.
#pragma once
#include <optional>
#include <vector>

#include "core/search/word_lookups.hpp"
#include "core/search/word_shares.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::search {

// The terms of the runs of the wanted words of a Joined::all query whose work may be shared,
// read before any word is looked up, for rows_of_word: by word and run, for each run whose
// lookups need its terms, in pieces of the rowids of words_terms, the pieces of all the runs
// taken in turns by the threads, so that a broad word's terms are not one thread's to read.
// A run whose keys are more than MAX_TERMS_PER_RUN, where the one read of rows_of_word stops,
// is broad. Where broad_rows may come next (every run of every word needs its terms), its
// pieces read on, up to what broad_rows takes, until a run is known not to be broad (its
// rows are then found without broad_rows), and stop at once otherwise: broad_rows reads
// what is left if it comes to that. None when there is nothing to read, or too little for
// the threads to pay.
std::optional<std::vector<ManyTerms>> read_pieces(store::sqlite::Connection& conn, Shares& shares);

// The rows that can hold every wanted word of a Joined::all query whose every word left aside
// lies inside too many terms to be looked up as a narrow word's are (`many_terms`, by word and
// run, see rows_of_word), or none. Such a word's rows are often far fewer than its terms
// suggest, and where each word is known exactly no row's low is read at all: all their
// lookups are made, shared among the query's threads, when they cost less than the plain scan
// they spare (WordQuery::bytes_per_lookup), and left to it otherwise. Sets `is_exact` for the
// words whose rows are then known exactly.
std::optional<RowIds> broad_rows(store::sqlite::Connection& conn, Shares& shares, std::vector<ManyTerms>& many_terms,
                                 std::vector<bool>& is_exact);

}  // namespace core::search
