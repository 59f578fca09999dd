// vuziru/setup/uninstall.hpp
//
// Taking the hybrid build off a user account: the program's hooks and rules out of the
// assistants' settings files, Claude Code's chat retention put back, the installation record
// retired, and, when the profile marker (the installation's receipt) is there and no single
// assistant was named, the program folder with its leftovers, the kept bundle, the launcher
// (only while its digest is the one the receipt records) and the receipt itself. The
// program's home folder with the chats and settings stays.
//
// Linux lets a running program's folder be removed (the program keeps its open files), and the
// launcher has handed over to the program by exec, so everything goes at once, the receipt
// last: when a removal fails the receipt stays and a later uninstall tries again.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::setup {

// The two lines that an install on macOS adds to ~/.zprofile.
inline constexpr std::string_view PATH_BLOCK =
    "# Talvonix\nexport PATH=\"$HOME/Library/Application Support/Talvonix/bin:$PATH\"\n";

// Uninstalls for `home` (only `assistant`'s connection when given). Gives the uninstall result,
// members in this order: "assistants" (keys of the rewritten settings files), "kept" (the
// dated copies made), "program", "launcher", "path_line" (path or null each), "memory" (the
// program's home folder when it is left). Throws core::connect::InstallError of the record or a
// settings file (before any change when they cannot be read), base::ValueError for a receipt
// that is no JSON text, platform::OsError as it comes. With the program goes the short
// command ~/.local/bin/talvonix when it is our link to the launcher; its line, in `language`,
// lands in `lines` when given.
base::json::Value remove(const std::string& home, const std::optional<std::string>& assistant = std::nullopt,
                         std::string_view language = "en", std::vector<std::string>* lines = nullptr);

}  // namespace vuziru::setup
