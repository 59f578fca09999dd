// core/hint/choose.hpp
//
// The selection at the centre of the hint: from the records fetched for a question's search
// terms it decides which single word, or which combination of two or three words, is worth
// hinting and with which records, or why the hint stays silent. It weighs how many records a
// combination stands in, whether its words stand close together, whether the records tell of
// a work state near the words (the one the question asks about, if any), and what this chat
// has already been shown or told. Fetching the rows is the index reader's; turning a finding
// into a hint line and remembering what was shown are the pipeline's.
//
// One call keeps nothing afterwards and changes none of its arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/hint/deadline.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/row.hpp"
#include "core/hint/rules.hpp"
#include "core/hint/states.hpp"

namespace core::hint {

// One finding of the hint.
struct FoundItem {
  std::vector<std::string> words;  // the combination's terms as given, by ascending position
  std::size_t records = 0;         // records the words stand in (for a wide one, all of them)
  std::size_t chats = 0;           // distinct chats among them (a record without one: its path)
  // State -> records read that tell it near the words; STATES order, counts above 0 only.
  std::vector<std::pair<std::string, std::size_t>> events;
  std::optional<DaySpan> days;      // first and last local day of the records, when known
  std::optional<std::size_t> read;  // newest records read for the states, when not all were
  std::vector<std::string> ids;     // record addresses to show; empty for a wide finding
  bool wide = false;                // the words stand in more than `hi` records
};

// The finding as a JSON object: words, records, chats, events, days, read, ids, wide, in that
// order; "days" and "read" only when present, "wide" only when set.
base::json::Value to_json(const FoundItem& item);

struct Choice {
  std::vector<FoundItem> picked;  // at most rules.keep, in the order they were chosen
  std::size_t narrow = 0;         // combinations that stood in 1 to rules.hi records
  // None when something was picked; else "too-many" (combinations stood as whole words in
  // more than rules.hi records and none could be hinted as wide), "weak-events" (no state was
  // told near the words), "no-such" (the asked states are not told near them), "nothing-new"
  // (all was shown or told in this chat already) or "no-hits" (no term stands as a whole word
  // in any record: the fetched records hold them only inside longer words).
  std::optional<std::string> reason;
};

// Chooses what to hint. `terms`: the search terms, the first `asked` of them from the question
// itself, the rest from the assistant's previous reply (an empty list is fine). `rows`: the
// fetched records. `covered`: record addresses this chat has been shown. `clash`: the short
// journal ids the index shares between journals (Index::clashes). `want`: what the question asks
// about (states::wanted). `before`: the chat's told mapping, nullptr for none.
// Throws OutOfTime when clock() passes `deadline` at one of its checks; nothing picked so far is
// given back then. Errors of the record addresses (config::ConfigError) pass through.
Choice choose(const std::vector<std::string>& terms, std::size_t asked, const std::vector<Row>& rows,
              const std::vector<std::string>& covered, const Rules& rules, const Clock& clock, double deadline,
              const std::set<std::string>& clash = {}, const states::Wanted& want = {}, const Told* before = nullptr);

}  // namespace core::hint
