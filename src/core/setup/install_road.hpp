// core/setup/install_road.hpp
//
// The road of `install` for the installed copy of the free edition, in the order of its steps:
// every refusal that can be known in advance before the first write; then the program folder,
// the proof from another folder that the placed copy runs, its preparation, the launcher, the
// notices and the kept bundle, the installation record, and the assistants' settings files last,
// one by one, all under the setup lock (core/connect/connections_record.hpp hold_setup), taken before the
// first read of what the road changes. Where things go comes from core/setup/places.hpp, the
// swap of the program folder from core/setup/placement.hpp, the hook entries and settings files
// from core/connect; the command that prints what the road gives is
// core/setup/install_command.hpp.
//
// The map component (the maps editor, its start at login, the maps pages) is not part of this
// build: the steps that ask hook::hint_features::available() find it absent and do nothing.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connect/targets.hpp"
#include "platform/environment.hpp"

namespace core::setup {

// Installs the running bundle for the user whose home folder is `home` and connects the
// assistant `named` (both when none). Appends the report lines in `language` to `lines` and
// gives the head line: "installed" when anything changed, else "same". Prints the "preparing"
// line on standard output right before the preparation of the placed bundle. Throws
// InstallError for a refusal (nothing written when it comes before the placement) and
// platform::OsError for a failure of the system; `lines` then holds what was gathered so far.
std::string _install(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                     const platform::Environment& env, std::vector<std::string>& lines);

// The same road with the bundle folder to install from given (source() above); for the tests
// of the refusals, which run inside a test program that is no bundle.
std::string _install(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                     const platform::Environment& env, std::vector<std::string>& lines, const std::string& from);

// Refuses an install that could not write its launcher or an assistant's settings, before
// anything is placed: InstallError "no-write" naming `commands` when the nearest existing
// folder at or above it may not receive entries, "no-write-settings" naming the settings path
// of a target whose `changes` entry is true (always for Claude Code, whose file also gets the
// kept rules) when the folder of its real path may not, and "other-owner" before those for a
// target of another user (connect::refuse_unwritable_settings). `changes` runs beside `targets`.
void refuse_unwritable(const std::string& commands, const std::vector<connect::Target>& targets,
                       const std::vector<bool>& changes);

// The maps editor closer handed to the placement: true when an editor started by this program
// was running the old copy and has been closed. Without the map component: false at once.
bool _close_maps(const platform::Environment& env);

}  // namespace core::setup
