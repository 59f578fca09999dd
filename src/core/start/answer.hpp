// core/start/answer.hpp
//
// The start answer: the one entry that turns a SessionStart event into the start thread within
// a time budget. It fills the defaults of the start log row, runs the thread assembly
// (core/start/assembly.hpp) under a catch-all with the deadline, turns every failure into a
// reason in the row, starts background indexing afterwards and measures the time. It never
// throws for a failure of the work. Reading the event, the watchdog, the writer and writing the
// row to the start log are the hook entry's (core/start/hook.hpp).
// Also the start thread's named door to the map component's offer to make project maps.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/answer.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/log_row.hpp"
#include "platform/environment.hpp"

namespace core::start {

// What the caller of `answer` may give besides the event; everything is optional.
struct StartCall {
  std::optional<std::string> assistant;      // "claude" or "codex" from the command line; none
  std::optional<config::Config> cfg;         // none: config::load() with `env`, inside the work
  std::optional<platform::Environment> env;  // none: this process's environment
  std::optional<std::string> secrets;        // the secret list to mask with; none: the data folder's
  hook::Clock clock;                         // seconds; empty: the monotonic clock
  std::optional<double> budget;              // seconds from `started` to the deadline; none: LOOK
  hint::Spawn spawn;                         // empty: index::start_index with the configuration
  hook::hint_features::Say say;              // empty: the lines are only returned
  std::optional<double> started;             // when the hook call began, on `clock`; none: now
  hook::LogRow* row = nullptr;               // the row to fill; nullptr: a new one
};

// The start thread for `event` (any JSON value; what is not an object is refused inside).
// The row gets, over what it holds (a member already there keeps its place): "assistant",
// "session" "", "source" null, "result" "silent", "reason" null, "of" null, "chat" null,
// "looked" 0, "said" 0, "files" 0, "reply" false, "indexing" null, "stage" "look"; then what the
// assembly sets. hook::OutOfTime becomes the reason "out-of-time", hook::BadCall the reason
// "error" with its word as "error", any other failure "error" with the name of its kind
// (hook::failure_name, its hint_log). "result" is "spoke" exactly when the work returned lines. Unless the
// reason is "off" or no configuration could be had, "stage" becomes "indexing" and the
// indexing starter runs; its text answer goes to "indexing", anything else (or its error)
// leaves null. "stage" is then removed and "ms" set. Gives the lines and a copy of the row.
// Never throws for the work; only its own bookkeeping may.
hint::Answer answer(const base::json::Value& event, const StartCall& call = {});

// The map component's offer line (the filled "offer" or "offer-first" text), asked through the
// facade's _offer with the texts, the configuration, the environment, the chat's folder, its
// project (nullptr: none), the event's source and a copy of the row; none without the
// component, whose errors pass unchanged.
// Nothing in either build calls this; only tests do (the start thread's offer comes from
// hook::hint_features::start_context).
std::optional<std::string> _offer(const hint::TextTable& text, const config::Config& cfg,
                                  const platform::Environment& env, const std::string& folder,
                                  const config::Project* project, const std::string& source, const hook::LogRow& row);

}  // namespace core::start
