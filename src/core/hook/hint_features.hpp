// core/hook/hint_features.hpp
//
// The door to the map component on the free path: the hint, the start thread, the dispatcher,
// the installer, the bundle warm-up and the report reach the component only through these
// operations. The free build has no component, so each operation gives its fixed default
// and its callers run unchanged. A later module that brings the component installs its
// operations with install_provider(); the facade keeps no other state and catches no error of
// the component. Every default list or record is a new value on each call, so a caller may
// change what it was given.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/cards.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/log_row.hpp"
#include "core/hook/told.hpp"
#include "core/talks/record.hpp"
#include "platform/environment.hpp"

namespace core::hook::hint_features {

// A map operation without the component; what() is "Zez map component is not installed".
class NotInstalled : public std::runtime_error {
 public:
  NotInstalled();
};

// The ten arguments of start_context, in the component's order.
struct StartContextArgs {
  const base::json::Value& text;  // the start thread's texts in the current language
  const config::Config& cfg;
  const platform::Environment& env;
  std::string_view folder;                  // the chat's working folder
  const config::Project* project;           // the folder's configured project; nullptr: none
  std::string_view source;                  // the start source the SessionStart event names
  base::json::Value& row;                   // the start log row being built, a JSON object
  const std::vector<std::string>& secrets;  // the user's secrets, for masking
  std::int64_t (*clock)();                  // the monotonic clock the caller measures with, ns
  std::int64_t deadline_ns;                 // when the hook's answer is due, on that clock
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

// The hint's hand-over of lines to the assistant: gives whether a reader took them; throws
// hook::OutOfTime once the hook's late path has begun.
using Say = std::function<bool(const std::vector<std::string>&)>;

// The arguments of the word-match hint, in the component's order.
struct WordHintArgs {
  const config::Config& cfg;
  const base::json::Value& event;               // the hint's copy: "prompt" is the own text
  std::optional<std::string> assistant;         // "claude", "codex" or none
  std::string_view reply;                       // the assistant's last reply
  const std::vector<talks::Record>& witnessed;  // the chat's commands, results and hints
  std::optional<std::string> path;              // the chat's journal, or none
  std::optional<std::string> kind;              // its format, or none
  std::string_view session;                     // the chat id as given
  double deadline;                              // on the hint's clock, seconds
  const Say* say;                               // nullptr: the caller hands the lines over
};

// The arguments of the map lookup of the hint.
struct LookupArgs {
  const std::vector<config::Project>& projects;
  const std::vector<std::string>& terms;               // search terms, then further atlas names
  const hook::Told& told;                              // the chat's told memory
  std::function<std::string(std::string_view)> shown;  // every word shown passes through it
  std::string_view language;
  hook::Clock clock;
  double deadline;                                // the lookup's own limit on `clock`
  const std::vector<base::json::Value>& sources;  // the registered native map sources
  // Whether the assistant already saw the card (`key`, `node`) in this chat.
  std::function<bool(const base::json::Value& key, const base::json::Value& node)> seen;
  const std::vector<std::string>& numbers;  // card numbers named in the question
  // Whether a card holding `hits` only echoes an earlier hint; empty: no such test.
  std::function<bool(const std::vector<std::string>& hits, const base::json::Value& node)> echoed;
};

struct Lookup {
  std::vector<std::string> lines;                                          // the map lines
  std::vector<std::pair<std::string, std::vector<std::string>>> receipts;  // told key -> entry
  base::json::Value sources;  // the lookup's account: {"fact": {...}, "plan": {...}}
};

// What the map-card lines of one finding give.
struct CardLines {
  std::vector<std::string> lines;
  std::vector<std::string> ids;  // the cards they name
  std::int64_t count = 0;        // the cards they count without naming
};

// The arguments of the card lookup for the picked findings.
struct CardsArgs {
  const base::json::Value& event;
  const config::Config& cfg;
  const base::json::Value& picked;  // the findings, as JSON objects
  hook::Clock clock;
  double deadline;
  hook::Cards cards_rule;  // the rule set's "cards"
  hook::LogRow& row;       // the hint log row; the component sets its "map"
};

// The component's operations, as the module that brings it provides them; the first three
// are always set.
// start_context is the component's start-thread operation "context", with its ten arguments.
struct Provider {
  std::optional<std::string> (*write_request_line)(const base::json::Value& event, const config::Config& cfg);
  StartContext (*start_context)(const StartContextArgs& args);
  WordHint (*word_hint)(const WordHintArgs& args);
  // The hint's map side; an entry left null fails as the component being absent.
  std::vector<std::string> (*record_names)(const std::vector<config::Project>& projects,
                                           const std::vector<base::json::Value>& sources, const hook::Clock& clock,
                                           double deadline) = nullptr;
  Lookup (*lookup_all)(const LookupArgs& args) = nullptr;
  std::optional<std::string> (*maps_path)(const base::json::Value& event, const config::Config& cfg) = nullptr;
  base::json::Value (*cards)(const CardsArgs& args) = nullptr;
  CardLines (*card_lines)(std::string_view language, const std::vector<std::string>& words,
                          const base::json::Value& on_map, std::set<std::string>& named,
                          const std::function<std::string(std::string_view)>& shown) = nullptr;
  std::string (*card_open)() = nullptr;
  std::set<std::string> (*map_tools)(const std::vector<base::json::Value>& sources) = nullptr;
  std::vector<std::string> (*atlas_terms)(std::string_view text, const std::vector<std::string>& names,
                                          const std::vector<std::string>& taken,
                                          const std::set<std::string>& tools) = nullptr;
  std::vector<std::string> (*_card_line)(std::string_view language, const base::json::Value& card,
                                         std::optional<std::int64_t> room) = nullptr;
  std::string (*_cards_line)(std::string_view language, const base::json::Value& found,
                             const std::optional<std::string>& word) = nullptr;
  // The start thread's map lines and offer; an entry left null gives none, as without the
  // component.
  std::optional<std::string> (*maps_line)(const config::Project* project, const base::json::Value& text,
                                          const std::string& secrets, base::json::Value& row) = nullptr;
  std::optional<std::string> (*facts_line)(const config::Project* project, const base::json::Value& text,
                                           const std::string& secrets, base::json::Value& row) = nullptr;
  std::optional<std::string> (*_offer)(const base::json::Value& text, const config::Config& cfg,
                                       const platform::Environment& env, const std::string& folder,
                                       const config::Project* project, std::string_view source,
                                       base::json::Value& row) = nullptr;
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
// Nothing in either build opens this door: no Provider has an entry for it.
std::vector<base::json::Value> review_hook(const base::json::Value& event, std::string_view assistant,
                                           const config::Config& cfg, const platform::Environment& env,
                                           std::string_view phase, std::int64_t deadline_ns);

// The component's request line for the hint hook's output, or none (always none without it).
std::optional<std::string> write_request_line(const base::json::Value& event, const config::Config& cfg);

// The exit code of the component's command `argv` (the words after the program's name), or
// none when the command is not the component's: always none.
// Nothing in either build opens this door: no Provider has an entry for it.
std::optional<int> run_command(const std::vector<std::string>& argv);

// The component's lines for the usage text: always "".
// Nothing in either build opens this door: no Provider has an entry for it.
std::string cli_help();

// The component's upkeep after an index run, and its warm-up in a fresh bundle: nothing.
// Nothing in either build opens these two doors: no Provider has an entry for them.
void background(const config::Config& cfg);
void prepare();

// The map part of the start thread's answer. Without the component: when a project is given,
// the row's "maps" and then "facts" become "pro-required" (nothing else changes); no map
// lines, free, no offer.
StartContext start_context(const StartContextArgs& args);

// The state of the word-match record when the component is absent.
inline constexpr std::string_view ABSENT = "pro-required";

// The word-match lines of the hint and their log record. Without the component: no lines and
// the record {"state": ABSENT}.
WordHint word_hint(const WordHintArgs& args);

// The names of every record of the projects' maps and of the native map sources, gathered until
// `deadline` on `clock`. Throws NotInstalled without the component.
std::vector<std::string> record_names(const std::vector<config::Project>& projects,
                                      const std::vector<base::json::Value>& sources, const hook::Clock& clock,
                                      double deadline);

// The map lines, receipts and account for the hint's terms. Throws NotInstalled without the
// component; its own errors pass unchanged.
Lookup lookup_all(const LookupArgs& args);

// The maps file of the event's project; none without the component.
std::optional<std::string> maps_path(const base::json::Value& event, const config::Config& cfg);

// Word -> the cards that mention it, for the picked findings: {} when the rule "cards" is
// "ignore" (the component is not asked); else the component's answer (NotInstalled without it).
base::json::Value cards(const CardsArgs& args);

// The card lines of one finding: empty lines and ids and 0 when `on_map` is null or empty
// (the component is not asked); else the component's answer, which adds to `named`.
CardLines card_lines(std::string_view language, const std::vector<std::string>& words, const base::json::Value& on_map,
                     std::set<std::string>& named, const std::function<std::string(std::string_view)>& shown);

// The command text that opens a map card, one "%s" for the card's id. Throws NotInstalled
// without the component.
// Nothing in either build calls this door; only tests do.
std::string card_open();

// The lower-cased tool names of the map sources `sources` (the configuration's `map_sources`),
// and "maps.html". Throws NotInstalled without the component.
std::set<std::string> map_tools(const std::vector<base::json::Value>& sources);

// The record names of `names` that `text` mentions, then the code-like names of `text` that
// stand in one, leaving out what a `taken` term holds and the `tools` words. Throws
// NotInstalled without the component; its own errors pass unchanged.
std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken, const std::set<std::string>& tools);

// One card's line in `language`, its names shown as they are, then lines of its unfinished
// tasks, at most `room` of them (none: the component's own limit). Throws NotInstalled without
// the component; its own errors (a card without the fields it shows) pass unchanged.
// Nothing in either build calls this door; only tests do.
std::vector<std::string> _card_line(std::string_view language, const base::json::Value& card,
                                    std::optional<std::int64_t> room = std::nullopt);

// The group line in `language` for the cards `found` of `word`. Throws NotInstalled without
// the component; its own errors pass unchanged.
// Nothing in either build calls this door; only tests do.
std::string _cards_line(std::string_view language, const base::json::Value& found,
                        const std::optional<std::string>& word);

// The Plan Map line of `project` (nullptr: none) with the start texts `text` (key -> text),
// `secrets` the path of the user's secrets list; the component sets the row's "maps". None
// without the component; its own errors pass unchanged.
// Nothing in either build reaches this door or the next two: their only callers, core::start's
// maps_line, facts_line and _offer, are called by tests alone (the start thread takes its map
// part from start_context).
std::optional<std::string> maps_line(const config::Project* project, const base::json::Value& text,
                                     const std::string& secrets, base::json::Value& row);

// The Fact Map line, as maps_line; the component sets the row's "facts".
std::optional<std::string> facts_line(const config::Project* project, const base::json::Value& text,
                                      const std::string& secrets, base::json::Value& row);

// The offer to make maps for the chat's folder `folder` (the filled "offer" or "offer-first"
// text), with the chat's project (nullptr: none) and the event's `source`; the component may
// set the row's "offer". None without the component; its own errors pass unchanged.
std::optional<std::string> _offer(const base::json::Value& text, const config::Config& cfg,
                                  const platform::Environment& env, const std::string& folder,
                                  const config::Project* project, std::string_view source, base::json::Value& row);

}  // namespace core::hook::hint_features
