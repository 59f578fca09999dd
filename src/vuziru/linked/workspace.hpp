// vuziru/linked/workspace.hpp
//
// The workspace that every local tool of a linked profile builds afresh in its own process:
// the profile narrowed to the project of the working folder and joined with its session, the
// owner folder in the profile's cache folder, the maps folder `project` holding a copy of the
// cached snapshot as maps.html, and the one-project configuration whose data folder is `data`
// in the owner folder, handed to every module that loads its settings. One function per step,
// so that each tool runs the steps it shares and keeps its own variants; what a tool does
// between them (reading its event, locking, answering) is the tool's.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace vuziru::linked::workspace {

// The profile to use: EXPERIMENT_PROFILE when set (even empty), else the default profile
// ~/.talvonix/vuziru/profile.json. Used as it is, not made absolute.
std::string profile_path();

// The profile file as a JSON object: a regular file, opened without waiting, bounded in size,
// strict UTF-8. Throws platform::OsError (a missing file included), base::text::DecodeError,
// base::json::ParseError, base::ValueError("the profile is not a JSON object").
base::json::Object read_profile(const std::string& path);

// The profile narrowed to the project `named` (its id or alias) when given, else to the project
// of `working_folder` (the project whose folder holds it, else the first one). Throws what
// vuziru::state::select throws (a name that matches no project included).
base::json::Object selected(const base::json::Object& raw, const std::string& working_folder,
                            const std::optional<std::string>& named = std::nullopt);

// Completes `sel` from its session_file, when it names one: the session's server must be the
// profile's url (trailing "/" removed on both sides), else base::ValueError("server mismatch");
// then device_id and account_id come from the session. Without a session_file nothing changes.
// Throws platform::OsError and base::json::ParseError for the file, MissingField for a session
// without server, device_id or account_id.
void join_session(base::json::Object& sel);

// Gives `sel` its cache folder: without a cache_dir, the profile's path made absolute with its
// links resolved and its extension replaced by ".cache"; a relative one is taken from the
// profile's own folder, never from the folder a hook happens to run in.
void default_cache(base::json::Object& sel, const std::string& profile_path);

// The owner folder: the cache folder / the owner key of `sel`. Only named; nothing is made.
// Throws MissingField for a profile without url or project.
std::filesystem::path owner_folder(const base::json::Object& sel);

// Makes the owner folder and its maps folder `project` (owner-only, 0700) when missing, and
// gives the maps folder. Throws platform::OsError.
std::filesystem::path make_folders(const std::filesystem::path& owner);

// The one project: id the project alias ("trial" without one), name project_name or the id,
// root the folder of `sel`, else `root_fallback`, else the owner folder; maps_dir the maps
// folder `project` in the owner folder.
core::config::Project project(const base::json::Object& sel, const std::filesystem::path& owner,
                              const std::optional<std::string>& root_fallback);

// The one-project configuration of the hook child: path config.json in the owner folder (never
// written), data_dir `data` in it, the one project, language, archives and map_review from
// `sel` when it holds them (else the inherited language and archives and a map_review naming
// the project), the rest the defaults. Callers change fields for their own variants.
core::config::Config one_project(const base::json::Object& sel, const core::config::Config& inherited,
                                 const core::config::Project& project, const std::filesystem::path& owner);

// For the rest of the process every text that shows the program's command shows this
// program's own command line in full.
void name_the_command();

// For the rest of the process every load of the settings answers `cfg`, and the command is
// named as name_the_command() names it.
void hand_over(const core::config::Config& cfg);

// Puts `html` at maps.html in `maps_dir` unless the file already holds exactly these bytes
// (then nothing is written and its modification time stays; a file that is no valid UTF-8 is
// compared as bytes too, so it is replaced rather than stopping every call). A new file is
// written beside it and renamed over it, so a reader never sees half a page. Throws
// platform::OsError.
void write_maps(const std::filesystem::path& maps_dir, const std::string& html);

}  // namespace vuziru::linked::workspace
