// maps/hints/map_lookup.hpp
//
// The map side of the hint's names and cards: which map record names, code-like words and
// capital-word pairs the assistant's last reply mentions (so the hint looks them up beside the
// question's own terms), the tool words of the native map sources that never count as names,
// the command that opens a card, and the Fact Map card lines under the hint's picks. The search
// of the maps for the names is maps/hints/hint_sources_lookup_all.hpp's; the card index maps/mapfile/cards.hpp's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"

namespace maps::hints::map_lookup {

inline constexpr std::size_t CARDS_NAMED = 3;    // cards of one word named one by one at most
inline constexpr std::size_t UNDONE_NAMED = 2;   // task lines under one card at most
inline constexpr std::int64_t UNDONE_LINES = 4;  // task lines of one pick at most

// The command that opens a card, with one "%s" for the card's id and the program's own command.
std::string card_open();

// The lower-cased last path pieces of every source's command words, and "maps.html".
std::set<std::string> map_tools(const std::vector<base::json::Value>& sources);

// The record names of `names` that `text` mentions (longest first, ties in code-point order),
// then in text order its code-like tokens and its pairs of an all-capital word with a
// neighbouring word that stand in a record name. Nothing contained in a `taken` term or an
// earlier result is given again; `tools` words never count. Reads the first PROMPT_MAX
// characters of `text`.
std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken = {},
                                     const std::set<std::string>& tools = {});

// The maps file of the project of the event's folder ("cwd", else the process's), when it is a
// regular file; none otherwise and on any failure.
std::optional<std::string> _maps_path(const base::json::Value& event, const core::config::Config& cfg);

// Word -> the cards that mention it, for the words of every pick: {} under the rule "ignore" or
// without a maps file (the row untouched); {} with the row's "map" "late" once the deadline has
// passed; else the card index's answer, its state as "map" ("error" on any failure), with
// "stage" "map" set before the read.
base::json::Value _cards(const core::hook::hint_features::CardsArgs& args);

using Shown = std::function<std::string(std::string_view)>;

// The card lines of one pick's words: at most CARDS_NAMED cards of a word named one by one
// (more: one group line), none named twice in a question (`named` grows), at most UNDONE_LINES
// task lines in all. Throws for a card without the fields it shows.
core::hook::hint_features::CardLines _card_lines(std::string_view language, const std::vector<std::string>& words,
                                                 const base::json::Value& on_map, std::set<std::string>& named,
                                                 const Shown& shown);

// One card's line, then at most min(UNDONE_NAMED, room) lines of its unfinished tasks.
std::vector<std::string> _card_line(std::string_view language, const base::json::Value& card, const Shown& shown,
                                    std::int64_t room = UNDONE_LINES);

// The group line for the cards `found` of `word`.
std::string _cards_line(std::string_view language, const base::json::Value& found,
                        const std::optional<std::string>& word);

}  // namespace maps::hints::map_lookup
