// core/connect/hook_entries.hpp
//
// The pieces through which the two assistants reach this program: the command prefix that
// every hook and permission rule names, the hook command text and the hook entry for one
// event, the permission rules of Claude Code, and the two patterns that know an entry or a
// rule as ours whatever launcher wrote it. Nothing here touches a file; putting these pieces
// into a settings document lives in core/connect/merge.hpp.
//
// On this system the assistants run a hook's command through a POSIX shell, so the prefix is
// one shell word (config::quoted) and an entry's words are split and joined by shell rules.
// The launcher is bin/talvonix and the core executable program/talvonix/talvonix-core; the
// patterns also know the Windows names (talvonix.cmd, talvonix-core.exe), so that a settings
// file carried over from there is still recognised and cleaned.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"

namespace core::connect {

struct Assistant {
  std::string_view key;     // the word after --assistant
  std::string_view title;   // its name in messages
  std::string_view folder;  // its folder's default name in the home folder
  std::string_view file;    // its settings file in that folder
};
inline constexpr std::array<Assistant, 2> ASSISTANTS{{
    {"claude", "Claude Code", ".claude", "settings.json"},
    {"codex", "Codex", ".codex", "hooks.json"},
}};

struct Hook {
  std::string_view event;  // the assistant's event name
  std::string_view word;   // the command word the event runs
};
inline constexpr std::array<Hook, 2> HOOKS{{{"SessionStart", "start"}, {"UserPromptSubmit", "recall"}}};

inline constexpr int TIMEOUT = 5;  // seconds, written into every hook entry
inline constexpr std::string_view PACKAGE = "talvonix";
inline constexpr std::string_view LAUNCHER = "talvonix";

// The command words Claude Code may run without asking: the read-only commands that the hints
// and the thread at the start tell the assistant to run. Every other command (uninstall,
// restore, update, ...) still asks the person.
inline constexpr std::array<std::string_view, 6> RULE_WORDS{"find", "cmd", "context", "today", "index", "recall"};

// The command text of a hook that is ours: searched anywhere in what _text gives.
extern const std::string_view LINE;
// A permission rule that is ours, matched whole: one of RULE_WORDS after the program, or the
// older form that lets every command of the program through.
extern const std::string_view RULE;
// The hybrid executable's own command forms: any text up to a slash or backslash, then
// talvonix-vuziru (with .exe where a Windows file was carried over) or the client's dispatch
// script client/dispatch.py, then an optional closing quote.
extern const std::string_view VUZIRU;
// The patterns in force: LINE and RULE, or, once widen_patterns() was called, their wider
// forms that also take VUZIRU as a command of ours. Compiled once each.
const base::regex::Regex& line_pattern();
const base::regex::Regex& rule_pattern();
// From now on, for the rest of the process and in every thread, line_pattern() and
// rule_pattern() give the wider forms, so every connection, check and removal treats the
// hybrid build's entries and rules as the free edition's. Nothing turns it back.
void widen_patterns();

// The command prefix for the launcher at `launcher`: its shell word. Throws InstallError
// "odd-path" for a path with a line break, which no hook line can carry.
std::string prefix(const std::string& launcher);

// "<cmd> <what> --assistant <assistant>".
std::string line(std::string_view cmd, std::string_view what, std::string_view assistant);

// The words of a command line as the shell splits them; none for an unclosed quote.
std::vector<std::string> _words(std::string_view cmd);

// A new hook entry for the command word `what` of HOOKS and the assistant key `assistant`:
// {"type": "command", "command": line(...), "timeout": TIMEOUT}; for Claude Code with a
// prefix that starts with an .exe file (a carried-over Windows prefix) the executable form
// {"type", "command": the file, "args": [...], "timeout"}.
base::json::Value hook_entry(std::string_view cmd, std::string_view what, std::string_view assistant);

// The command text of an entry whose "command" is a string: "command" alone, or with "args"
// (when it is an array of strings) joined as shell words.
std::string _text(const base::json::Value& hook);

// The permission rules for the command prefix `cmd`, one per word of RULE_WORDS, in that
// order: "Bash(<cmd> find:*)", ...
std::vector<std::string> rules(std::string_view cmd);

}  // namespace core::connect
