// core/bundle/native.hpp
//
// The native bundle: a folder holding the core executable beside its marker file
// talvonix-bundle.json, and the launcher, a small script in a folder of commands, through which
// the command a person types reaches that executable. Here: the folder of the running program,
// the check of a bundle's marker, the launcher's text for a target and the target read back from
// such a text, whether a launcher file leads to a valid bundle, and the atomic write of a
// launcher. Nothing here writes a marker: it comes inside the bundle. Warming up a freshly
// placed bundle is left to its installer.
//
// The launcher on this system is a POSIX shell script of exactly three lines, LF line ends,
// standing for the three lines of the .cmd script the Windows build writes:
//
//   #!/bin/sh
//   TALVONIX_LAUNCHER="$0"; export TALVONIX_LAUNCHER # talvonix-standalone launcher
//   exec "$(dirname -- "$(readlink -f -- "$0")")/../program/talvonix/talvonix-core" "$@"
//
// Line 2 tells the program which launcher reached it (the .cmd's `set "TALVONIX_LAUNCHER=%~f0"`)
// and carries the marker comment that makes the file ours. Note that "$0" is the path the
// launcher was started by: absolute when a shell found it on PATH, relative when typed so, and
// the link's path when it was started through a link.
// Line 3 runs the target with every argument, as the .cmd's `@"%~dp0..." %*` does, in one of two
// forms. The relative form names the target from the folder of the launcher's real path (links
// resolved, so that a link to it in ~/.local/bin finds the program), so a bundle and its
// launcher can move together; it is written only when the relative path needs no quoting inside
// double quotes, i.e. holds none of $ ` " \ (the characters sh keeps live there), no line break
// and nothing outside ASCII (the Linux meaning of the .cmd rule that refuses % " ^ & | < > : and
// non-ASCII). Otherwise the absolute form names the target in single quotes, where sh reads every
// character literally and a ' is written '\''. The file is written with mode 0755 so that it
// runs. Launchers written before the real path was taken counted from the folder of "$0"
// ("$(dirname -- "$0")/..."): they are still read back and recognised, and written anew.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::bundle {

inline constexpr std::string_view MARKER = "talvonix-bundle.json";
inline constexpr std::string_view OWNER = "talvonix-standalone";
// The usual entry name: the bundle's entry executable, directly in the bundle folder. The
// operations below read entry_name(), which ScopedEntryName may switch for a while.
inline constexpr std::string_view ENTRY = "talvonix-core";
// The launcher is bin/talvonix: executables and scripts carry no suffix here.
inline constexpr std::string_view LAUNCHER_SUFFIX = "";
// Lines 1 and 2 of every launcher (see above).
inline constexpr std::string_view CMD_HEAD = "#!/bin/sh";
inline constexpr std::string_view CMD_SELF =
    "TALVONIX_LAUNCHER=\"$0\"; export TALVONIX_LAUNCHER # talvonix-standalone launcher";
// A launcher is never read beyond this many characters (code points).
inline constexpr std::size_t READ_LIMIT = 4000;

// The entry name in force for the whole process: ENTRY unless a ScopedEntryName has switched it.
std::string entry_name();

// Puts `name` in force as the entry name for this object's lifetime and the previous name back
// when it goes, also when the call in between throws (the hybrid build's update scheduling
// switches to its own executable this way). Process-wide: other threads see the switch too.
class ScopedEntryName {
 public:
  explicit ScopedEntryName(std::string name);
  ~ScopedEntryName();
  ScopedEntryName(const ScopedEntryName&) = delete;
  ScopedEntryName& operator=(const ScopedEntryName&) = delete;

 private:
  std::string m_previous;
};

// The folder of the running executable, links resolved. Throws platform::OsError("readlink")
// when /proc/self/exe cannot be read.
std::string folder();

// The marker object of the bundle folder `path` when the folder is a valid bundle, else none.
// Checked in this order, the first failure giving none: MARKER in `path` is strict UTF-8 (a
// byte-order mark counts as invalid JSON) holding one JSON value; it is an object; "owner" is the
// string OWNER; "format" is the integer 1 (true and 1.0 are not: booleans are never numbers,
// and the integer is what the bundles carry); "entry" is the string entry_name(), compared
// exactly; "release" is a string; `path`/entry_name() is a regular file (through links), is not
// itself a link, and the user may execute it. The object comes back whole, extra keys included.
// Never throws for a missing, unreadable or malformed file.
std::optional<base::json::Value> metadata(const std::string& path);

// The three-line launcher text (LF ends) that runs `target` (an absolute path), for a launcher
// file at `at`: the relative form when _relative gives a path, else the absolute form.
std::string cmd_text(const std::string& target, const std::optional<std::string>& at = std::nullopt);

// The path of `target` relative to the folder of the launcher `at` ("../x/y/talvonix-core"),
// both taken with the links that exist resolved (as the launcher's readlink -f takes its own),
// or none: without `at`, for an empty target, when the current folder is needed and gone, when
// the launcher's folder ends in a line break (which "$(dirname ...)" would drop), or when the
// path is absolute or holds $ ` " \, a line break or a non-ASCII character.
std::optional<std::string> _relative(const std::string& target, const std::optional<std::string>& at);

// The target that a launcher text runs, or none when `text` is not exactly one of the two forms
// cmd_text writes or the relative form of earlier launchers. Lines may end in LF, CRLF or CR.
// The relative form is joined to the folder of `at` (its real path; the earlier form: as
// given) and normalised (none without `at`); the absolute form is unquoted. Existence is not
// checked.
std::optional<std::string> cmd_target(std::string_view text, const std::optional<std::string>& at = std::nullopt);

// True when the file at `path` is a launcher in exactly this form (its first READ_LIMIT
// characters read as strict UTF-8), `path` is not itself a link (a link there is no file an
// install wrote, and uninstall would take the link), and the target's file name is
// entry_name() exactly. Its own text decides: the bundle it leads to may be gone. False for a
// missing, unreadable or foreign file; never throws.
bool launcher(const std::string& path);

// Makes the file at `path` the launcher for the entry of the bundle folder `bundle`. False when
// the file already held exactly that text (nothing written); else creates the folder of `path`
// and its parents, writes the text beside it with mode 0755, synced, and renames it over
// whatever stood at `path`, and gives true. Whether a foreign file may be replaced is the
// caller's decision. Throws platform::OsError when a step fails; `path` then holds what it held.
bool place_launcher(const std::string& path, const std::string& bundle);

}  // namespace core::bundle
