// core/start/start_texts.hpp
//
// The start thread's fixed settings that no reading module owns, its usage text and its texts
// in English and Russian. The limits of reading a journal stay beside the code that reads:
// HEAD and LINES in core/start/head.hpp, CHATS and _OWN in core/start/latest.hpp, TAIL, SAID
// and FILES in core/start/tail.hpp, FILE_MAX, READ, MASKED and _OPEN_KEY in
// core/start/cutting.hpp. The limits the frame of every hook call keeps (GRACE, EVENT_MAX)
// are core/hook/limits.hpp's.
//
// Every text that names the program's command carries config::MODULE_COMMAND; texts() hands
// it out with the command that really reaches the program once that command is fixed. "%s"
// and "%d" are filled in, printf-style, by the users of a text.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "core/hint/hint_texts.hpp"

namespace core::start {

// Time limits of one start call, in seconds on the monotonic clock.
inline constexpr double LOOK = 2.0;  // the answer's budget, counted from the hook's start
inline constexpr double HARD = 2.5;  // the watchdog cuts the call off, counted from its arming

inline constexpr std::size_t SAID_MAX = 120;   // characters of one request in a start line
inline constexpr std::size_t REPLY_MAX = 200;  // characters of the assistant's last words

// The display names of the two assistants, by journal kind.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> NAMES = {{
    {"claude", "Claude Code"},
    {"codex", "Codex"},
}};

// The display name of a journal kind; none for any other kind.
std::optional<std::string_view> display_name(std::string_view kind);

// Entries whose presence in a folder marks it as the root of a project (read by the map side).
inline constexpr std::array<std::string_view, 21> MARKERS = {
    ".git",           ".hg",      "package.json", "pyproject.toml", "setup.py",  "setup.cfg",        "Cargo.toml",
    "go.mod",         "pom.xml",  "build.gradle", "composer.json",  "Gemfile",   "requirements.txt", "Package.swift",
    "CMakeLists.txt", "Makefile", "CLAUDE.md",    "AGENTS.md",      "README.md", ".vscode",          ".idea"};

// Characters of a project's name in a start line. NAME_MAX itself is a macro of the C library
// (<limits.h>, the longest file name), which no namespace keeps out.
inline constexpr std::size_t PROJECT_NAME_MAX = 60;
inline constexpr std::size_t TASK_MAX = 40;       // characters of one task name of the Plan Map line
inline constexpr std::size_t SHOWN = 3;           // task names in each list of the Plan Map line
inline constexpr std::size_t PROJECTS_NAMED = 8;  // project ids named by the archive line away

// The help of the `start` command, 14 lines, no line feed after the last, with the command
// placeholder where the program's command goes.
inline constexpr std::string_view USAGE =
    "The thread at the start: says where the latest chat of this project stopped.\n"
    "\n"
    "  python3 -m talvonix start --assistant claude\n"
    "  python3 -m talvonix start --assistant codex\n"
    "      The hook of the assistant (SessionStart). The event is one JSON object on stdin, and stdin\n"
    "      must then be closed; what is printed goes to the assistant at the start of the chat.\n"
    "      Never fails: silence and exit code 0. To try it by hand, from the folder of a project:\n"
    "        echo '{\"source\": \"startup\"}' | python3 -m talvonix start --assistant claude\n"
    "\n"
    "A new chat gets the thread of the latest chat held in the same project (in the same folder, when\n"
    "the folder belongs to no project of the config) - by either assistant, with a person in it. A chat\n"
    "after a compaction gets the thread of itself. A chat that is taken up again gets nothing.\n"
    "\n"
    "Switch: \"start\": false in the config turns it off.";

// USAGE ready to print: passed through config::help_text, so that it shows the command that
// really reaches this program, and names it in full when the bare word does not.
std::string usage();

// The table of `language` ("en" or "ru"), the same 23 keys in the same order in both: while no
// command is fixed (config::command() is none) the stored table itself, else a new one whose
// every text has passed through config::cmd_text. Throws std::out_of_range for any other
// language.
std::shared_ptr<const hint::TextTable> texts(std::string_view language);

// The table as the JSON object the map component is handed: key -> text, in the table's order.
base::json::Value texts_json(const hint::TextTable& table);

}  // namespace core::start
