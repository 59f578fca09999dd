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
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/query.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/rules.hpp"
#include "core/hint/states.hpp"
#include "core/hook/deadline.hpp"
#include "core/index/row.hpp"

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

// Fetched rows gathered keys first, one at a time, for a lookup that may find very many: only
// the rows in which some term stands as a whole word are kept, each with the terms that do,
// their journal paths and chat ids once each, and their texts only while their sum stays
// within a budget; the selection reads the texts of the others on demand, and only of the few
// records it reads further. Rows keep the order in which they were added.
class KeyedRows {
 public:
  // `terms` as choose takes them. add() checks `deadline` before every EVERY-th row.
  KeyedRows(const std::vector<std::string>& terms, std::size_t budget_bytes, const hook::Clock& clock, double deadline);

  // Offers the next fetched row, found in the index under `rowid`; what is kept of it is
  // copied. Throws OutOfTime.
  void add(std::int64_t rowid, const index::RowView& row);

  std::size_t offered() const { return m_offered; }   // rows offered, kept or not
  std::size_t size() const { return m_rows.size(); }  // rows kept
  // Kept row `n`; its `low` is "" when the text was left out (a kept row's text never is "").
  // The views live as long as this object.
  index::RowView view(std::size_t n) const;
  std::int64_t rowid(std::size_t n) const { return m_rows[n].rowid; }
  // Per term position: the positions of the kept rows in which it stands as a whole word,
  // ascending.
  const std::vector<std::vector<std::size_t>>& has() const { return m_has; }

 private:
  struct Kept {
    std::int64_t rowid = 0;
    std::int64_t idx = 0;
    std::int64_t sub = 0;
    std::uint32_t path = 0;     // in m_names
    std::uint32_t session = 0;  // in m_names
    std::uint32_t ts_size = 0;
    std::uint32_t low_size = 0;
    std::size_t ts_at = 0;   // in m_stamps
    std::size_t low_at = 0;  // in m_lows
  };
  std::uint32_t name(std::string_view text);

  std::vector<std::string> m_words;  // the terms lower-cased; "" for one that is never tested
  std::size_t m_budget;
  const hook::Clock& m_clock;
  double m_deadline;
  std::size_t m_offered = 0;
  std::vector<Kept> m_rows;
  std::deque<std::string> m_names;  // paths and chat ids, each once; a deque keeps them in place
  std::unordered_map<std::string_view, std::uint32_t> m_name_at;
  std::uint32_t m_last_path = 0;  // rows of one journal mostly come one after another
  std::uint32_t m_last_session = 0;
  std::string m_stamps;
  std::string m_lows;
  std::vector<std::vector<std::size_t>> m_has;
};

// The lower-cased text of the record found under `rowid`, as the lookup fetched it.
using ReadLow = std::function<std::string(std::int64_t rowid)>;

// Chooses what to hint for `query`: its terms (an empty list is fine), the first `asked` of
// them from the question itself, the rest from the assistant's previous reply; its rules, its
// deadline and the states it asks about (states::wanted). `rows`: the fetched records. `chat`:
// the chat's hint state, whose `covered` record addresses it has been shown and whose `told`
// mapping it has been told (its `compact` is not read). `clash`: the short journal ids the
// index shares between journals (Index::clashes).
// Throws OutOfTime when query.clock() passes query.deadline at one of its checks; nothing
// picked so far is given back then. Errors of the record addresses (config::ConfigError) pass
// through.
Choice choose(const HintQuery& query, const std::vector<index::Row>& rows, const ChatHintState& chat = {},
              const std::set<std::string>& clash = {});

// The same choice over rows gathered keys first: `read` gives the texts left out. Errors of
// `read` pass through.
Choice choose(const HintQuery& query, const KeyedRows& keyed, const ReadLow& read, const ChatHintState& chat = {},
              const std::set<std::string>& clash = {});

}  // namespace core::hint
