// vuziru/linked/local_hook.hpp
//
// The hook child of a linked profile: started by the hook runner with the hook event on
// standard input, it builds the workspace of the event's project (vuziru/linked/workspace.hpp),
// copies the cached maps into it and refreshes their word-match index under hook.lock for a
// share of its time (a background `recall words refresh` does the rest), answers with the hint
// (UserPromptSubmit) or the start thread (SessionStart) of the map component over the person's
// own chat index, lets the review observation child add its lines, adds its own lines on the
// map rules, the map upkeep, the projects of this computer and the projects a question names,
// and prints one hook answer, or nothing when it has nothing to say. It keeps no log and
// starts no background indexing of the chats; it keeps its own time inside the hook runner's,
// which prints nothing whenever the child fails or comes late. The words of its own lines, in both languages, are
// vuziru/linked/local_hook_texts.hpp's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/environment.hpp"

namespace vuziru::linked::local_hook {

// The child's own time, from its first step, inside the hook runner's 0.9 s: what is left is
// for the process to start and end, so that the child answers before the runner gives up on it.
inline constexpr double CHILD_BUDGET_SECONDS = 0.8;
// The share of it that the word-match index's refresh may take before the answer: the rest of
// a long refresh is left to a background child, and the hint answers from the index as it
// stands.
inline constexpr double REFRESH_SHARE_SECONDS = 0.15;
// How long the refresh waits for another connection's lock on the word-match index.
inline constexpr double REFRESH_INDEX_WAIT_SECONDS = 0.02;
// The responders' time, inside the hook runner's 0.9 s: the rest is the workspace, the
// refresh, the observation and the start of the process, so that an answer is rarely cut after
// the hint has already recorded its findings as shown. It ends OBSERVATION_RESERVE_SECONDS
// before the child's own time does at the latest.
inline constexpr double RESPONDER_BUDGET_SECONDS = 0.7;
inline constexpr double OBSERVATION_RESERVE_SECONDS = 0.1;
inline constexpr std::int64_t OBSERVATION_DEADLINE_MS = 350;
inline constexpr std::size_t OBSERVATION_KEEP_BYTES = std::size_t{4} << 20;
// The hook runner hands over at most 1,000,000 bytes; what lies beyond this is no event of it.
inline constexpr std::size_t EVENT_LIMIT_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t OTHERS_SHOWN = 6;
inline constexpr std::size_t NAMED_SHOWN = 3;

// "SessionStart" when the event's hook_event_name is exactly that, else "UserPromptSubmit".
std::string hook_name(const base::json::Value& event);

// The hook answer {"hookSpecificOutput": {"hookEventName", "additionalContext"}} on one line,
// non-ASCII characters as themselves. Printed only when the context is not empty.
std::string answer_text(std::string_view hook, std::string_view context);

// The rules line for a start event whose source is "compact" or "resume"; none otherwise.
std::optional<std::string> rules_line(const base::json::Value& event, std::string_view language,
                                      std::string_view command, std::string_view project_id);

// The upkeep line: only for SessionStart, when `upkeep` (TALVONIX_UPKEEP; none when unset),
// trimmed and lower-cased, is neither "off" nor "review", the care entry's remaining is there
// and not empty, and the event's prompt holds no ban of the person on changing the maps.
std::optional<std::string> upkeep_line(std::string_view hook, const base::json::Value& event,
                                       const base::json::Value& metadata, const std::optional<std::string>& upkeep,
                                       std::string_view language, std::string_view command,
                                       std::string_view project_id);

// The projects line of a start event: which project `folder` belongs to, the other projects
// of this computer (the first six, then how many more) and where the help is.
std::string projects_line(const base::json::Object& raw, const base::json::Object& sel, const std::string& folder,
                          std::string_view language, std::string_view command);

// The line of a question that names other projects of this computer (the first three); none
// when it names none.
std::optional<std::string> named_line(const base::json::Object& raw, const base::json::Object& sel,
                                      const base::json::Value& event, std::string_view language,
                                      std::string_view command);

// What the review observation child reads on its standard input: {"event", "client" (the
// assistant), "phase" ("start" for SessionStart, else "recall")}, non-ASCII escaped.
std::string observation_request(const base::json::Value& event, const std::string& assistant, std::string_view hook);

// Runs the review observation child `argv` in its own process group with `request` on its
// standard input and `env` as its environment, and gives the text elements of the JSON array
// it prints. A child that cannot start, ends with another code than 0, prints no JSON array
// or runs past `limit_ms` (at most OBSERVATION_DEADLINE_MS; its whole group is then killed)
// gives nothing.
std::vector<std::string> observe(const std::vector<std::string>& argv, std::string_view request,
                                 const platform::Environment& env, std::int64_t limit_ms = OBSERVATION_DEADLINE_MS);

// The whole run of the child, given the words after __local_hook (only --claude is looked
// at): reads the event from standard input and prints the answer. Gives 0; every failure but
// those of the observation is thrown, before anything is printed.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::linked::local_hook
