// core/connect/merge.hpp
//
// The hooks section of the assistants' settings documents (Claude Code's settings.json, Codex's
// hooks.json): which hook entries and permission rules are ours, whether a document is
// connected exactly as wanted, and the document with our hooks (and, for Claude Code, our rules)
// put in or taken out. It works on the parsed object only; reading and writing the file live in
// core/connect/settings_file.hpp, the entries and rules themselves in core/connect/hook_entries.hpp.
//
// Places read or written: "hooks" (event name to a list of hook groups, each an object whose
// "hooks" lists entries) and "permissions"."allow" (Claude Code only). Nothing else is touched.
// No operation changes its argument: the two that give a new document work on a deep copy. Keys
// keep the document's order; a key added goes last, a key assigned again keeps its place.
#pragma once
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace core::connect {

enum class ShortName { no, yes };  // whether the bare word "talvonix" also gets Claude Code's rules

// True when `hook` is an object whose "command" is a string and whose command text (_text)
// holds a match of line_pattern(). A text that is not valid UTF-8 is not ours.
bool _ours(const base::json::Value& hook);

struct Found {
  std::string event;  // the event the entry stands under
  std::string text;   // its command text
  auto operator<=>(const Found&) const = default;
};

// The (event, command text) of every entry of ours in `data`, in file order. Levels of another
// shape are passed over.
std::vector<Found> _lines(const base::json::Value& data);

// The "permissions"."allow" list of `data` itself (changes through it change `data`), or nullptr
// when either level is absent or of another type.
const base::json::Array* _allow(const base::json::Value& data);
base::json::Array* _allow(base::json::Value& data);

// True when `found` is a string matched whole by rule_pattern(); not valid UTF-8: not ours.
bool _rule_ours(const base::json::Value& found);

// True when `data` holds exactly our entry for each event of HOOKS, with the command text that
// hook_entry(cmd, ...) gives, and no other entry of ours; for Claude Code also when our rules in
// "allow", in list order, are exactly rules(cmd) (then rules(LAUNCHER) for ShortName::yes).
// Copies nothing, never throws on the content of `data`.
bool connected(const base::json::Value& data, std::string_view assistant, std::string_view cmd,
               ShortName short_name = ShortName::no);

// `data` without our entries and, for Claude Code, without our rules. Claude Code: a group left
// empty is dropped, then an event left without groups, then "hooks", "allow" and "permissions"
// left empty by that. Codex: a group left empty stays in its place as it is, since Codex keys its
// trust in a hook by the group's position; so no event and no "hooks" go either. What was empty
// before stays.
base::json::Value without(const base::json::Value& data, std::string_view assistant = "claude");

// `data` connected for `assistant` and `cmd`. A Codex document holding exactly one entry of ours
// under each event gets them replaced at their places; any other document is rebuilt: without(),
// then one new group per event appended to the event's list and, for Claude Code, the wanted
// rules appended to "allow". Throws InstallError "shape" {path, place, what} for "hooks" that is
// not an object, an event of HOOKS that is not a list, and for Claude Code "permissions" that is
// not an object or "permissions.allow" that is not a list, checked in that order. `path` is used
// only in that error.
base::json::Value with_ours(const base::json::Value& data, std::string_view assistant, std::string_view cmd,
                            const std::string& path, ShortName short_name = ShortName::no);

}  // namespace core::connect
