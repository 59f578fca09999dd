// maps/hints/map_texts.hpp
//
// The words of the map hint in English and Russian: the heads of the Fact Map and Plan Map
// lines, the lines after the named cards, the line of maps not read in time, the label of a
// fact's review state, the quotes around a task's name and the parts of the write-request
// line. Which line is said, and the filling of "%d" and "%s", stay with
// maps/hints/hint_sources.hpp, maps/hints/map_lookup.hpp and maps/hints/map_prompts.hpp.
#pragma once
#include <string_view>

namespace maps::hints::map_texts {

// The text `key` in `language` ("ru" Russian, anything else English), as stored. Keys: "fact",
// "plan", "status", "more", "more-command", "more-some", "partial", "no-command", "unread",
// "unread-more", "fact-review", "open-quote", "close-quote", "write", "decision", "write-review",
// "write-projects", "write-no-project", "write-native". Throws std::out_of_range for
// another key.
std::string_view text(std::string_view language, std::string_view key);

}  // namespace maps::hints::map_texts
