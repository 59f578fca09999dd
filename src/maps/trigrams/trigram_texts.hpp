// maps/trigrams/trigram_texts.hpp
//
// The words the word-match hint and the `recall words` pages show, in English and Russian: the
// hint's head and warning lines, the parts of a group's line, the head of a `list` page and the
// noun of a card count in its plural forms. Which text goes where, and the fixed English texts
// of the command's parser, stay with maps/trigrams/trigram_groups.hpp, maps/trigrams/trigram_command.hpp and
// maps/trigrams/trigram_hook.hpp.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace maps::trigrams::trigram_texts {

// The entry `key` ("head", "incomplete", "unread", "question", "previous-reply", "more",
// "list-head", "card-one", "card-few", "card-many") in `language` ("ru" Russian, anything else
// English), each "%s" filled with the next of `parts` in order; parts left over are not shown.
// Throws std::out_of_range for a key the table does not have.
std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts = {});

}  // namespace maps::trigrams::trigram_texts
