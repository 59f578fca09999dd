// maps/map_prompts.hpp
//
// The door through which the hint and the start thread reach the map component: the two
// dispatchers that run a map lookup or a start-thread operation by its name, the two question
// tests (a request to write into the maps now, a decision stated in passing), the line that asks
// the assistant to write into the maps, and the word-match hint's entry. provider() bundles
// these as the facade's Provider. The lookups themselves live in maps/map_lookup.hpp, the
// start thread's map lines in maps/map_start.hpp, the word-match hint in maps/trigram_hook.hpp.
//
// The question tests read English and Russian and answer in time linear in the question.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/hint_features.hpp"

namespace maps::map_prompts {

// The text without its pasted blocks: "<pasted_content…>…</pasted_content>" (any letter case)
// becomes one blank; an opening tag with no ">" after it ends the search, one with no closing
// tag drops everything to the end.
std::string _unpasted(std::string_view text);

// The text with each quoted span (« », " ", “ ”, ` `: the first closing character after the
// opening one) replaced by `put(span)`, the span given with its two quote characters. An opening
// character without a partner after it counts as an ordinary character from then on.
using Put = std::function<std::string(std::string_view span)>;
std::string _unquoted(std::string_view text, const Put& put);

// Whether the question states a decision (accepted, rejected, did not work, retired…) that no
// negation right before it and no word of condition or delay earlier in its sentence takes
// back. Only a text can give true.
bool says_decision(const base::json::Value& prompt);
bool says_decision(std::string_view prompt);
inline bool says_decision(const std::string& prompt) { return says_decision(std::string_view(prompt)); }
inline bool says_decision(const char* prompt) { return says_decision(std::string_view(prompt)); }

// Whether the question asks to write into the maps now: a write verb followed within six words
// by a map word, not negated right before it, not made conditional or put off.
bool asks_to_write(const base::json::Value& prompt);
bool asks_to_write(std::string_view prompt);
inline bool asks_to_write(const std::string& prompt) { return asks_to_write(std::string_view(prompt)); }
inline bool asks_to_write(const char* prompt) { return asks_to_write(std::string_view(prompt)); }

// Whether the map review is configured: its checked settings give a section. A malformed
// section, and any other failure of the check, count as not configured.
bool _review_on(const core::config::Config& cfg);

// The line that asks the assistant to write into the maps now, with the projects whose maps
// file exists and the registered native maps, and the program's own command in place of the
// command phrase; none when the question neither asks to write nor states a decision, when
// there is no map to write to, or on any failure on the way. Never throws.
std::optional<std::string> write_request_line(const base::json::Value& event, const core::config::Config& cfg);

// The word-match hint: no lines and {"state": "no-sources"} when the configuration names no
// project and no map source ({"state": "off"} while the hint is off); else the word-match
// hint's own answer. Its errors pass to the caller.
core::hint::hint_features::WordHint word_hint(const core::hint::hint_features::WordHintArgs& args);

// Runs the map lookup `name` (card_open, map_tools, atlas_terms, _maps_path, _card_lines,
// _card_line, _cards_line) on JSON arguments in their positional order. A name outside the
// table throws std::invalid_argument ("no map lookup named …"); the operation's own errors pass.
base::json::Value map_call(std::string_view name, const core::hint::hint_features::Args& args);

// The same for the start-thread operations maps_line, facts_line and _offer.
base::json::Value start_call(std::string_view name, const core::hint::hint_features::Args& args);

// The component's operations for core::hint::hint_features::install_provider: one object for the
// whole process.
std::shared_ptr<const core::hint::hint_features::Provider> provider();

}  // namespace maps::map_prompts
