// core/search/query.hpp
//
// The small rules the chat index and the search commands share: what a search query means and
// when a text matches it, and the kind under which a record is shown. None of it keeps state.
// The local days of time stamps and the UTC bounds of local midnights that date filters compare
// against are read by core/stamps/time_stamps.hpp; the texts the search prints live in
// core/search/texts.hpp, record ids in core/search/ids.hpp.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/stamps/time_stamps.hpp"
#include "core/talks/record.hpp"

namespace core::search {

// ---- Queries ----

struct Query {
  std::vector<std::string> musts;  // each must be contained in a finding (may hold blanks)
  std::vector<std::string> nots;   // none may be contained in it
};

// The words of a query, lower-cased (full mappings, final sigma), duplicates kept in query
// order. Blank, tab, CR and LF separate words; a word that begins with ' or " runs to the next
// same quote, which it loses with its opening one. A quote left open makes the whole query
// split at any white space instead, quotes kept as characters. A word "-x" (more than the
// minus) goes to `nots` without its minus; an empty word is dropped. Never fails.
Query parse_query(std::string_view query);

// True when no word of `nots` and every word of `musts` occurs in the lower-cased `text`,
// anywhere (plain containment, not whole words). True for empty `musts`.
bool matches(std::string_view text, const std::vector<std::string>& musts, const std::vector<std::string>& nots);

// ---- Local days ----

// The local day "YYYY-MM-DD" of a journal time stamp, by which date filters, `today` and the
// summary's months go: core::stamps::zoned_or_local_day (a stamp without a zone is local time
// already; one that does not read gives its first ten characters).
inline std::string local_date(std::string_view ts) { return stamps::zoned_or_local_day(ts); }

// The UTC time stamp of local midnight at the start of a day (of the day after it with
// NextDay::yes), which the index's date conditions compare with: core::stamps::utc_bound.
using stamps::NextDay;
using stamps::utc_bound;

// ---- Kinds ----

// The kind a record is shown, counted and stored under: "retelling" for the speech of a
// compaction summary (origin "summary"), else its kind.
std::string kind_of(const talks::Record& rec);

}  // namespace core::search
