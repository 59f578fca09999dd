// core/recall/recall_command.hpp
//
// The command word `recall`: with no sub-command the UserPromptSubmit hook
// (core/hint/hook.hpp), `list` the records behind a number of the hint, `why` the last calls
// of the hint in plain words (core/recall/why.hpp), and `-h`, `--help` or `help` the usage. The
// free dispatcher hands it the words after "recall" and passes its exit code on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/hook/hook_call.hpp"
#include "platform/environment.hpp"

namespace core::recall {

// Runs `recall` with `argv`, the words after it, over the descriptors `stdin_fd` and
// `stdout_fd` (errors go to standard error) and `env` (none: this process's environment).
// Gives 0 after the help, after `why` and after every hook call, whatever happened inside
// the hook; for `list`, the list command's code. Wrong words after `why` and a terminal on
// standard input where the hook expects its event throw base::UsageError with the usage (the
// entry tells it, 2); a configuration `why` cannot load and the other errors of `why` and
// `list` pass to the caller.
// `upkeep` runs first of all, but in the hook only once its watchdog is armed (run_hook).
int run(const std::vector<std::string>& argv, int stdin_fd = 0, int stdout_fd = 1,
        const std::optional<platform::Environment>& env = std::nullopt, const hook::Upkeep& upkeep = {});

}  // namespace core::recall
