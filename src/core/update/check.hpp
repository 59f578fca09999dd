// core/update/check.hpp
//
// The update check of the installed native bundle: reads the channel, keeps the installed
// program intact (repairing it from the kept bundle when installing is allowed), asks the site
// for the newest release of this edition and platform, and reports it, or downloads, unpacks
// and verifies the new bundle, lets it install itself (for the one assistant the installation
// record lists, when it lists one), verifies the result and, when that does not verify, lets
// the saved copy of the former program install itself again. Also the private
// workspace of one installing check and the folder of the installed program. Who may call it
// to install (only a worker copy, never the installed program itself) is
// core/update/command.hpp's and core/update/worker.hpp's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/owned_folder.hpp"

namespace core::update {

// The time one installation (or the putting back of the former program) may take.
inline constexpr std::int64_t INSTALL_LIMIT_MS = 600'000;
inline constexpr std::string_view WORKSPACE_PREFIX = "package-";

// Removes the workspaces in the updates folder that checks killed before their end left (a
// workspace is held by its check while it runs; one still held stays). Best effort: never
// throws platform::OsError; one that resists stays for the next check.
void remove_leftover_workspaces(const config::Config& cfg);

// A new private folder "package-<random>" (0700) in the updates folder, which must exist,
// made after the folders of this form that killed checks left there are removed, and held by
// this check while it lives; removed with everything in it when the
// object goes, also through an error (what is still in use goes once this process has ended:
// setup::_remove_program). Throws platform::OsError when it cannot be made.
class Workspace {
 public:
  explicit Workspace(const config::Config& cfg);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  const std::string& path() const noexcept { return m_path; }

 private:
  platform::OwnedFolder m_held;
  std::string m_path;
};

// The installed program folder: <native base>/program/talvonix for the process environment.
std::string installed_root();

// One check. `apply`: an update may be installed (the actions install and automatic);
// `automatic`: the daily run; `root`: the program folder (here() when none). Gives the update
// state record, keys in this order:
//   {"state": "not-connected", "next"}   no channel
//   {"state": "off"}                      automatic, mode "off"
//   {"state": "repair-required", "next"}  not intact: "talvonix repair", or after a failed
//                                         repair "Reinstall the official package from your account."
//   {"state": "repaired", "next": "talvonix update check"}
//   {"state": "current", "release"}
//   {"state": "available", "release", "current", "next": "talvonix update install"}
//   {"state": "installed", "release", "current"}
//   {"state": "failed", "release", "current", "previous_restored"}
// Throws ValueError with the refusals "Updates install only into a native Talvonix
// installation.", "The update targets a different edition or platform.", "Invalid release
// version.", "The update is not an intact signed Talvonix release.", "The signed bundle does
// not match this installation.", "Restore the current program with talvonix repair before
// updating."; the errors of the request, download and unpacking as they come; platform::OsError
// for the file system. Before the new bundle's installation starts, nothing of the installed
// program has changed. From the verified download to the end the check holds the setup lock
// (core/connect/connections_record.hpp hold_setup) and lends it to the installs it runs; it reads the
// installed release again under it and answers "current" with that release when it is as new
// as the offer or newer (a person installed it meanwhile).
base::json::Value check(const config::Config& cfg, bool apply, bool automatic,
                        const std::optional<std::string>& root = std::nullopt);

// Whether installing is allowed for `channel`: the caller applies, and the run is not
// automatic or the channel's "mode" is "auto".
bool may_install(const base::json::Value& channel, bool apply, bool automatic);

// The site's answer on the newest release of `edition` for this platform: a GET of
// "/updates/latest?edition=...&platform=..." whose first ANSWER_LIMIT bytes are parsed as JSON.
// Throws request()'s errors, base::text::DecodeError and base::json::ParseError for a body that
// is no JSON text, base::json::TypeError for one that is no object.
base::json::Value latest(const base::json::Value& channel, std::string_view edition);

}  // namespace core::update
