// core/config/lang.hpp
//
// The language the program speaks to people for the rest of the process ("en" or "ru"),
// the language of the computer's user, and the language of a person's own text. Writing the
// language into config.json is core/config's.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace core::config::lang {

inline constexpr std::string_view LANGUAGES[] = {"en", "ru"};
inline constexpr std::string_view DEFAULT = "en";

// Sets the process language: `language` when it is exactly "en" or "ru", else "en".
// Returns the language now current.
std::string_view set(std::optional<std::string_view> language);

// The current language, "en" until the first set().
std::string_view current();

// The language of the computer's user, from the locale variables, else TALVONIX_TEST_LANGID
// standing in for the UI language id; "en" when nothing decides.
std::string_view of_system(const platform::Environment& env);
std::string_view of_system();  // the process environment

// The language of a person's text: "ru", "en", or none when no countable letter is there.
std::optional<std::string_view> of_text(std::string_view text);

}  // namespace core::config::lang
