// maps/hints/map_prompts_questions.hpp
//
// The two question tests the hint asks of a person's question: whether it asks to write into
// the maps now, and whether it states a decision in passing. Both read English and Russian,
// answer as the patterns they stand for would, and take time linear in the question (its first
// EVENT_MAX characters; pasted blocks and quoted spans are cleaned out first, as
// maps/hints/map_prompts_cleaning.hpp does). The line the answer leads to lives in the map door,
// maps/hints/map_prompts.hpp.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace maps::hints::map_prompts {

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

}  // namespace maps::hints::map_prompts
