// core/update/worker.hpp
//
// The hand-over of an installation to a worker copy. The process a person (or the daily
// check) started never replaces the program it runs from: it puts an intact signed copy of the
// installed program into a new runner folder "runner-<random>" of the updates folder and starts
// the fixed shell script WORKER_SCRIPT detached. The script waits for the asking process to
// end, runs the copy with `update <action> --worker`, then removes the runner folder, leaving
// the marker ".finished" in it when it cannot. The script holds the runner folder for as long
// as it lives (platform/owned_folder.hpp: the lock goes to it as its descriptor 3, and on to
// the worker it runs), so a folder nobody holds is one whose script has ended or was killed;
// cleanup_workers removes those. Every scheduling runs it first, and so do install and
// uninstall. The hybrid build schedules through the same function with
// its own entry (bundle::ScopedEntryName).
//
// The name windows_schedule is the one the rest of the system knows this step by: on Windows
// a running program's files cannot be replaced at all, and here the same hand-over keeps the
// installing process out of the folder it replaces.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace core::update {

inline constexpr std::string_view RUNNER_PREFIX = "runner-";
inline constexpr std::string_view FINISHED = ".finished";
// How long the script waits for the asking process, and how often it tries the removal.
inline constexpr int PARENT_WAIT_S = 30;
inline constexpr int REMOVE_TRIES = 30;

// The script, run as: sh -c WORKER_SCRIPT talvonix-worker PID RUNNER ENTRY ACTION LAST
// with PID the asking process, RUNNER the runner folder, ENTRY the worker's executable, ACTION
// "install" or "automatic" and LAST the path of last.json. Every path stays an argument: none
// is ever read as script text. When the worker leaves last.json holding the scheduling record
// (it could not run, or found the asking process still holding the lock), the script records
// the failed run there, so that "scheduled" never stays for good.
extern const std::string_view WORKER_SCRIPT;

// Schedules the worker for `action` ("install" or "automatic"): cleanup_workers(), a new
// runner folder, into its "talvonix" a copy of the installed program when that is intact, else
// the kept bundle unpacked; that copy must check intact; then the script is started detached
// (new session, standard streams on /dev/null). Gives {"state": "scheduled", "next":
// "talvonix update status"}. Throws ValueError "Reinstall the official package from your
// account." (no usable kept bundle) or "The update worker is not an intact signed release.",
// platform::OsError for the file system and the start; the runner folder is removed first
// (when that fails too, its error is thrown instead).
base::json::Value windows_schedule(const config::Config& cfg, std::string_view action);

// Removes every folder "runner-*" of the updates folder that no live script holds: its script
// ended without removing it (leaving ".finished" there) or was killed, however long ago. A
// folder a live script holds (its worker waiting, installing, or the copy being removed),
// links, files and other names are left. A removal that fails leaves the folder with a new
// marker ".finished". Throws platform::OsError only when the updates folder cannot be listed
// (a missing one is empty).
void cleanup_workers(const config::Config& cfg);

}  // namespace core::update
