// core/setup/launchers.hpp
//
// The launcher of the installed copy: telling a launcher that an install of this program wrote
// from a foreign file of the same name, and writing the native launcher without ever
// overwriting a foreign file. The launcher's text and its recognition as a bundle's launcher
// are core/bundle/native.hpp; its place is core/setup/places.hpp. The short command is a link
// to the launcher in ~/.local/bin, the folder of a user's own commands that a login shell puts
// on PATH, so that `talvonix` works as the hints write it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace core::setup {

// The first bytes of the launcher the script form wrote (an encoding line and the opening of
// its note), by which such a launcher left by an older install is still recognised as ours.
inline constexpr std::string_view OWN_LAUNCHER = "\"\"\"Talvonix: memory for AI - the launcher";
inline constexpr std::string_view LAUNCHER_HEAD =
    "# -*- coding: utf-8 -*-\n\"\"\"Talvonix: memory for AI - the launcher";
static_assert(LAUNCHER_HEAD.size() == 65);

// True when the file at `path` is a launcher an install of this program wrote: a native
// launcher by its own text, whether or not its program folder still stands (bundle::launcher),
// or a file whose first 400 bytes, after a first "#!" line, begin with LAUNCHER_HEAD. False
// for a missing or unreadable file.
bool _is_our_launcher(const std::string& path);

// Throws InstallError("odd-path", {path}) when `path` holds a line feed or a carriage return:
// such a path cannot be named in a hook command or a launcher line.
void refuse_odd_path(const std::string& path);

// Writes the native launcher for the bundle folder `bundle` at `path` (bundle::place_launcher).
// Gives false when the file there already held exactly that text, true when it wrote it.
// Throws InstallError("odd-path", {path or bundle}) for a path with a line break and
// InstallError("taken", {path}) when something that is not our launcher stands at `path`
// (a folder, a foreign file, a broken link), both before anything is written;
// platform::OsError when the write fails (`path` then holds what it held).
bool place_launcher(const std::string& path, const std::string& bundle);

// The place of the short command for `home`: home/.local/bin/talvonix.
std::string short_command_path(const std::string& home);

// Makes the short command a link holding `launcher` when nothing stands at its place (its
// folder made as needed) and appends "link-new"; appends "link-same" when our link is there
// already, "link-taken" when anything else stands there (left as it is) and "link-failed"
// when the link cannot be made. When the link is ours and its folder is not on env's PATH,
// appends "off-path" too. Gives true only when it made the link. Does nothing when
// `launcher` is that place itself.
bool _path_link(const std::string& home, const std::string& launcher, const platform::Environment& env,
                std::string_view language, std::vector<std::string>& lines);

// Removes the short command when it is a link holding exactly `launcher` (ours), appends
// "link-out" and gives true; anything else at its place stays and gives false.
// Throws platform::OsError when the removal fails.
bool _remove_path_link(const std::string& home, const std::string& launcher, std::string_view language,
                       std::vector<std::string>& lines);

}  // namespace core::setup
