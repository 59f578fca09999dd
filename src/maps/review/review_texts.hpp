// maps/review/review_texts.hpp
//
// The words the map review says to a person or an assistant, in English and Russian: the help
// of `review --help`, the lines of the command list, the notes of the answers and the lines
// the hooks hand over. The review's refusals (its error words, hints and examples) stay with
// maps/review/map_review_commands.hpp; which line is said, with maps/review/map_review_protocol.hpp.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace maps::review::review_texts {

// The text `key` ("help", "open", "here", "nothing", "then", "compacted", "crowded", "rules") in `language` ("ru"
// Russian, anything else English), as stored. Throws std::out_of_range for a key the table does not have.
std::string_view text(std::string_view language, std::string_view key);

// text(language, key) with each "%s" filled with the next of `parts` in order. Throws as
// text() does.
std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts = {});

}  // namespace maps::review::review_texts
