// core/setup/uninstall_road.hpp
//
// The road of `uninstall` for the installed copy of the free edition. It takes out only what
// an install put in, in this order: our hook entries and permission rules from each assistant's
// settings file, and Claude Code's transcript retention as it stood before the install (both
// also from a settings file the receipt names when Claude Code's folder has moved since; a file
// our write created and that holds nothing else goes), the assistants from the installation
// record, the launcher, and the program folder with its notices and kept bundle, whose places
// come from the data folder alone, with what killed setup runs left around them. Every settings
// file is read before the first is written, and the whole road runs under the setup lock, which
// the refresh of stale hooks and every install take too. The memory (the home folder .talvonix
// with the configuration, the index and the dated copies) stays; the road only says where.
// What the running program still holds goes later (core/setup/later_removal.hpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace core::setup {

// Uninstalls for the user whose home folder is `home`: only the settings and the record entry
// of `named` when given. Appends the report lines in `language` to `lines` and gives the head
// line: "removed" when anything was taken out, else "none". Throws InstallError when the record
// or a settings file cannot be read, has the wrong shape or changed meanwhile (nothing written
// when it comes from the reading), platform::OsError when a removal fails; what was removed
// before stays removed and `lines` holds what was gathered.
std::string _uninstall(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                       const platform::Environment& env, std::vector<std::string>& lines);

// Removes the temporary files of the installation record in `home` that a write killed before
// its move left (no live writer holds them): with the record gone, nothing would write it again
// and clear them. Both editions' uninstalls call it under the setup lock. Never throws.
void drop_record_temps(const std::string& home);

}  // namespace core::setup
