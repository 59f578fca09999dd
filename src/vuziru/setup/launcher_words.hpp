// vuziru/setup/launcher_words.hpp
//
// How the person, and Claude Code on their behalf, reach the hybrid build's launcher
// (bin/talvonix in the native base folder): the words by which it can be typed, and the word
// a message should tell them to type. The assistants' hooks never go through the launcher;
// they name the executable itself (vuziru/setup/assistant_settings.hpp).
//
// The short word is looked up along the process's own PATH, with the PATH rules of
// platform::find_on_path (absolute entries only, never the current folder).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace vuziru::setup {

// The bare command word looked up along PATH.
inline constexpr std::string_view SHORT = "talvonix";

// The launcher of the native base folder of `env`: bin/talvonix in it.
std::string launcher_of(const platform::Environment& env);

// Whether the short word reaches `launcher`: the file the PATH lookup finds is the launcher
// itself (a link and its target count as one); when the lookup finds nothing, whether the
// launcher's folder (links resolved) is one of PATH's absolute entries (likewise resolved).
// A failure to look at either file gives false.
bool is_short(const std::string& launcher);

// The launcher's path as one shell word (config::quoted), as a list of one.
std::vector<std::string> paths(const std::string& launcher);

// paths(launcher), then SHORT when is_short(launcher).
std::vector<std::string> typed(const std::string& launcher);

// The word to show as the command: SHORT when the lookup finds the launcher itself, else the
// quoted path (a launcher that only sits in a folder on PATH, not yet written, gives the path).
std::string spoken(const std::string& launcher);

// spoken() of the launcher of `env` (the process's environment when none) when it exists, else
// SHORT. The lookup uses the process's PATH whatever `env` holds.
std::string command(const std::optional<platform::Environment>& env = std::nullopt);

}  // namespace vuziru::setup
