// vuziru/setup/vuziru_updates.hpp
//
// The update command of the hybrid build. Its program folder is no native bundle: it carries
// the package metadata CANDIDATE.json instead of the bundle marker and is installed by the
// hybrid installer (vuziru/setup/staged_setup.hpp), not by a bundle's own install. main() puts this
// module's check and scheduler in the place of the free edition's and runs the same command
// (core/update/command.hpp). As there, an installation happens only in a worker: the check,
// asked to install outside one, copies the program folder into vuziru-workers/<32 hex digits>
// of the updates folder and starts that copy as
//   talvonix-vuziru update --hybrid-worker <program folder> <its own pid> install
// which waits for the asking process to end and installs. The worker holds its copy while it
// runs (platform/owned_folder.hpp); each check first removes the copies whose worker has ended
// (sweep_workers), so one copy is left at the most once the workers are done. schedule() is the
// free edition's scheduler with the entry talvonix-vuziru, which the command here never calls
// (a worker it would start, with --worker, installs as well).
//
// CANDIDATE.json, in the root of every hybrid package folder (and so of the installed
// program): one JSON object with "architecture" "vuziru", "platform" the platform word of
// this build, "release" a release number and, optionally, "edition" ("free"; none means
// "pro"). It is made when the package is built; nothing here writes it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace vuziru::setup::vuziru_updates {

inline constexpr std::string_view CANDIDATE = "CANDIDATE.json";
inline constexpr std::string_view ENTRY = "talvonix-vuziru";
inline constexpr std::string_view WORKERS = "vuziru-workers";
inline constexpr std::string_view HANDOVER = "--hybrid-worker";

// Runs `update` with the words after it (the launcher's row for "update"): takes over the
// hand-over `--hybrid-worker FOLDER PID <words>` when it comes first (FOLDER becomes the
// program folder, this process a worker, and it waits at most 30 s for PID to end), marks the
// process as a worker when worker(words), puts check() and schedule() in place and gives what
// core::update::run gives. Before run, a hand-over throws base::ValueError "Worker must be a
// separate signed package" (FOLDER is the running program's own, or that is not intact) or an
// unreadable PID, std::out_of_range for too few words, std::runtime_error "Updater parent did
// not exit"; nothing is written then.
int main(const std::vector<std::string>& words);

// Whether one of `args` asks for the worker mode: a word longer than two characters that
// begins "--worker" (--w up to --worker).
bool worker(const std::vector<std::string>& args);

// The program's command for the person: setup::command(), or "talvonix" when that fails.
std::string said();

// The parsed CANDIDATE.json of `root` after its checks. Throws platform::OsError when it
// cannot be read, base::ValueError for text that is no JSON, "Wrong hybrid package platform"
// (architecture or platform), "Invalid release version." (a release that is not three dotted
// numbers), core::update::KeyError without "release".
base::json::Value metadata(const std::string& root);

// The scheduler of the free edition (core/update/worker.hpp) with the entry ENTRY for the
// length of the call, its "next" made said() + " update status".
base::json::Value schedule(const core::config::Config& cfg, std::string_view action);

// Removes the worker copies under vuziru-workers of the updates folder that nobody holds: their
// worker has ended, was killed, or never started. Never the running program's own folder, nor
// one whose worker waits or installs. Best effort: what cannot be removed now is tried again
// by the next call.
void sweep_workers(const core::config::Config& cfg);

// The check of the hybrid program folder `root` (when none or empty, the running program's, or
// the one a hand-over named). Records, keys in this order: "not-connected" with "next" (the
// free edition is told the configure line of the free channel, others "Use the installation
// command from your account."); "off"; "current" with "release"; "available" with "release"
// and "next" (said() + " update install"); "scheduled" with "release" and "next" (said() +
// " update status") when installing outside a worker: the worker copy was started;
// "installed" with "release" and "previous" (the installer's). Installs only in a worker
// process: the package is downloaded, unpacked and checked, handed to the hybrid installer
// (for the one assistant the installation record lists, when it lists one) and the program
// checked again. Throws base::ValueError "Wrong update target", "Restore the signed installed
// program before updating", "Worker copy failed integrity check", "Invalid signed update";
// std::runtime_error "Installed package integrity check failed"; the errors of the request,
// download, unpacking, metadata, the profile marker, the record, the copy, the start and the
// installer as they come.
base::json::Value check(const core::config::Config& cfg, bool apply, bool automatic,
                        const std::optional<std::string>& root = std::nullopt);

}  // namespace vuziru::setup::vuziru_updates
