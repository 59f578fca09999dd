// vuziru/vuziru_updates.hpp
//
// The update command of the hybrid build. Its program folder is no native bundle: it carries
// the package metadata CANDIDATE.json instead of the bundle marker and is installed by the
// hybrid installer (vuziru/staged_setup.hpp), not by a bundle's own install. main() puts this
// module's check and scheduler in the place of the free edition's and runs the same command
// (core/update/command.hpp). As there, an installation happens only in a worker copy: the
// scheduler is the free edition's with the entry talvonix-vuziru.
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

namespace vuziru::vuziru_updates {

inline constexpr std::string_view CANDIDATE = "CANDIDATE.json";
inline constexpr std::string_view ENTRY = "talvonix-vuziru";

// Runs `update` with the words after it (the launcher's row for "update"): marks the process
// as a worker when worker(words), puts check() and schedule() in place and gives what
// core::update::run gives.
int main(const std::vector<std::string>& words);

// Whether one of `args` asks for the worker mode: a word longer than two characters that
// begins "--worker" (--w up to --worker).
bool worker(const std::vector<std::string>& args);

// The program's command for the person: setup_client::command(), or "talvonix" when that fails.
std::string said();

// The parsed CANDIDATE.json of `root` after its checks. Throws platform::OsError when it
// cannot be read, base::ValueError for text that is no JSON, "Wrong hybrid package platform"
// (architecture or platform), "Invalid release version." (a release that is not three dotted
// numbers), core::update::KeyError without "release".
base::json::Value metadata(const std::string& root);

// The scheduler of the free edition (core/update/worker.hpp) with the entry ENTRY for the
// length of the call, its "next" made said() + " update status".
base::json::Value schedule(const core::config::Config& cfg, std::string_view action);

// The check of the hybrid program folder `root` (the running program's when none or empty).
// Records, keys in this order: "not-connected" with "next" (the free edition is told the
// configure line of the free channel, others "Use the installation command from your
// account."); "off"; "current" with "release"; "available" with "release" and "next" (said()
// + " update install"); "installed" with "release" and "previous" (the installer's). Installs
// only in a worker process: the package is downloaded, unpacked and checked, handed to the
// hybrid installer and the program checked again. Throws base::ValueError "Wrong update
// target", "Restore the signed installed program before updating", "Invalid signed update",
// "Invalid update worker invocation." (installing outside a worker); std::runtime_error
// "Installed package integrity check failed"; the errors of the request, download, unpacking,
// metadata, the profile marker and the installer as they come.
base::json::Value check(const core::config::Config& cfg, bool apply, bool automatic,
                        const std::optional<std::string>& root = std::nullopt);

}  // namespace vuziru::vuziru_updates
