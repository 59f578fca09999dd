// core/release/notices.hpp
//
// The two Markdown notices, AGENTS.md and CLAUDE.md, that tell an assistant working in the
// folder of the installed built program that the folder is the official copy, not to be
// edited, and which commands report on it, verify it and repair it. A file of either name
// that is not one of our notices is never replaced, changed or removed. Where the installer
// puts them is the installer's.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace core::release {

// The first line of every notice, and the sign by which a file is known to be one.
inline constexpr std::string_view NOTICE_MARK = "<!-- talvonix: notice of the installed program -->";

// The file names of the notices, in the order both operations handle them.
inline constexpr std::array<std::string_view, 2> NOTICES = {"AGENTS.md", "CLAUDE.md"};

// The bytes of a notice file: UTF-8 without a byte-order mark, every line ended by "\n" (the
// text line end here), the last line empty. Written as it stands: the command words in it are
// not replaced by the command that really reaches the program.
inline constexpr std::string_view NOTICE =
    "<!-- talvonix: notice of the installed program -->\n"
    "# Talvonix - the installed program\n"
    "\n"
    "This folder is the official installed copy of Talvonix. Its files are not to be changed by hand\n"
    "or by an assistant. The person's own data - the maps, the chats, the settings - live\n"
    "elsewhere and stay theirs.\n"
    "\n"
    "If the program misbehaves:\n"
    "- `talvonix report` says what is wrong (it holds no texts of chats or maps);\n"
    "- `talvonix verify` names the files of the program that differ from the release;\n"
    "- `talvonix repair` puts the official files back, keeping the maps, the chats and the settings;\n"
    "- an update, or the support of Talvonix.\n"
    "\n"
    "The maps are changed by the commands `talvonix fact ...` and `talvonix plan ...`, not by editing\n"
    "maps.html directly. The settings are changed with `talvonix install` and the config file.\n"
    "\n";
static_assert(NOTICE.starts_with(NOTICE_MARK));

// Writes the current notice as each name of NOTICES in `folder`, through "<name>.tmp" and a
// move over the name, and leaves it read-only; an entry of either name that is not a notice (a
// foreign file, a folder, a dangling link) is left untouched, and a link to a notice is
// replaced by a notice file. Gives the paths written, in NOTICES order. Throws
// platform::OsError as it comes; notices handled before stay, a temporary file may stay.
std::vector<std::string> place_notices(const std::string& folder);

// Makes the entry at `path` read-only: its own permission bits (lstat) with the write bits of
// owner, group and others cleared. A link is left alone (chmod would change its target).
// Throws platform::OsError("lstat"/"chmod", path).
void lock_file(const std::string& path);

// Whether the file at `path` (a link followed) begins with NOTICE_MARK. Anything that cannot
// be opened or read (missing, a folder, refused, a dangling link) answers false; so does a
// file that starts with a byte-order mark.
bool is_notice(const std::string& path);

// Removes the temporary file "<name>.tmp" of each name of NOTICES in `folder` that a
// place_notices() killed before its move left: a regular file, not a link, holding the start
// of NOTICE or all of it (another's file of that name stays). Gives the paths removed. Throws
// platform::OsError as it comes.
std::vector<std::string> remove_notice_temps(const std::string& folder);

// Removes each name of NOTICES in `folder` that is a regular file, not a link, and a notice,
// giving it write permission first. Gives the paths removed, in NOTICES order. Throws
// platform::OsError as it comes.
std::vector<std::string> remove_notices(const std::string& folder);

}  // namespace core::release
