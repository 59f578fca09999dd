// vuziru/usage/reports_state.hpp
//
// What the hybrid build's usage reporter keeps between runs: reports.json, guarded by the lock
// file reports.lock, both in the folder of the connected client's profile in use. `state` is
// the one guarded block through which the note after a command, the first-time notice, the
// sender, the report screen and the report command read and change it: it takes the lock,
// reads and repairs the file, hands the repaired object to the caller and writes it back when
// the block ends normally and the content changed. Also the reporter's shared vocabulary: the
// command words it counts under, the error kinds and places it may report, and its limits.
// Counting a run lives in vuziru/usage/reports_note.hpp, sending in vuziru/usage/reports_send.hpp.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::usage::reports {

// The least time from the later of `first` and `sent` to the next daily report, in seconds
// (20 hours, so a report a day still goes when the computer wakes a little earlier).
inline constexpr double DAY = 72000;
// The least time between two starts of the sender, in seconds.
inline constexpr double AGAIN = 3600;
// The most error entries kept waiting and carried by a report.
inline constexpr std::size_t MAX_ERRORS = 40;
// The most characters of the report screen that a manual report carries.
inline constexpr std::size_t MAX_SCREEN = 12000;

// The built-in address of the account site, the last choice of report server: a build setting
// (TALVONIX_ACCOUNT_HOST), so a build that was not told the real host names no real site.
std::string_view site();

// The 32 words under which commands are counted; "other" stands for every word outside them.
bool is_command(std::string_view word);
// The error kinds that a report may name: the general error names and the program's own.
bool is_kind(std::string_view kind);
// The word that names the runtime below the program in an error place ("runtime:0").
inline constexpr std::string_view RUNTIME = "runtime";
// Whether `place` is an error place as a whole: "talvonix", "kestro" or "vuziru" followed by
// at most four dotted parts of 1 to 40 ASCII letters, digits and underscores, or the runtime
// word; then ":" and 1 to 6 ASCII digits, and nothing after them.
bool is_place(std::string_view place);

// The folder of the profile in use: the parent of EXPERIMENT_PROFILE's path when that variable
// is set and not empty, else the folder of the default profile (~/.talvonix/vuziru). An empty
// value never means the current folder. Only computes the path.
std::string folder();

enum class Wait { no, yes };

// Runs `block` with the report state of `home` (folder() when empty): a JSON object the block
// changes in place, or nullptr when `wait` is no and another process holds reports.lock (then
// nothing is read or created but the folder and the lock file). When reports.json, its folder
// or the nearest existing folder above is another user's (platform::foreign_owner), the block
// gets what the file holds, and nothing is locked, made or written back. Waiting polls every 0.05 s
// without a limit. The folder is made (0700) with its parents, reports.lock opened for
// appending (0600) and its first byte locked for the whole block.
// After a normal end the state is written back when its content changed (compared with keys
// sorted, so a block that only reorders members writes nothing): to a temporary file made 0600,
// moved over reports.json; a failed write leaves no temporary file and reports.json as it was,
// and throws platform::OsError. When the block throws, nothing is written, not even the
// repairs, and the error passes on unchanged. Errors making the folder, opening the lock file
// or taking the lock (other than busy) throw platform::OsError before the block runs.
// A process must not open a second block on the same folder inside a block.
void state(Wait wait, const std::function<void(base::json::Value* kept)>& block, const std::string& home = "");

// The word under which the command line `args` (the words after the program's name) is
// counted, or nullopt for the hidden and background command lines that are never counted.
std::optional<std::string> word(const std::vector<std::string>& args);

// Whether `key` of the `uses` table may be reported: a text that, with one final "-fail" taken
// off when it ends so, is a word of the counted commands.
bool counted(const base::json::Value& key);

// Whether `value` is a time of the report state: an integer or a number with a fraction (never
// a boolean), at least 0 and at most `now` + 86400 seconds.
bool is_time(const base::json::Value& value, double now);

// Whether `value` is a whole number of the state: a JSON integer that fits 64 bits (a truth
// value, a number with a fraction and a text are not).
bool is_whole(const base::json::Value* value);

}  // namespace vuziru::usage::reports
