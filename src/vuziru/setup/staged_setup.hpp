// vuziru/setup/staged_setup.hpp
//
// Installing the hybrid build from an unpacked package folder (talvonix-vuziru with its
// files, the signed list RELEASE.json and BUILD-MANIFEST.json): every test of the package, the
// program folder, the launcher and the assistants first; then a copy into a private stage
// beside the program folder, the swap by one exchange of names, a --version probe of the placed
// program, the launcher bin/talvonix and its short command, the installation record, the
// assistants' settings files (planned again once the launcher and its link stand, so that
// Claude Code gets the short word's rules when the short word reaches the launcher; the record
// notes whether it did) and the profile marker, the receipt of the installation. A failure
// after the copy has begun puts the program folder, the launcher, the settings files and the
// record back, each only while it still holds what this run wrote. Run with the program
// folder as its own package it reconnects in place: nothing is copied or moved.
//
// The places follow the home given, not the process: the setup environment has HOME and
// USERPROFILE set to it and XDG_DATA_HOME to its .local/share, so the native base folder is
// <home>/.local/share/Talvonix.
//
// Files written:
//   the profile marker, beside the program folder, named after it with ".vuziru.json":
//     {"profile": <resolved profile>, "kind": "vuziru", "previous": <folder or null>,
//      "launcher_sha256": <64 hex>} on one line, ASCII only, no final line feed; written
//     durably with mode 0600 (the launcher trusts only a marker nobody else may write);
//   the launcher: "#!/bin/sh", then "exec <program as one shell word> \"$@\"", mode 0700;
//   a missing profile: "{}" with mode 0600.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::setup {

inline constexpr std::string_view PROGRAM = "talvonix-vuziru";
inline constexpr std::string_view MANIFEST = "BUILD-MANIFEST.json";
inline constexpr std::string_view MARKER_SUFFIX = ".vuziru.json";
inline constexpr std::int64_t PROBE_MS = 20'000;
// The stage a setup copies the package into, beside the program folder: this and a random part.
inline constexpr std::string_view STAGE_PREFIX = ".vuziru-";
// The stem of the launcher's temporary file beside it: "<stem>.<random>.tmp".
inline constexpr std::string_view TEMP_STEM = ".talvonix";

enum class Unsigned { refused, allowed };  // allowed: only for tests, only into an isolated home

// What the install tells the person beyond its result: where the short command is, and what
// the Codex client told of our hooks right after the install.
struct InstallView {
  std::vector<std::string> command_lines;  // the short command's lines, indented for the person
  std::vector<std::string> lines;          // Codex's report lines, indented for the person
  bool needs_trust = false;                // Codex lists a hook of ours as not trusted
};

// A launcher is never read beyond this many bytes.
inline constexpr std::size_t LAUNCHER_READ_BYTES = 4000;

// True when the file at `path` is a launcher this installer wrote: a regular file (no link)
// holding exactly the launcher text for a program named PROGRAM. Its own text decides, so it
// stays ours when the program folder it leads to, and the marker beside it, are gone. False
// for a missing, unreadable or foreign file; never throws.
bool is_own_launcher(const std::string& path);

// The profile marker of the program folder `folder`: its name with MARKER_SUFFIX, beside it.
std::string marker_of(const std::string& folder);

// Removes the stages beside the program folder `folder` whose setup is no longer running (a
// kill, a crash), and the launcher temporary files in `launcher_folder` that no live writer
// holds. A stage or file of a live run, and anything of another name, stays. Best effort:
// never throws platform::OsError.
void remove_dead_stages(const std::string& folder, const std::string& launcher_folder = {});

// Installs the package folder `source` for `home` with the profile file `profile`, into
// `target` (by default <native base>/program/talvonix), connecting `assistant`, else those of
// `among` when given (an update's install keeps the recorded ones), else both.
// Gives the setup result, keys in this order: "installed", "launcher", "previous", "profile",
// "hooks", "signed", "assistants", "missing", "reconnected".
// Throws base::ValueError with the English refusal text ("Installation source and target
// overlap", "Profile must stay outside the program", the integrity line, "Unsigned tests
// require an isolated home", "Damaged package: <key>", "Unrelated installation directory",
// "Unrelated launcher", "Staged copy failed signature verification", "Launcher changed during
// installation", or a JSON reader's message); core::connect::InstallError from the assistants
// and the record ("odd-path" for a path with a line break); platform::OsError and
// std::runtime_error (a failed probe) as they come. When undoing a failure fails too, a
// std::runtime_error names the failure and every step of the undo that failed.
// When `view` is given (the person's install, not an update), the short command
// ~/.local/bin/talvonix is made a link to the launcher where nothing stands there (and taken
// away again when the install fails later), its lines in `language` landing in
// `command_lines`; and when Codex was connected, the Codex client is
// asked afterwards how it sees our hooks, as the free install asks it (our groups go back to
// the positions it trusts): its report lines and whether a hook still needs the person's trust
// land there too.
base::json::Value setup(const std::string& source, const std::string& home, const std::string& profile,
                        const std::optional<std::string>& target = std::nullopt,
                        Unsigned unsigned_ok = Unsigned::refused,
                        const std::optional<std::string>& assistant = std::nullopt, InstallView* view = nullptr,
                        std::string_view language = "en",
                        const std::optional<std::vector<std::string>>& among = std::nullopt);

}  // namespace vuziru::setup
