// core/hint/reply_names.hpp
//
// The names the assistant's previous reply offers: a question often goes on with a name the
// reply just put forward, so the hint may look those up beside the question's own terms.
// Marked names that only spell a way to a map card (`Plan` → `Tasks` → F12) are left out, and
// a question with no anchor of its own keeps only the names it mentions itself. Also the
// three questions the map component answers about names, passed through the door in
// core/hook/hint_features.hpp; without the component they fail with its NotInstalled.
//
// Apart from those three, everything is a pure function of its arguments.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "core/talks/record.hpp"

namespace core::hint {

// The command that opens a map card; "%s" is the card number.
inline constexpr std::string_view CARD_OPEN = "python3 -m talvonix fact get %s";
// How many of atlas_terms' answers the hint keeps.
inline constexpr std::size_t ATLAS_MAX = 10;

// The text of the assistant's latest reply among one chat's records, oldest first: its speech
// records after the person's latest speech that precedes them, joined by a blank line; "" when
// there is none. Only kind, role and text are read.
std::string last_reply(const std::vector<talks::Record>& records);

// The names `text` (the latest reply) offers, in order, each once. `prompt` is the current
// question and `before` the person's previous one ("" when there is none). Navigation paths
// to a map card are removed first, except for spans whose first word is a name or stands in
// the question. When both questions are given, neither has a term and the question does not
// point back, only the names the question itself mentions as whole words remain.
std::vector<std::string> _reply_topics(std::string_view text, std::string_view prompt = {},
                                       std::string_view before = {});

// A term looks like a name: it holds "_", "-", "." or a decimal digit, or it is upper-case
// and at least 3 characters long (API, JSON; not UI, not Api).
bool _looks_like_name(std::string_view term);

// The component's answers, as they come: the command that opens a map card; the lower-cased
// tool words of the map sources `sources` and "maps.html"; the map terms `text` mentions among
// `names`, leaving out what a `taken` term holds and the `tools` words. Each throws the door's
// NotInstalled without the component; the component's own errors pass unchanged. Nothing in
// either build calls card_open; only tests do.
std::string card_open();
std::set<std::string> map_tools(const std::vector<base::json::Value>& sources);
std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken = {},
                                     const std::set<std::string>& tools = {});

}  // namespace core::hint
