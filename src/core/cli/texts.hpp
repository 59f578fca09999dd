// core/cli/texts.hpp
//
// The fixed texts of the free dispatcher: its usage in English and Russian, the message for a
// word no command takes, and the search words it hands to the search commands. The texts hold
// the placeholder phrase core::config::MODULE_COMMAND where the program's command goes; putting
// the real command in (and moving the columns after it) is core/config/command_text.hpp's.
#pragma once
#include <string_view>

namespace core::cli {

// The first words that go to the search commands, in this order.
inline constexpr std::string_view SEARCH[] = {"find", "cmd", "context", "today", "index"};

// The usage texts (50 and 49 lines). A command row is two blanks, the placeholder, one blank,
// the words and the description from a fixed column on; a description that runs on continues
// at that column. No line end after the last line: printing adds it.
extern const std::string_view USAGE;
extern const std::string_view USAGE_RU;

// The usage text of `language`: USAGE_RU for "ru", USAGE for any other language.
std::string_view usage_text(std::string_view language);

// The message for a first word that no command takes, keyed by language. "%s" stands for the
// word; the text ends with the placeholder and " help".
struct KeyedText {
  std::string_view language;
  std::string_view text;
};
extern const KeyedText UNKNOWN[2];  // "en", then "ru"

// The UNKNOWN text of `language`: the "ru" one for "ru", the "en" one for any other language.
std::string_view unknown(std::string_view language);

}  // namespace core::cli
