// vuziru/state/state_projects.hpp
//
// The projects of one profile: the list (the first project, kept in the profile's top-level
// members, then the further ones), the binding of a working folder to the project with the
// deepest folder that holds it, the folders too wide to be a project's, the narrowing of the
// profile to the connection record of one project, the projects a prompt names, and new
// aliases. Reads the profile mapping it is given and never writes it (vuziru/mapclient/profile_rpc.hpp does).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::state {

inline constexpr std::string_view DEFAULT_ALIAS = "trial";
inline constexpr std::array<std::string_view, 13> SYSTEM_FOLDERS = {
    "applications", "desktop", "documents", "downloads", "dropbox",  "google drive", "icloud drive",
    "library",      "movies",  "music",     "onedrive",  "pictures", "public"};

// A project as the operations hand it out: {id, alias, name, folder}, name and folder null
// when not given.
using Entry = base::json::Object;

// The record's project_alias when given, else "trial".
std::string alias(const base::json::Object& cfg);

// The first project (when `project` is given) and then each item of `projects` that is an
// object with a given id and alias.
std::vector<Entry> projects(const base::json::Object& raw);

// The folder's components after "~" expansion, made absolute, links followed where they exist:
// "/" first, then one text per name.
std::vector<std::string> _parts(std::string_view folder);

// The entry whose folder holds `cwd` most deeply (the earliest among equals), or none.
std::optional<Entry> bound(const base::json::Object& raw, std::string_view cwd);

// Whether `cwd` is too wide for a project: the root, the home folder or one above it, or a
// system folder (SYSTEM_FOLDERS, cut before " - ") directly in the home folder. `home` none:
// the user's home folder.
bool wide(std::string_view cwd, const std::optional<std::string>& home = std::nullopt);

// A copy of the profile describing the chosen project: the one `named` (alias or id, exactly),
// else the one bound to `cwd` (the current folder when none), else the first. Throws
// base::ValueError("unknown project ...") for a name that matches nothing.
base::json::Object select(const base::json::Object& raw, const std::optional<std::string>& cwd = std::nullopt,
                          const std::optional<std::string>& named = std::nullopt);

// The stems of a label: its words of letters and digits of at least 4 characters, lower-cased,
// each cut to max(4, n - 2) characters.
std::vector<std::string> _stems(const base::json::Value& label);

// The entries (not `current`) that `text` names by all stems of one of their labels.
std::vector<Entry> mentioned(const base::json::Object& raw, const base::json::Value& text,
                             const std::optional<std::string>& current = std::nullopt);

// An alias made from `name` that no entry of the profile (nor "trial") has.
std::string new_alias(const base::json::Object& raw, std::string_view name);

// The aliases of the entries with "--project " in front, joined by ", ", or "none yet, run init".
std::string project_names(const base::json::Object& raw, std::string_view prefix = "--project ");

}  // namespace vuziru::state
