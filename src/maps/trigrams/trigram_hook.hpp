// maps/trigrams/trigram_hook.hpp
//
// The word-match hint of one question: within its budget it reads the chat's new tool results
// into the cards it saw, finds the groups of the question's unread cards in the current
// sources, stores them under a ticket, hands their lines to the assistant and records what was
// shown; it never refreshes the index but schedules the background refresh when a source waits
// for one. The searching and the lines are maps/trigrams/trigram_groups.hpp's; the seen cards
// maps/trigrams/trigram_views.hpp's; the refresh maps/trigrams/trigram_refresh.hpp's.
#pragma once
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/talks/record.hpp"

namespace maps::trigrams {

inline constexpr double HINT_SECONDS = 0.12;  // the whole word-match hint's budget
// The wait for another connection's hold on the index: a step of a background refresh that
// puts a few hundred scattered rows in place holds its write lock for some 20 ms, and a hint
// that waited no longer lost every line it had found to its own small writes.
inline constexpr double INDEX_WAIT_SECONDS = 0.06;

// Hands the lines to the assistant at once; true when they were accepted.
using Say = std::function<bool(const std::vector<std::string>& lines)>;

// What the caller of `hook` gives besides the configuration and the event. Times are seconds;
// `deadline` is on the monotonic clock (core::hook::monotonic_seconds).
struct HookCall {
  std::string_view assistant;                                 // "claude" or "codex": with `sid`, the chat
  std::optional<std::string> sid;                             // the chat's session id; none or "": no chat
  std::optional<std::string> reply;                           // the assistant's previous reply; not searched
  const std::vector<core::talks::Record>* records = nullptr;  // the chat's records; nullptr: none
  std::string path;                                           // the chat's journal; "": none
  std::string_view kind;                                      // the journal's format, read when `path` is given
  double deadline = std::numeric_limits<double>::infinity();  // the answer is given by then
  double budget = HINT_SECONDS;                               // and within this long from the call's start
  double index_wait_seconds = INDEX_WAIT_SECONDS;             // the index's busy time-out
  Say say;                                                    // empty: the lines are only returned
  std::optional<std::string> secret_list;                     // none: secrets.txt of cfg's data folder
};

struct HookAnswer {
  std::vector<std::string> lines;  // empty unless diag's state is "shown"
  base::json::Value diag;          // {"state", then "pending", "unavailable", "reads", ...}
};

// The word-match lines for the question `event`["prompt"] of the chat `call.sid` of
// `call.assistant`: a head line with the number of distinct cards, the first two groups of the
// question's unread cards from the listed sources that are current or pending (a pending
// source is searched in the rows its last refresh left), the `more` line when groups remain,
// and a warning when a source is pending or unavailable; each masked by the built-in rules and the
// secret list `call.secret_list`. Reads the chat's tool results in `call.records` into the
// cards it saw first (maps/trigrams/trigram_views.hpp; `call.path` and `call.kind` name its journal for
// the last compaction), stores the groups under a ticket, hands the lines to `call.say` when
// given, and records the shown groups. Answers by the earlier of `call.deadline` and
// `call.budget` after its start, never refreshes the index, and schedules the background
// refresh when the index is missing or a source is pending. diag's "state" is "no-session",
// "index-pending" (no index yet, or nothing found while no source is current), "no-sources",
// "no-new-matches", "not-delivered", "shown", "budget" or
// "error" (then "error" names the failure's kind, core/hook/failure_names.hpp). Throws only
// what it cannot handle: a failure before the index is opened, a failure of schedule() on a
// way out without delivered lines, and failures of kinds other than database, OS, value, key,
// type and time-out errors.
HookAnswer hook(const core::config::Config& cfg, const base::json::Value& event, const HookCall& call);

}  // namespace maps::trigrams
