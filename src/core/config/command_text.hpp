// core/config/command_text.hpp
//
// The program's command inside the texts it prints. Every text holds one placeholder phrase,
// MODULE_COMMAND, for the command; before printing it becomes the command that really reaches
// this program here: the bare word "talvonix" when that word on PATH leads to this program,
// else the full command line. Also the quoting of words for the command lines the assistants'
// hooks run, which on this system go through a POSIX shell.
// This is the command-text half of the configuration module; config.json is core/config/config.hpp.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::config {

// The placeholder phrase the texts carry for the program's command (19 characters).
inline constexpr std::string_view MODULE_COMMAND = "python3 -m talvonix";

// ---- Quoting ------------------------------------------------------------------------------

// One shell word for `path`: a word of word characters and . : / = + - comes back as it is;
// anything else in single quotes, a quote inside written '\''. A tilde is quoted wherever a
// shell would expand it (at the start, after = or :), so nothing in the word stays live.
std::string quoted(std::string_view path);

// True when `word` can stand inside double quotes in a shown command as it is: no ", $, `, %,
// !, backslash, typographic quote, control character or line break (U+2028, U+2029 too).
bool literal(std::string_view word);

// The words of a command line as a POSIX shell splits them (blanks separate; single quotes,
// double quotes and backslashes as sh reads them). None when a quote is left open.
std::optional<std::vector<std::string>> shell_words(std::string_view command);

// The words of a command line as Python's shlex.split reads it (POSIX mode, no comments), the
// rule by which command lines that the assistants ran are compared word for word: only space,
// tab, CR and LF separate words, so ";", "&&" and "|" stay part of the words they touch;
// single quotes are literal; inside double quotes a backslash escapes only " and \; outside
// quotes a backslash makes the next character plain (a line feed too); "#" is an ordinary
// character. Unlike shell_words, "$" and "`" keep their backslash inside double quotes and a
// backslash-newline is no line continuation. None for an unclosed quote or a backslash at the
// very end.
std::optional<std::vector<std::string>> shlex_words(std::string_view command);

// ---- The command of this process ------------------------------------------------------------

// The already quoted command line that reaches this program, or none while it is not fixed.
std::optional<std::string> command();
void set_command(const std::string& command);

// This program with `words` after it, as an argument list for starting a copy of itself.
std::vector<std::string> itself(const std::vector<std::string>& words);

// Fixes the command once, unless it is set already: the launcher that leads to this program
// (TALVONIX_LAUNCHER when it really does, else bin/talvonix of the bundle the program lies in),
// else the program's own path.
void started();

// The launcher bin/talvonix of the bundle that holds `core`, when it leads to `core`.
std::optional<std::string> _launcher_of_core(const std::string& core);

// The shell word for a launcher.
std::string launcher_word(const std::string& launcher);

// "talvonix" when `command` is one word and the bare word "talvonix" on `path_value` (the
// PATH text) is the same file, else `command`. Cached for one (command, PATH) pair.
std::string _command_name(const std::string& command, const std::string& path_value);
void clear_command_name_cache();

// What stands for the command in texts: MODULE_COMMAND while the command is not fixed, else
// _command_name of it. Replaceable: the connected client installs one that always gives the
// full command.
std::string command_name();
void set_command_name(std::function<std::string()> replacement);  // empty: back to the default

// Puts the process back as it started: no command fixed, no short name kept, the default
// command_name(). For tests, which fix commands case by case within one process.
void _forget_command();

// Every placeholder of `text` replaced by command_name(); unchanged while no command is fixed.
std::string cmd(std::string_view text);
// As cmd(), for a text that is still to go through %-formatting: the command's % doubled.
std::string cmd_text(std::string_view text);

// A help text for printing: each placeholder becomes the bare word "talvonix" with the columns
// after it moved left to match, and, with `heading`, a note in front that tells the command
// in full when the bare word does not reach this program.
enum class Heading { no, yes };
std::string help_text(std::string_view text, std::string_view language, Heading heading = Heading::yes);

// The lines of a hook answer: "COMMAND " shortened to "talvonix " and the first line told what
// that word stands for, when the bare word does not reach this program.
std::vector<std::string> hook_lines(const std::vector<std::string>& lines, std::string_view language);

}  // namespace core::config
