// maps/trigrams/trigram_groups.hpp
//
// Reading the word-match index for one question: the groups of cards that share a phrase of
// it, the tickets under which a group list is stored for the `recall words` pages, and the
// lines that show groups with the commands that open them. Filling the index is
// maps/trigrams/trigram_refresh.hpp's; the pages themselves are maps/trigrams/trigram_command.hpp's and the hint
// that shows the first groups maps/trigrams/trigram_hook.hpp's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"

namespace maps::trigrams {

// The phrase search or the card receipt reader ran out of its time. what() is "word-budget".
// A time-out of base's, so the failure table below the maps names it "TimeoutError".
class WordBudget : public base::TimeoutError {
 public:
  WordBudget() : base::TimeoutError("word-budget") {}
};

// The origin word of every group the question gives (the only origin `groups` makes).
inline constexpr std::string_view ORIGIN_QUESTION = "сообщение";

// The member `key` of a group or card object. Throws std::out_of_range for a missing member,
// base::json::TypeError when `object` is no JSON object.
const base::json::Value& member(const base::json::Value& object, std::string_view key);

// Card revisions the assistant already saw in a chat: pairs (card id, revision).
using Viewed = std::set<std::pair<std::string, std::string>>;

// The word-match groups of `prompt`: for each phrase of the question (maps/trigrams/trigram_words.hpp)
// in order, the cards that hold it, leaving out sources not in `allowed` (none: every source)
// and card revisions in `viewed`; one group per distinct set of kept cards, in the order of
// creation. Each group is {"phrases", "origin", "count", "items", "matched_count",
// "signature"}; an item is the card record without "fields" and with "excerpt" added.
// `reply` (the assistant's previous reply) is not searched. `deadline` is on the monotonic
// clock in seconds (core::hook::monotonic_seconds); the clock is read before each phrase's
// query, and at or past the deadline the search throws WordBudget and drops what it found.
// Throws core::store::sqlite::Error for the queries, base::json::Error for a card record that is no
// JSON object, std::out_of_range for a card record without a key the groups need.
base::json::Value groups(core::store::sqlite::Connection& con, std::string_view prompt,
                         const std::optional<std::string>& reply, const Viewed& viewed = {},
                         const std::optional<std::set<std::string>>& allowed = std::nullopt,
                         double deadline = std::numeric_limits<double>::infinity());

// Writes the group list `result` under its ticket (the first 24 hex digits of its digest) with
// the current time, and gives the ticket; the same list stored again keeps its ticket and gets
// a new time. Does not commit. Throws core::store::sqlite::Error.
std::string store(core::store::sqlite::Connection& con, const base::json::Value& result);

// The group list stored under `ticket`. Throws std::invalid_argument "Invalid notice ticket"
// unless the ticket is 24 characters of 0-9 and a-f, "Notice expired or missing; search again"
// when no row holds it or it was stored more than TTL seconds ago, and the parser's message
// when the stored data is not JSON. Throws core::store::sqlite::Error for the query.
base::json::Value get_ticket(core::store::sqlite::Connection& con, std::string_view ticket);

// The command that reaches this program, " recall words" and the words, each quoted for the
// shell and joined by single blanks.
std::string cmd(const std::vector<std::string>& args);

// A count of cards in `language` ("ru" Russian, anything else English): "1 card", "5 карточек".
std::string amount(std::int64_t n, std::string_view language);

// The lines of the groups of `gs` from position `start` (from 0), at most `limit` of them (0:
// all that remain), each ending with the `list` command of its ticket and number; then, when
// groups remain after the shown ones, the line with the `more` command. A card's project, label
// and name stay on the group's line (base/one_line.hpp), and neither a label's "«" nor a
// name's "»" can close its field early. Throws base::json::TypeError or std::out_of_range for
// a group list of another shape.
std::vector<std::string> render(const base::json::Value& gs, const std::string& ticket, std::string_view language,
                                std::size_t start = 0, std::size_t limit = 2);

// The entry of the group card `card` that a `list` page prints at `position` (from 1): the
// position, ". ", the card's project, " · ", its map, " · ", its label, " " and its name; then,
// each on a line of its own behind "   > ", the excerpt and, for a hit on the name, the
// description that the excerpt carries after its line break; then "   Open: " and the open
// command, unless that command is empty (the card opens nothing). Every field stays on its own
// line (base/one_line.hpp), and no text of a map starts a line, so a map cannot print a line
// that reads like the "Open:" line. The card receipt
// reader compares printed entries with this same form. Throws std::out_of_range for a card
// without one of those members and base::json::TypeError for one that is no text.
std::string list_entry(const base::json::Value& card, std::int64_t position);

}  // namespace maps::trigrams
