// vuziru/launcher/free_entry.hpp
//
// The free edition inside the hybrid executable: the free dispatcher, run with the
// executable's own command in every text and without the free edition's refresh of the
// assistants' hooks, and a help widened by the map commands and the guide's topics.
#pragma once
#include <string>
#include <vector>

#include "vuziru/launcher/free_entry_texts.hpp"

namespace vuziru::launcher::free_entry {

// Runs the words; gives the exit code. Lets base::ExitRequest and errors through to the entry.
int run(const std::vector<std::string>& words);

}  // namespace vuziru::launcher::free_entry
