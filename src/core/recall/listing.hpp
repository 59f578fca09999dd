// core/recall/listing.hpp
//
// The search behind `recall list`: the records of the chat index in which all the given words
// stand as whole words (several words close together), optionally only those that tell a
// given work state near them, newest first, each with its record address, its day, a snippet
// and on request who said it. It reads the index read-only through core/index/reader.hpp under
// a time budget, and writes and prints nothing: the command in core/recall/recall_list.hpp turns
// the result, or the error, into lines. Snippets are core/recall/snippets.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/rules.hpp"
#include "core/hook/deadline.hpp"

namespace core::recall {

inline constexpr std::int64_t LIST_ROWS = 30;  // records listed when no number is given
inline constexpr double LIST_TIME = 20.0;      // seconds the whole listing may take
inline constexpr std::size_t LIST_STEP = 20;   // rows between two deadline checks

enum class WithOrigin { no, yes };

// What a listing is asked for besides the configuration and the words.
struct ListCall {
  std::optional<std::string> state;    // a work state of core::hint::states::STATES; none: any
  std::optional<std::string> cache;    // the index file; none or "": data folder/cache/talks.db
  std::string session;                 // the chat whose records are left out; "": none
  std::string compact;                 // that chat's last compaction, before which its records stay
  const hint::Rules* rules = nullptr;  // nullptr: hint::RULES
  std::int64_t limit = LIST_ROWS;      // the most items given; 0 or less gives none
  hook::Clock clock;                   // seconds; empty: the monotonic clock
  double budget = LIST_TIME;           // seconds from the call's start to its deadline
  WithOrigin with_origin = WithOrigin::no;
};

// One listed record.
struct Listed {
  std::string address;                // its record id, 12 journal-id digits when 6 clash
  std::string day;                    // its local day "YYYY-MM-DD", "" when its stamp gives none
  std::string piece;                  // the snippet of its text, secrets masked
  std::optional<std::string> origin;  // client and role in cfg.language, with WithOrigin::yes
  friend bool operator==(const Listed&, const Listed&) = default;
};

struct Listing {
  std::vector<Listed> rows;         // at most `limit`, newest first
  std::size_t total = 0;            // records that passed every test, before the limit
  std::optional<std::size_t> read;  // with a state: the newest records tested when not all were
};

// The speech and edit records of the index that hold every word of `words` as a whole word
// (two or more within the rule `near` of each other), not of `session` unless said before
// `compact`; with a state, of the newest rules.scan when more than max(rules.hi, rules.scan)
// matched, those that tell it near the words (rules.win, rules.near). Newest first by time
// stamp text, path, line, sub-record. A stale index is listed as it stands. The index is
// closed before the snippets are made. Throws Missing, Broken, Busy, OutOfTime (the deadline
// `budget` seconds after the start is checked by the index and every LIST_STEP rows), other
// store::sqlite::Error unchanged, config::ConfigError from the journal ids; never a partial result.
Listing listed(const config::Config& cfg, const std::vector<std::string>& words, const ListCall& call = {});

}  // namespace core::recall
