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

namespace core::setup {

// Runs `word` ("install", anything else meaning uninstall) with the words after it, in `env`
// (the process environment when none). Gives 0 for the help and for a road that ended
// normally (its head line and report lines on standard output). Throws base::UsageError for
// words it does not take (nothing read or written), and base::FinishedError with the stop line
// and 1 when the road refused or failed, after the lines gathered so far went to standard
// output; the entry tells both on standard error. Every failure of the road ends so.
int run(std::string_view word, const std::vector<std::string>& words,
        const std::optional<platform::Environment>& env = std::nullopt);

}  // namespace core::setup
