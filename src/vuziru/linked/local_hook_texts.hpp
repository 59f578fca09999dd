// vuziru/linked/local_hook_texts.hpp
//
// The lines that the hook child of a linked profile adds to a hook answer, in English and
// Russian: the map rules after a compacted or resumed chat, the map upkeep, the projects of
// this computer and the projects a question names. When each line is said, and what fills
// it, stays with vuziru/linked/local_hook.hpp.
#pragma once
#include <string_view>

namespace vuziru::linked::local_hook {

// The entry `key` in `language` ("ru", else English), its "%s" left for base::percent_format:
// "rules" (command, project id, command, project id), "upkeep" (what remains, command, project
// id), the folder's sentence "own-folder" (name), "common-folder" (name) or "no-project"
// (name, command), "others" (the list), one listed project "other" (name, id), "more" (the
// count left out, command), "help" (command), the head "projects-head" (no "%s"), one named
// project "named" (name, id) and "named-line" (the list, the current project, command).
// Throws std::out_of_range for a key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::linked::local_hook
