// core/hint/hook.hpp
//
// The UserPromptSubmit hook of the free path (`recall --assistant claude|codex`): one call
// reads one hook event from standard input, answers it with the hint within LOOK and writes
// exactly one row to the hint log. A watchdog cuts the call off HARD seconds after it was
// armed; its late path row says "partial" and shows nothing it had not told. The frame of the
// call (watchdog, gate, late path, one row) is core/hook/hook_call.hpp, which the start hook
// shares; the hint itself is core/hint/answer.hpp; the output pieces are
// core/hook/hook_output.hpp; the command word around the hook is core/recall/recall_command.hpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/hook/hook_call.hpp"
#include "core/hook/hook_output.hpp"
#include "platform/environment.hpp"

namespace core::hint {

// One hook call. `argv` are the words after "recall" (the assistant's name, _assistant);
// `stdin_fd` holds the event, of which at most EVENT_MAX bytes are read, up to its end;
// `stdout` takes the lines for the assistant; `env` is the environment the configuration is
// loaded from (config::load) and that background indexing gets. A refused configuration ends
// the call without output and without a row once the input is read. Errors it does not take
// into the row (a configuration that fails otherwise, an unreadable input, an error of the
// map facade) go to the caller after the watchdog is cancelled; no row is then written.
// `upkeep` runs under the watchdog (run_hook).
void _hook(const std::vector<std::string>& argv, int stdin_fd, hook::HookStream& stdout,
           const platform::Environment& env, const hook::Stop& stop = {}, const hook::Upkeep& upkeep = {});

}  // namespace core::hint
