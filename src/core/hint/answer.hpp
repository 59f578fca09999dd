// core/hint/answer.hpp
//
// The hint's answer to one question: the shell `answer`, which fixes the call's deadline and the
// frame of its query (core/hint/query.hpp), fills the defaults of its log row, runs the pipeline
// under a catch-all, decides which lines the call ends with and starts background indexing; and
// the pipeline itself, in its three stages: the event checks and the reading of the question,
// the chat's hint state with the map lookup, and the archive step with the hint lines and the
// update of the state.
//
// Nothing that goes wrong inside reaches the caller: every silence or failure ends as a reason
// in the log row, and the call returns the lines it has. The row tells the truth at every
// moment (its stage, reason and shown), since the hook's late path may copy it at any time.
// Reading the event, the hook's watchdog, handing the lines to the assistant and writing the
// row to the hint log are the hook entry's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hint/rules.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/log_row.hpp"

namespace core::hint {

using Say = hook::hint_features::Say;

// The indexing starter: starts background indexing for the configuration and gives a word such
// as "started", "recent" or "failed", or none.
using Spawn = std::function<std::optional<std::string>(const config::Config&)>;

// What the caller of `answer` may give besides the event; everything is optional.
struct AnswerCall {
  std::optional<std::string> assistant;  // "claude" or "codex" from the command line; none
  std::optional<config::Config> cfg;     // none: config::load() passed through spoken()
  std::optional<std::string> cache;      // the chat index to read; none or "": the data folder's
  std::optional<std::string> secrets;    // the secret list to mask with; none: the data folder's
  hook::Clock clock;                     // seconds; empty: the monotonic clock
  std::optional<double> budget;          // seconds from `started` to the deadline; none: LOOK
  const Rules* rules = nullptr;          // nullptr: RULES
  Spawn spawn;                           // empty: index::start_index with the process environment
  Say say;                               // empty: nothing is handed over during the call
  std::optional<double> started;         // when the hook call began, on `clock`; none: now
  hook::LogRow* row = nullptr;           // the row to fill; nullptr: a new one
};

struct Answer {
  std::vector<std::string> lines;  // every line of the hint, those handed through `say` included
  base::json::Value row;           // the finished log row (a copy)
};

// The hint for one UserPromptSubmit event (any JSON value; what is not an object is refused
// inside). Never throws.
Answer answer(const base::json::Value& event, const AnswerCall& call = {});

// `cfg` in the language of the question: a copy with the language of the person's own words of
// the event's "prompt" when that can be told and differs from cfg.language, else `cfg` itself.
config::Config spoken(const config::Config& cfg, const base::json::Value& event);

}  // namespace core::hint
