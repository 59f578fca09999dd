// core/report/report.hpp
//
// The report screen: what a person sends when something went wrong. An ordered list of lines
// that tells which release runs and on what, whether it is the installed copy, whether its files
// match their signed list, what is set from outside, what the configuration says, how the
// settings, projects, chat index and the hooks' last calls stand, and which assistants are
// connected. Every value on it is a number, a time or a word of the program itself: no chat
// text, no name of a project, folder or file, no line of a settings file, no key. Building it
// only reads; nothing is written, locked or sent.
//
// The frame (run, lines, the part rule, the failure kinds) is report.cpp; the shared value
// formatters values.cpp; each section its own source. The hybrid build rewrites the screen in
// vuziru/reports/report_screen.hpp and counts uses elsewhere.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/stamps/time_stamps.hpp"
#include "platform/environment.hpp"

namespace core::report {

inline constexpr std::string_view HEAD =
    "Talvonix report: numbers, times and words of the program only - no text of a chat, no name of a "
    "project or of a folder, no key. Nothing is sent anywhere: read it, then send it yourself.";
// The closing sentence of HEAD, which the hybrid screen replaces.
inline constexpr std::string_view HEAD_CLOSING = "Nothing is sent anywhere: read it, then send it yourself.";
// Joins the items of one line: a blank, the middle dot U+00B7, a blank.
inline constexpr std::string_view SEP = " \u00b7 ";
inline constexpr std::size_t LAST = 50;             // newest log rows a log line sums up
inline constexpr std::int64_t LONGEST = 3'600'000;  // ms: a longer call is left out
inline constexpr std::string_view NO_FILE = "something that is no file stands in %s";
inline constexpr std::array<std::string_view, 3> SIDES = {"-journal", "-wal", "-shm"};
inline constexpr std::array<std::string_view, 2> CALLS = {"unknown-assistant", "not-an-event"};
inline constexpr std::array<std::string_view, 8> WHY_LEFT = {"apart",        "script", "newer", "folder",
                                                             "copies-place", "copies", "page",  "release"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> LOG = {{
    {"log.1.jsonl", "the older part of the log"},
    {"log.jsonl", "the log"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ENVIRONMENT = {{
    {"TALVONIX_CONFIG", "the config file"},
    {"TALKS_ROOTS", "the folders of chats"},
    {"TALKS_CACHE", "the folder of the index"},
}};
// The verdicts that close the hooks piece of an assistant's line; the hybrid screen finds and
// replaces them. The program's "runtime" in the script form's words is the system it runs on.
inline constexpr std::string_view UNTOLD_INSTALL = "whether as an install writes them cannot be told";
inline constexpr std::string_view OWN_INSTALL = "as this system's install writes them";
inline constexpr std::string_view NOT_OWN_INSTALL = "not as this system's install writes them";

// The reason codes of the start thread, besides those of the hint's reason table.
inline constexpr std::array<std::string_view, 8> START_REASONS = {"no-speech",  "out-of-time", "no-reader", "off",
                                                                  "no-journal", "no-chat",     "error",     "resumed"};

// The names of the general error kinds the platform defines built in, as they occur in this
// system ("OSError", "PermissionError", "ValueError", ...), in character-code order: an error
// word of a log row that is one of them is shown as it is.
extern const std::array<std::string_view, 39> BUILTIN_KINDS;

// The help of `report`, printed as it stands (the command placeholder is not replaced).
extern const std::string_view HELP_TEXT;

// The `report` command: the words after "report". One help word prints HELP_TEXT (0); any
// other words give their one refusal on standard error (2); none print the screen (0).
int run(const std::vector<std::string>& argv, const std::optional<platform::Environment>& env = std::nullopt);

// One screen. What is not given is the process's own: its environment, the running
// executable's path, the wall clock (seconds since the epoch). Throws nothing of a part's
// failures: each is told on its line.
std::vector<std::string> lines(const std::optional<platform::Environment>& env = std::nullopt,
                               const std::optional<std::string>& exe = std::nullopt,
                               const std::optional<double>& now = std::nullopt);

// ---- Failure kinds ------------------------------------------------------------------------

// The name of the kind of a caught failure, one CamelCase word (Python's class names):
// "FileNotFoundError", "PermissionError", "OSError", "OperationalError", "DatabaseError",
// "ConfigError", "InstallError", "JSONDecodeError", "ValueError", "KeyError", "TypeError", ...;
// "RuntimeError" for a failure of no kind known here. Over the hint's table
// (core/hook/failure_names.hpp), with the kinds of the areas above it and the few the screen
// names its own way (a JSON parse failure is "JSONDecodeError" here, "ValueError" in the table).
// Throws nothing.
std::string _kind(const std::exception_ptr& failure) noexcept;

// Gives work(), or "cannot be told (<Kind>)" when it fails with an operating-system error
// (platform::OsError); other failures pass.
std::string _told(const std::function<std::string()>& work);

// ---- Value formatters ---------------------------------------------------------------------

// "file", "folder", "other" or "nothing" for what stands at `path`, links followed (a dangling
// link is "other"). Throws platform::OsError for a failure other than the path being absent.
std::string _what(const std::string& path);
// None when the file opens and one byte can be read, else the kind of the failure.
std::optional<std::string> _unread(const std::string& path);
// "1" .. the hint's rule-set version.
std::set<std::string> _rules();
// "word n, ..." by count down, equal counts by word, `last` at the end; "" for none.
std::string _counts(const std::vector<std::pair<std::string, std::int64_t>>& found, std::string_view last = "?");
// "%d KB" (rounded up, at least 1) below 1024 KB, else "%d MB" (a half rounded up).
std::string _size(std::uint64_t count);
// "%d s ago", "%d min ago", "%d h ago" or "%d days ago". Throws base::ValueError for an age
// that is not finite.
std::string _ago(double seconds);
// The first 19 characters of `text` when it begins with a time stamp to the second
// (\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}, any decimal digits), else none:
// stamps::written_to_the_second.
inline std::optional<std::string> _stamp(std::string_view text) { return stamps::written_to_the_second(text); }
// A stored time stamp to its second ("2026-03-01T10:20:30", "Z" kept: stamps::shown_to_the_second),
// else "?".
std::string _moment(const base::json::Value& ts);
// `value` with every character but ASCII letters, digits, ".", "_", "+" and "-" taken out: the
// form in which a value the system or a package reports may stand on the screen.
std::string _plain(std::string_view value);
// NO_FILE filled with `place`.
std::string no_file(std::string_view place);

// ---- The sections, in the order of the screen -----------------------------------------------

struct Program {
  std::vector<std::string> lines;
  std::optional<std::string> cmd;  // the hooks' command prefix; none when it cannot be told
};
Program _program(const platform::Environment& env, const std::string& exe);
std::string _installed(const std::string& dest);
std::string _launcher(const std::string& path);

std::vector<std::string> _environment(const platform::Environment& env);
struct ConfigPart {
  std::string line;
  std::optional<config::Config> cfg;  // none while the configuration is broken
};
ConfigPart _config(const platform::Environment& env);
// The settings line, the data folder line, a "secret list:" line only when the data folder's
// secrets.txt is there but cannot be read (it masks nothing then), and one line per chat folder.
std::vector<std::string> _settings(const config::Config& cfg, const platform::Environment& env);
std::vector<std::string> _projects(const config::Config& cfg);
std::string _maps(const config::Project& project);
std::string _copies(const std::string& folder);
std::vector<std::string> _index(const config::Config& cfg, double now);
std::vector<std::string> _log(const config::Config& cfg, std::string_view folder, std::string_view title);
std::optional<std::string> _error(const base::json::Value& row);
std::vector<std::string> _assistants(const platform::Environment& env, const std::optional<std::string>& cmd);

// The reasons a log line shows as they are: the hint's reason codes and START_REASONS.
const std::set<std::string, std::less<>>& reasons();

}  // namespace core::report
