// core/hook/hook_call.hpp
//
// One call of a free hook, the frame both the hint hook (core/hint/hook.hpp) and the start hook
// (core/start/hook.hpp) run in: the configuration, the event read from standard input, the
// language of the answer, the map component's review lines, a collector when there is a line
// for the person, the gated hand-over of the answer's lines, and exactly one log row. A
// watchdog cuts the call off `hard` seconds after it was armed: its late path lets a hand-over
// in progress finish for GRACE, prints what a collector holds, writes the row unless the main
// path has taken it, and ends the process with exit code 0 without clean-up. What the hook
// answers, and what the late path adds to its row, is each hook's own (HookKind, HookStep).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/hook_output.hpp"
#include "core/hook/log_row.hpp"
#include "platform/environment.hpp"

namespace core::hook {

// Ends the process with an exit code for the late path. Empty: at once, without clean-up
// (platform::end_process_now). A test may give one that returns.
using Stop = std::function<void(int exit_code)>;

// What sets one free hook apart in the frame.
struct HookKind {
  double hard;                  // seconds from the arming of the watchdog to the late path
  double look;                  // seconds from the start that the review hook may take
  std::string_view phase;       // the review hook's phase: "recall" or "start"
  std::string_view event_name;  // the hook's event name in a HookAnswer
  std::string_view log_folder;  // the log's folder in the data folder
  // What a row gets besides "result" "silent" when nothing was told: by the late path (with
  // "reason" "out-of-time") and when a collector's answer did not reach the reader (with
  // "reason" "no-reader"). Null: nothing more.
  void (*silenced)(base::json::Value& row);
  // What a row of the late path gets besides "result", "reason" and "ms". Null: nothing.
  void (*cut_off)(base::json::Value& row);
  // The configuration in the language of the event, which the frame and the step answer in
  // (both hooks give the hint's reading of the person's own words, hint::spoken). Not null.
  config::Config (*spoken)(const config::Config& cfg, const base::json::Value& event);
};

// What the hook's own step is handed once the event is read and the review lines are out.
struct HookTurn {
  const base::json::Value& event;               // the event, null when the input was no JSON
  const config::Config& cfg;                    // in the language of the event
  const std::optional<std::string>& assistant;  // _assistant of the words
  const platform::Environment& env;
  HookStream& out;                // the collector when there is one, else standard output
  const hint_features::Say& say;  // the gated hand-over; throws OutOfTime once the call is cut off
  double started;                 // the call's start, seconds on the monotonic clock
  LogRow& row;                    // the log row, "stage" "event" and "assistant" set
};

// The hook's answer to the event: hands its lines over through `say` (lines written to `out`
// go out without the gate and do not count as told) and fills the row.
using HookStep = std::function<void(const HookTurn& turn)>;

// What runs before every command of the program (the refresh of stale hooks, for `start` also
// the daily update check), handed to a hook call so that it runs under the watchdog: it reads
// files others may have put in place, and the hook must end by its deadline all the same.
using Upkeep = std::function<void()>;

// One hook call. `argv` are the words after the hook's command word (the assistant's name,
// _assistant); `stdin_fd` holds the event, of which at most EVENT_MAX bytes are read, up to its
// end; `stdout` takes the lines for the assistant; `env` is the environment the configuration
// is loaded from (config::load); `upkeep`, when given, runs once the watchdog is armed and the
// configuration loaded (so a late path cut off in it writes its row), before the input is
// read, its errors passed over. A refused configuration ends the call without output and
// without a row once the input is read. Once `step` has returned, the row without "stage" and
// with the whole call's "ms" goes to `kind.log_folder`'s log, unless the late path has taken it.
// Errors that neither the frame nor `step` take into the row (a configuration that fails
// otherwise, an unreadable input, an error of the map facade, of `step` or of the log's folder)
// go to the caller after the watchdog is cancelled; no row is then written.
void run_hook(const HookKind& kind, const std::vector<std::string>& argv, int stdin_fd, HookStream& stdout,
              const platform::Environment& env, const Stop& stop, const Upkeep& upkeep, const HookStep& step);

}  // namespace core::hook
