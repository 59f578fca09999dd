// core/release/daily.hpp
//
// The edge of the release checks: a record of the running program's integrity kept at most
// once a day in the data folder (after an index run), the one line that record gives a person
// when the program is changed or unofficial, and the commands `verify` and `repair`.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace core::release {

inline constexpr std::string_view STATE = "integrity.json";
inline constexpr std::int64_t DAY_S = 86400;

// Checks the running program and writes integrity.json in `cfg.data_dir` unless the file was
// written less than a day before `now_s` (seconds of the Unix epoch; the present when none).
// Gives the record written, none when nothing was written. Errors of the check pass.
std::optional<base::json::Value> daily(const config::Config& cfg, std::optional<double> now_s = std::nullopt);

// The line of the daily record when it tells of a changed or unofficial program; none else.
std::optional<std::string> note(const std::optional<config::Config>& cfg = std::nullopt);

// The commands: `command` "verify" (anything else is served as "repair") with the words after
// it. Prints the answer as JSON on standard output; gives the exit code.
int run(std::string_view command, const std::vector<std::string>& argv);

}  // namespace core::release
