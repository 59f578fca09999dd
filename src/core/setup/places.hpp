// core/setup/places.hpp
//
// Where the installed copy of the free edition lives, and the proof that a placed copy runs.
// The installed copy is the native bundle in the per-user program place ("native base"):
// $XDG_DATA_HOME/Talvonix when XDG_DATA_HOME is an absolute path, else ~/.local/share/Talvonix.
// Under it "program" holds the bundle folder "talvonix" and "bin" the launcher "talvonix";
// install, uninstall, update and the report all take their folders from here, so they agree
// on one layout. Moving a copy into place is core/setup/placement.hpp, the launcher
// core/setup/launchers.hpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connect/hook_entries.hpp"
#include "platform/environment.hpp"

namespace core::setup {

// LAUNCHER (the launcher's file name before any suffix, the short word a person types) and
// PACKAGE (the program folder's name) are those of core/connect/hook_entries.hpp, so that the
// hook entries and the places name one launcher.
// A placed program's answer to --version must come within this time.
inline constexpr std::int64_t PROBE_LIMIT_MS = 30'000;

// The folder the running program comes from: the folder of the running bundle
// (bundle::folder()). Throws platform::OsError when /proc/self/exe cannot be read.
std::string source();

// The release number of the running program, the one its --version prints.
std::string_view program_release();

// The two places of the installed copy: the folder that receives the program folder, and the
// folder of commands that receives the launcher.
struct Places {
  std::string modules;   // <native base>/program
  std::string commands;  // <native base>/bin
};

// The places for `env`. Throws InstallError("native-package", {from}) when `from` (source()
// when none) holds no complete bundle (bundle::metadata gives nothing). The folders need not
// exist yet. ("native-platform" never happens here: every user has a home.)
Places places(const platform::Environment& env, const std::optional<std::string>& from = std::nullopt);

// The places for `env` from the data folder alone, whatever program runs and wherever it lies:
// for the uninstall, whose own executable an install that ran meanwhile may have swapped out
// and deleted. Never throws; nothing is looked at on disk.
Places installed_places(const platform::Environment& env);

// The launcher's file name: LAUNCHER followed by bundle::LAUNCHER_SUFFIX ("talvonix").
std::string launcher_file();

// The native base for `env`: XDG_DATA_HOME/Talvonix when XDG_DATA_HOME is an absolute path,
// else <home>/.local/share/Talvonix with the home of config::_home(env). Nothing is created or
// looked at on disk.
std::string native_base(const platform::Environment& env);

// True when the core executable in the placed program folder `dest`, run with "--version" from
// a fresh empty folder "talvonix-away-*" in the temporary folder, with exactly `env`, null input
// and at most PROBE_LIMIT_MS, exits 0 and prints "talvonix <program_release()>" (surrounding
// white space ignored). Every failure of the child gives false. Throws platform::OsError when
// the temporary folder cannot be made; its removal afterwards is best effort.
bool finds(const platform::Environment& env, const std::string& dest);

}  // namespace core::setup
