// core/hook/cards.hpp
//
// Where the hint's map lines come from: the "cards" switch of the hint's rule set
// (core/hint/rules.hpp), which the map door (core/hook/hint_features.hpp) hands on to the map
// component, so both name its values from here.
#pragma once

namespace core::hook {

// independent: map lines from the map sources; per_finding: the cards of the picked findings;
// ignore: none.
enum class Cards { independent, per_finding, ignore };

}  // namespace core::hook
