// core/setup/install_command.hpp
//
// The commands `install` and `uninstall` of the installed copy of the free edition: the words
// after the command, the language of the texts, the road that does the work, and how its
// outcome is printed and turned into an exit code. The roads themselves live in
// core/setup/install_road.hpp and core/setup/uninstall_road.hpp.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace core::install {

// Runs `word` ("install", anything else meaning uninstall) with the words after it, in `env`
// (the process environment when none). Gives the exit code: 0 for the help and for a road that
// ended normally (its head line and report lines on standard output), 2 for words it does not
// take (the usage line on standard error, nothing read or written), 1 when the road refused or
// failed (the lines gathered so far on standard output, the stop line on standard error).
// Never throws for a failure of the road.
int run(std::string_view word, const std::vector<std::string>& words,
        const std::optional<platform::Environment>& env = std::nullopt);

}  // namespace core::install
