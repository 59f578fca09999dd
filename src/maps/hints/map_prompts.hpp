// maps/hints/map_prompts.hpp
//
// The door through which the hint and the start thread reach the map component: the line that
// asks the assistant to write into the maps and the word-match hint's entry, and provider(),
// which bundles them with the lookups and the start thread's operations as the facade's
// Provider. The question tests the line rests on live in
// maps/hints/map_prompts_questions.hpp, the lookups themselves in maps/hints/map_lookup.hpp, the start
// thread's map lines in maps/hints/map_start.hpp, the word-match hint in maps/trigrams/trigram_hook.hpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"

namespace maps::hints::map_prompts {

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
core::hook::hint_features::WordHint word_hint(const core::hook::hint_features::WordHintArgs& args);

// The component's operations for core::hook::hint_features::install_provider: one object for the
// whole process.
std::shared_ptr<const core::hook::hint_features::Provider> provider();

}  // namespace maps::hints::map_prompts
