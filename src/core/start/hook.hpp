// core/start/hook.hpp
//
// The SessionStart hook of the free path (`start --assistant claude|codex`), which the
// assistants run at the start of a chat, after a compaction, and when a chat is resumed or
// forked: one call reads one event from standard input, lets the start answer
// (core/start/answer.hpp) tell the thread within LOOK, is cut off at HARD, writes one row to
// the start log and ends with exit code 0 whatever happens. The frame of the call (watchdog,
// gate, late path, one row) is the hint hook's, core/hook/hook_call.hpp.
//
// The start log, <data folder>/start/log.jsonl (the previous generation log.1.jsonl), one row
// per call, written by hook::write_log: "ts", then, in a row of the main path, "assistant",
// "session", "source", "result", "reason", "of", "chat", "looked", "said", "files", "reply",
// "indexing", the map component's fields, "thread_names" (when lines were assembled), "error"
// (when the answer failed) and "ms". A row of the late path holds what the row held when the
// deadline fired, with its "stage" ("event", "look", "say", "indexing", "log"), "result"
// "silent" and "reason" "out-of-time" unless it had spoken, and "ms" set anew. The hint's
// question reading and the report read it back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/hook/hook_call.hpp"
#include "core/hook/hook_output.hpp"
#include "platform/environment.hpp"

namespace core::start {

// One hook call. `argv` are the words after "start" (the assistant's name, hook::_assistant);
// `stdin_fd` holds the event; `stdout` takes the thread; `env` is the environment the
// configuration is loaded from and that background indexing gets. A refused configuration ends
// the call without output and without a row once the input is read. Errors it does not take
// into the row go to the caller after the watchdog is cancelled; no row is then written.
void _hook(const std::vector<std::string>& argv, int stdin_fd, hook::HookStream& stdout,
           const platform::Environment& env, const hook::Stop& stop = {}, const hook::Upkeep& upkeep = {});

// The command word `start` with `argv`, the words after it, over the descriptors `stdin_fd` and
// `stdout_fd` and `env` (none: this process's environment): with the first word "-h", "--help"
// or "help" the usage on standard output, 0; with a terminal on standard input
// base::UsageError with the usage (the entry tells it on standard error, 2); else the hook, 0,
// whatever happened inside it. `upkeep` runs first of all, but in the hook only once its
// watchdog is armed (hook::run_hook).
int run(const std::vector<std::string>& argv, int stdin_fd = 0, int stdout_fd = 1,
        const std::optional<platform::Environment>& env = std::nullopt, const hook::Upkeep& upkeep = {});

}  // namespace core::start
