// maps/trigram_hook.hpp
//
// The word-match hint of one question: within its budget it reads the chat's new tool results
// into the cards it saw, finds the groups of the question's unread cards in the current
// sources, stores them under a ticket, hands their lines to the assistant and records what was
// shown; it never refreshes the index but schedules the background refresh when a source waits
// for one. The searching and the lines are maps/trigram_groups.hpp's; the seen cards
// maps/trigram_views.hpp's; the refresh maps/trigram_refresh.hpp's.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/talks/record.hpp"

namespace maps::trigrams {

inline constexpr double HINT_SECONDS = 0.12;  // the whole word-match hint's budget

// Hands the lines to the assistant at once; true when they were accepted.
using Say = std::function<bool(const std::vector<std::string>& lines)>;

struct HookAnswer {
  std::vector<std::string> lines;  // empty unless diag's state is "shown"
  base::json::Value diag;          // {"state", then "pending", "unavailable", "reads", ...}
};

// The word-match lines for the question `event`["prompt"] of the chat `sid` of `assistant`:
// a head line with the number of distinct cards, the first two groups of the question's
// unread cards from the current sources, the `more` line when groups remain, and a warning
// when a source is pending or unavailable; each masked by the built-in rules and the secret
// list at `secret_list` (none: secrets.txt of cfg's data folder). Reads the chat's tool results in `records` into
// the cards it saw first (maps/trigram_views.hpp; `path` and `kind` name its journal for the
// last compaction, `path` may be empty), stores the groups under a ticket, hands the lines to
// `say` when given, and records the shown groups. Answers within `deadline` (monotonic
// seconds) and at most HINT_SECONDS, never refreshes the index, and schedules the background
// refresh when the index is missing or a source is pending. diag's "state" is "no-session",
// "index-pending", "no-sources", "no-new-matches", "not-delivered", "shown", "budget" or
// "error" (then "error" names the failure's kind). Throws only what it cannot handle: a failure
// before the index is opened, a failure of schedule() on a way out without delivered lines,
// and failures of kinds other than database, OS, value, key, type and time-out errors.
HookAnswer hook(const core::config::Config& cfg, const base::json::Value& event, std::string_view assistant,
                const std::optional<std::string>& reply, const std::vector<core::talks::Record>& records,
                const std::string& path, std::string_view kind, const std::optional<std::string>& sid,
                double deadline, const Say& say, const std::optional<std::string>& secret_list = std::nullopt);

}  // namespace maps::trigrams
