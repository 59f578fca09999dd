// core/connect/codex_positions.hpp
//
// Our hooks as the Codex client sees them (a snapshot from core/connect/codex_query.hpp):
// which of its hook records are ours, putting our group back at the one position of
// hooks.json where Codex still holds its trust, the report lines, and the one-word summary.
//
// Codex keeps a hook's trust per position, under the key
// "<hooks.json path>:<event word>:<group index>:<handler index>". When a rewrite of
// hooks.json moves our group to another index, Codex calls the hook "untrusted" (nothing saved
// at the new key) or "modified" (another content saved there) and wants a new review although
// it trusted this very content at the old index; restore_position moves it back. Nothing here writes a file or touches
// Codex's saved trust.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace core::connect::codex {

struct CodexEvent {
  std::string_view codex_name;    // "eventName" of a hook record
  std::string_view file_name;     // the event's name in hooks.json
  std::string_view key_word;      // the event's word inside a hook key
  std::string_view command_word;  // the word our hook runs for it
};
// In the order of the report lines and of trust's checks.
inline constexpr std::array<CodexEvent, 2> EVENTS{{
    {"sessionStart", "SessionStart", "session_start", "start"},
    {"userPromptSubmit", "UserPromptSubmit", "user_prompt_submit", "recall"},
}};

// The hook records of `snapshot` that are ours, in its order: an object of one of EVENTS,
// from the "user" source, read from the file `path` (Codex's hooks.json, compared in its
// absolute, normalised form), a "command" handler running exactly our line for the event and
// the assistant "codex" under the prefix `cmd`. A field of another type is not ours.
// Throws platform::OsError("getcwd") only for a relative `path` when the current folder is gone.
std::vector<base::json::Value> ours(const base::json::Value& snapshot, const std::string& path, std::string_view cmd);

// A deep copy of the hooks.json document `data` with each of our groups that Codex calls
// "untrusted" or "modified" moved back to the one vacant position (an empty group, or past the end, index
// 100 at most) where Codex saved trust, enabled, for its present content; an empty group
// takes its old place, so no other group changes its index. Gives the copy and the hooks.json
// event names of the groups moved, in the order of the moves. `snapshot` must describe that
// same file. `data` itself is never changed. Throws as ours does.
std::pair<base::json::Value, std::vector<std::string>> restore_position(const base::json::Value& data,
                                                                        const std::string& path, std::string_view cmd,
                                                                        const base::json::Value& snapshot);

// The report lines on our Codex hooks: one when Codex's view is unknown, hooks are off by its
// settings or policy, or one of its warnings says it cannot read `path` (its reason relayed),
// else one per event of EVENTS. Russian for `language` "ru", English
// otherwise. Throws as ours does.
std::vector<std::string> lines(const base::json::Value& snapshot, const std::string& path, std::string_view cmd,
                               std::string_view language);

// One word for our Codex hooks: "missing" (no client), "unknown", "off", or the worst of
// "allowed", "disabled" (trusted, switched off by the person) and "needs-review" over the
// events. Throws as ours does.
std::string trust(const base::json::Value& snapshot, const std::string& path, std::string_view cmd);

// Whether Codex lists one of our hooks as trusted neither by the person nor by a policy: it
// then skips that hook without a word (only its interactive screen asks for a review) until
// the person trusts it in /hooks. False when Codex's view is unknown or hooks are off by its
// settings or policy. Throws as ours does.
bool needs_trust(const base::json::Value& snapshot, const std::string& path, std::string_view cmd);

}  // namespace core::connect::codex
