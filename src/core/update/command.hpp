// core/update/command.hpp
//
// The command `update`: saves the update channel (configure), shows it with the last run
// (status), checks for a newer release (check), installs it (install) and runs the daily
// automatic check (automatic), one run at a time per data folder under update.lock; and the
// daily trigger in front of the start hook, which starts `update automatic` detached when a
// check is due. An installation never happens in the process that was asked: it is handed to
// a worker copy (core/update/worker.hpp), which runs this command again with --worker.
//
// The check and the scheduler are reached through two replaceable entries, so that the hybrid
// build (vuziru/setup/vuziru_updates.hpp) can put its own in their place before it calls run();
// its check hands an installation to a worker copy of its own instead of the scheduler.
#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace core::update {

using CheckEngine = std::function<base::json::Value(const config::Config& cfg, bool apply, bool automatic,
                                                    const std::optional<std::string>& root)>;
using ScheduleEngine = std::function<base::json::Value(const config::Config& cfg, std::string_view action)>;

// Who hands an installation to a worker. through_scheduler: the command calls the scheduler
// for install (and the automatic run with mode "auto") outside a worker. through_check: the
// command leaves every action to the check, which starts a worker copy of its own and answers
// "scheduled" (the hybrid build).
enum class Installs { through_scheduler, through_check };

// Puts `check` and `schedule` in the place of check() and windows_schedule() for the rest of
// the process, with `installs` deciding which of them hands an installation to a worker.
void set_engines(CheckEngine check, ScheduleEngine schedule, Installs installs = Installs::through_scheduler);

// The `next` of every failure answer.
inline constexpr std::string_view FAILED_NEXT =
    "Check the connection, or reconnect updates from your account on the site.";

// The name of the kind of `error` as the failure answer records it: "ValueError" for the
// self-update's refusals, "KeyError", the Python name of a file error ("FileNotFoundError",
// "PermissionError", ...), "HTTPError", "URLError", "TimeoutError", "JSONDecodeError",
// "UnicodeDecodeError", "TypeError", "ArchiveError", "RuntimeError", and "Exception" else.
// A list of its own rather than core::hook::failure_name, because the answer names some kinds
// its own way ("JSONDecodeError", "InstallError", "Exception") where the hint's table differs.
// File and HTTP errors give the name they carry.
std::string error_kind(const std::exception_ptr& error);

// Runs `update` with the words after it; gives the exit code: 1 for an answer whose state is
// "failed", else 0. Prints one line of JSON (nothing for an automatic run that is not due).
// A usage error throws base::UsageError (the usage and the refusal, told by the entry, 2);
// -h/--help prints the help and ends through base::ExitRequest{0}. A configuration that cannot
// be loaded (config::ConfigError) and an updates folder that cannot be made
// (platform::OsError) pass to the caller; every other error becomes the failure answer.
int run(const std::vector<std::string>& argv);

// The daily trigger: when the channel is set, its mode is not "off" and the last check is a
// day old or more, starts this program with "update automatic" detached, not waited for.
// Throws what reading the times or the start throws; its caller ignores every error.
void background(const config::Config& cfg);

}  // namespace core::update
