// core/talks/text.hpp
//
// The small judgements both journal readers make about values inside a journal line: whether
// a value counts as set, the plain text of a message's content, whether a hook command or a
// text is the program's own hint, whether a text begins with a client's program tag, and the
// exit code inside a Codex command's output. A
// journal's values are never trusted for their type: a value of the wrong kind, or an absent
// one (nullptr), gives the neutral answer ("", false or none), never an error.
// Reading the journal files themselves lives in core/talks/journal.hpp, the readers in
// core/talks/readers.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace core::talks {

// Every hint this program gives an assistant begins with this mark (Python `re` syntax,
// matched at the start of a text): an optional brain emoji and blank, then "Talvonix · ".
inline constexpr std::string_view HINT_MARK = "(?:\xF0\x9F\xA7\xA0 )?Talvonix \xC2\xB7 ";

// The program names (last path part, lower-cased) of hook commands that run this program.
// The Windows forms come first; "talvonix-vuziru" is the Linux hybrid executable, which the
// installed hooks may run as well as talvonix-core.
inline constexpr std::array<std::string_view, 4> HINT_PROGRAMS = {"talvonix", "talvonix-core", "talvonix.exe",
                                                                  "talvonix-vuziru"};

// The interpreter that runs the script form (`python3 -m talvonix ...`): its launcher or full
// name, a version of ASCII digits and dots, then `w` or `.exe` at most. Matched in full.
inline constexpr std::string_view INTERPRETER_PROGRAM = R"((?:py|python)[0-9.]*(?:w|\.exe)?)";

// One word of a hook command: a single-quoted run, a double-quoted run, or a run without white
// space, tried in that order. No backslash escapes: the commands come from either system.
inline constexpr std::string_view HOOK_WORD = R"('[^']*'|"[^"]*"|\S+)";

// The exit line Codex puts into a command's output; multi-line, lines end at LF only.
inline constexpr std::string_view CODEX_EXIT = R"(^Process exited with code (\d+)$)";

// The opening of a program tag that a client writes into the person's turn (Python `re`
// syntax, matched at the "<"); group 1 is the tag's name. Claude Code's editor integration
// writes ide_opened_file and ide_selection blocks before what the person typed: the file open
// in the editor and the lines selected there, which nobody typed. The hint's own text
// (core/hint/own_text.hpp) removes whole blocks of these tags.
inline constexpr std::string_view PUT_IN_TAG =
    "<(task-notification|command-name|command-message|local-command-[a-z]+(?:-[a-z]+)*|"
    "system-reminder|bash-input|bash-stdout|bash-stderr|user-prompt-submit-hook|"
    "artifact-content-authored-by-others|agent-message|ide_opened_file|ide_selection)(?=[\\s>/]|\\Z)";

// The member `key` of `object`, or nullptr when `object` is absent, not an object, or has no
// such member: a value that should be an object but is not counts as an empty one.
const base::json::Value* member(const base::json::Value* object, std::string_view key) noexcept;

// The JSON literal true, and nothing else (not 1, not "true").
bool is_exactly_true(const base::json::Value* value) noexcept;

// A journal line read as a JSON object; none for a damaged or half-written line, for nesting
// too deep, and for any value that is not an object. Such a line is passed over but keeps its
// number.
std::optional<base::json::Value> object_line(std::string_view text);

// The value itself when it is a string (a view into it, unchanged), else "".
std::string_view as_text(const base::json::Value* value) noexcept;

// The plain text of a message content value: a string stripped; for an array, the "text" of
// its objects whose "type" is "text", the empty ones dropped, joined by LF and then stripped
// as a whole; "" for anything else.
std::string plain_text(const base::json::Value* value);

// True when the hook command runs this program itself: its program is one of HINT_PROGRAMS,
// or the interpreter with the words `-m talvonix` somewhere among its words.
bool is_hint_command(const base::json::Value* command);

// True when the text, after its leading white space, begins with a program tag (PUT_IN_TAG):
// the client wrote it, not the person.
bool is_put_in_text(std::string_view text);

// True when the text, after its leading white space, begins with HINT_MARK.
bool is_hint_text(std::string_view text);
bool is_hint_text(const base::json::Value* text);

// The exit code in a Codex command output: the number of its first line that is exactly
// "Process exited with code N" (any Unicode decimal digits); else, for an output that is a
// JSON object, its integer "metadata"."exit_code". None when neither is there, and for a
// code that does not fit 64 bits (the index could not store it).
std::optional<std::int64_t> codex_exit_code(std::string_view output);
std::optional<std::int64_t> codex_exit_code(const base::json::Value* output);

}  // namespace core::talks
