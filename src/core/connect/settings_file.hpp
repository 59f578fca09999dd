// core/connect/settings_file.hpp
//
// Reading and writing the files the program shares with the person and the assistants:
// Claude Code's settings.json, Codex's hooks.json and the installation record. A file is read
// strictly, and refused before anything changes when its content could not be written back
// unchanged; it is replaced in one step only while it still holds the bytes that were read,
// after a dated copy of those bytes was kept. No lock: the byte comparison just before the move
// is the guard against another writer.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::connect {

struct ReadFile {
  std::optional<std::string> raw;  // the bytes as read (a byte-order mark included); none: no file
  base::json::Value document;      // the top-level object; a new empty one when there is no file
};

// Reads the settings file `path` strictly (see the .cpp for the rules and their order).
// Throws InstallError "unreadable", "not-json", "not-object" or "lossy", each naming `path` as
// given. Changes nothing on disk.
ReadFile read(const std::string& path);

// The bytes stored for `document`: two-space indented JSON in the document's key order,
// non-ASCII as itself, reals in their shortest form, one line feed at the end.
std::string dump(const base::json::Value& document);

// Replaces the file at `path` (links followed) with `bytes`, after keeping `raw` as a dated
// copy "<name>.<YYYYmmdd-HHMMSS>[-n]" in `copies`; gives the copy's path, none when `raw` is
// none. Throws InstallError "changed" when the file no longer holds `raw` (the copy stays, the
// file is untouched); platform::OsError for every failure of the system, the file then as it was.
std::optional<std::string> put(const std::string& path, const std::optional<std::string>& raw, std::string_view bytes,
                               const std::string& copies, const std::string& name);

// Removes the settings file at `path`, which our own write created and which holds nothing of
// anyone else's now, after keeping `raw` as a dated copy as put() does; gives the copy's path.
// A link at `path` is the person's doing: the file is then not removed but given `bytes`, as
// put() would (its copy's path given too). Throws InstallError "changed" when the file no longer
// holds `raw` (the copy stays, the file is untouched); platform::OsError for a failure of the
// system.
std::string take_away(const std::string& path, const std::string& raw, std::string_view bytes,
                      const std::string& copies, const std::string& name);

// The name of the user who owns the file at `path`, its folder or the nearest existing folder
// where it would be made, when that is another user than the one this process runs as
// (platform::foreign_owner); none when all is this user's or cannot be looked at. A run as
// root with the person's HOME kept (sudo -E, su without "-") that replaced such a file would
// leave it root's, mode 0600: the assistant would no longer load it, nor the person's own
// commands read or replace it. The name is the password database's, else the number.
std::optional<std::string> other_owner(const std::string& path);

// Throws InstallError "other-owner" naming `path` and its owner when other_owner() gives one.
void refuse_other_owner(const std::string& path);

// Writes `raw` as a new dated copy in `folder` (made 0700 with its parents) and gives its path.
std::string _keep(std::string_view raw, const std::string& folder, const std::string& name);

}  // namespace core::connect
