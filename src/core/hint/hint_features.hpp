// core/hint/hint_features.hpp
//
// The door to the map component on the free path: the hint, the start thread, the dispatcher,
// the installer, the bundle warm-up and the report reach the component only through these
// eleven operations. The free build has no component, so each operation gives its fixed default
// and its callers run unchanged. A later module that brings the component installs its
// operations with install_provider(); the facade keeps no other state and catches no error of
// the component. Every default list or record is a new value on each call, so a caller may
// change what it was given.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace core::hint_features {

// map_call without the component; what() is "Zez map component is not installed".
class NotInstalled : public std::runtime_error {
 public:
  NotInstalled();
};

// The positional arguments map_call, start_call and word_hint hand on to the component.
using Args = base::json::Array;

// The ten arguments of start_context, in the component's order.
struct StartContextArgs {
  const base::json::Value& text;           // the start thread's texts in the current language
  const config::Config& cfg;
  const platform::Environment& env;
  std::string_view folder;                 // the chat's working folder
  const config::Project* project;          // the folder's configured project; nullptr: none
  std::string_view source;                 // the start source the SessionStart event names
  base::json::Value& row;                  // the start log row being built, a JSON object
  const std::vector<std::string>& secrets; // the user's secrets, for masking
  std::int64_t (*clock)();                 // the monotonic clock the caller measures with, ns
  std::int64_t deadline_ns;                // when the hook's answer is due, on that clock
};

struct StartContext {
  std::vector<std::string> map_lines;
  bool free = true;                  // the start thread runs without the map component
  std::optional<std::string> offer;  // the offer line, or none
};

struct WordHint {
  std::vector<std::string> lines;  // the word-match lines
  base::json::Value record;        // the log record: an object with at least "state"
};

// The component's operations, as the module that brings it provides them; every entry set.
// start_context stands for the component's start_call("context", ...) with the ten arguments.
struct Provider {
  std::optional<std::string> (*write_request_line)(const base::json::Value& event,
                                                   const config::Config& cfg);
  base::json::Value (*map_call)(std::string_view name, const Args& args);
  base::json::Value (*start_call)(std::string_view name, const Args& args);
  StartContext (*start_context)(const StartContextArgs& args);
  WordHint (*word_hint)(const Args& args);
};

// Makes `provider` the map component for every later call (nullptr: none again). The facade
// shares the object: a call already under way keeps the provider it started with alive, so
// installing another one, or none, never pulls it from under a running call. Tests install and
// remove one per case.
void install_provider(std::shared_ptr<const Provider> provider);

// Whether the component is present.
bool available();

// The items the hint hook (`phase` "recall") or the start hook ("start") adds for the assistant
// ("claude" or "codex"): each a line of text or an object whose "human" holds a line for the
// person. `deadline_ns` is on platform::monotonic_ns's clock. Always empty: the component
// offers no such operation.
std::vector<base::json::Value> review_hook(const base::json::Value& event,
                                           std::string_view assistant, const config::Config& cfg,
                                           const platform::Environment& env,
                                           std::string_view phase, std::int64_t deadline_ns);

// The component's request line for the hint hook's output, or none (always none without it).
std::optional<std::string> write_request_line(const base::json::Value& event,
                                              const config::Config& cfg);

// The exit code of the component's command `argv` (the words after the program's name), or
// none when the command is not the component's: always none.
std::optional<int> run_command(const std::vector<std::string>& argv);

// The component's lines for the usage text: always "".
std::string cli_help();

// The component's upkeep after an index run, and its warm-up in a fresh bundle: nothing.
void background(const config::Config& cfg);
void prepare();

// Runs the map lookup operation `name` of the component with `args`. Throws NotInstalled
// without the component; the component's own errors pass unchanged.
base::json::Value map_call(std::string_view name, const Args& args = {});

// Runs the start operation `name` of the component with `args`; null (none) without it.
base::json::Value start_call(std::string_view name, const Args& args = {});

// The map part of the start thread's answer. Without the component: when a project is given,
// the row's "maps" and then "facts" become "pro-required" (nothing else changes); no map
// lines, free, no offer.
StartContext start_context(const StartContextArgs& args);

// The word-match lines of the hint and their log record. Without the component: no lines and
// the record {"state": "pro-required"}.
WordHint word_hint(const Args& args = {});

}  // namespace core::hint_features
