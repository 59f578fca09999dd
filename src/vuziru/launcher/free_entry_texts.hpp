// vuziru/launcher/free_entry_texts.hpp
//
// The help block of the map commands that the hybrid's free entry prints after the
// dispatcher's usage, one text per language. The texts hold the placeholder phrase
// core::config::MODULE_COMMAND where the program's command goes; help_text
// (core/config/command_text.hpp) puts the bare word in and keeps the columns. The topic pointer
// printed right after it is vuziru/launcher/guide.hpp's.
#pragma once
#include <string_view>

namespace vuziru::launcher::free_entry {

// A line end, a heading, ten command rows (descriptions from the 52nd column on, one row
// continued on a line of 51 blanks), an empty line, a second heading and five numbered steps;
// ends with a line end. The leading line end leaves an empty line under the usage.
extern const std::string_view PRO_HELP_EN;
extern const std::string_view PRO_HELP_RU;

// The entry `key` in `language` ("ru", else English): "pro-help", PRO_HELP_RU or PRO_HELP_EN.
// Throws std::out_of_range for a key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

}  // namespace vuziru::launcher::free_entry
