// The query syntax of the search commands on the fuzz bytes: the query parser, the match test,
// the LIKE pattern of a word, the date options and typed record ids.
//
// Properties:
// - parse_query never fails; no word is empty and every word is already lower-cased;
// - a text made of the wanted words, one per line, matches them (no unwanted words), and a
//   text that holds an unwanted word never matches;
// - _like(word) is the word wrapped in "%", with "\", "%" and "_" escaped: undoing the escapes
//   gives the word back, and no unescaped "%" or "_" is left inside;
// - a date that parse_iso_date reads formats as YYYY-MM-DD, which reads back as the same date;
//   utc_bound fails only with base::ValueError and otherwise gives 19 characters;
//   zoned_or_local_day never fails;
// - parse_record_id reads back what record_id-shaped text it accepts.
//
// seeds: fuzz/seeds/search_query
// options: -max_len=512
// short-runs: 60000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "core/search/ids.hpp"
#include "core/search/query.hpp"
#include "core/search/search.hpp"
#include "core/stamps/time_stamps.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace search = core::search;
namespace stamps = core::stamps;

std::string unlike(std::string_view pattern) {
  std::string word;
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      fuzz::require(i + 2 < pattern.size(), "a LIKE pattern ends in a lone escape", pattern);
      ++i;
      const char c = pattern[i];
      fuzz::require(c == '\\' || c == '%' || c == '_', "an escape of an ordinary character", pattern);
    } else {
      fuzz::require(pattern[i] != '%' && pattern[i] != '_', "an unescaped wildcard inside a word", pattern);
    }
    word += pattern[i];
  }
  return word;
}

void check_dates(std::string_view text) {
  if (const auto date = stamps::parse_iso_date(text)) {
    const std::string shown = stamps::format_date(*date);
    fuzz::require(shown.size() == 10, "a date shown in another length", shown);
    const auto again = stamps::parse_iso_date(shown);
    fuzz::require(again && again->year == date->year && again->month == date->month && again->day == date->day,
                  "a shown date reads back as another", shown);
  }
  for (const auto next : {stamps::NextDay::no, stamps::NextDay::yes}) {
    try {
      fuzz::require(stamps::utc_bound(text, next).size() == 19, "a UTC bound of another length");
    } catch (const base::ValueError&) {
      // not a date, or one at the calendar's edge
    }
  }
  (void)stamps::zoned_or_local_day(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const search::Query parsed = search::parse_query(query);
  std::string all;
  for (const auto* words : {&parsed.musts, &parsed.nots}) {
    for (const std::string& word : *words) {
      fuzz::require(!word.empty(), "an empty query word", query);
      fuzz::require(base::text::lower(word) == word, "a query word that is not lower-cased", word);
      const std::string pattern = search::_like(word);
      fuzz::require(pattern.size() >= 2 && pattern.front() == '%' && pattern.back() == '%', "a LIKE pattern unwrapped",
                    pattern);
      fuzz::require(unlike(pattern) == word, "a LIKE pattern that is not its word", pattern);
    }
  }
  for (const std::string& word : parsed.musts) all += word + "\n";
  if (parsed.nots.empty())
    fuzz::require(search::matches(all, parsed.musts, {}), "the wanted words do not match themselves", all);
  for (const std::string& word : parsed.nots) {
    fuzz::require(!search::matches(all + word, parsed.musts, parsed.nots), "a text with an unwanted word matched",
                  word);
  }
  check_dates(query);
  if (const auto id = search::parse_record_id(query)) {
    fuzz::require(!id->hex.empty() && id->line >= 0 && id->sub >= 0, "a typed id with an empty or negative part",
                  query);
  }
  return 0;
}
