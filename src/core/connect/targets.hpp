// core/connect/targets.hpp
//
// The assistants present on this computer and their settings files, each read strictly before
// anything is written, and the settings document one assistant's connection needs. A file
// that cannot be read faithfully stops the listing, so no file is written while another one is
// broken.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/connect/merge.hpp"
#include "platform/environment.hpp"

namespace core::connect {

struct Target {
  std::string key;                 // "claude" or "codex"
  std::string title;               // "Claude Code" or "Codex"
  std::string path;                // the settings file in the assistant's folder, not resolved
  std::optional<std::string> raw;  // its bytes, none when there is no file
  base::json::Value data;          // its document, an empty object when there is no file
};

// The targets in the order of ASSISTANTS, only `named` when given, else only those of `among`
// when given. An assistant whose folder is missing is passed over; with `notes`, a line in
// `language` is added there for it, or, when it was named, InstallError "absent" is thrown.
// Throws the strict reader's errors.
std::vector<Target> _targets(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                             std::vector<std::string>* notes,
                             const std::optional<platform::Environment>& env = std::nullopt,
                             const std::optional<std::vector<std::string>>& among = std::nullopt);

// The settings file of the assistant `key` in its folder, as _targets names it (not resolved,
// nothing tested).
std::string settings_path(const std::string& home, std::string_view key, const platform::Environment& env);

// Refuses, before the first change, a run that could not leave the settings files as they
// must be: InstallError "other-owner" for the first target that belongs to another user than
// the one running (each target: the Codex step may rewrite a file that needed no change), then
// "no-write-settings" for the first target whose `changes` entry is true when the folder of
// its real path takes no new files. `changes` runs beside `targets`.
void refuse_unwritable_settings(const std::vector<Target>& targets, const std::vector<bool>& changes);

// Whether an install for `named`, else for `among` when given, else for all, takes `key`.
bool _takes(std::string_view key, std::optional<std::string_view> named,
            const std::optional<std::vector<std::string>>& among);

// The document the connection of `key` needs for the prefix `cmd` (hooks merged, retention
// raised), or none when `data` needs no change. Throws InstallError "shape".
std::optional<base::json::Value> _settings(const base::json::Value& data, std::string_view key, std::string_view cmd,
                                           const std::string& path, ShortName short_name = ShortName::no);

}  // namespace core::connect
