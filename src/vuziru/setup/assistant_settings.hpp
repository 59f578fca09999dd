// vuziru/setup/assistant_settings.hpp
//
// What Claude Code's and Codex's settings must hold for the hybrid build, and whether they
// hold it. The hooks name the hybrid executable itself; Claude Code also gets the read-only
// permission rules for the hook command and, at the very end of permissions.allow, the same
// read-only rules for every typed form of the launcher (vuziru/setup/launcher_words.hpp), so that
// it may run the commands the hints name without asking, and nothing else.
//
// load() widens the recognition of the program's hook entries and rules for the whole
// process (core::connect::widen_patterns), so that every later connection, check and removal
// also takes the hybrid executable's commands as the program's. Every operation of the hybrid
// installer calls it first.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::setup {

// Widens the recognition patterns for the rest of the process. Cheap and idempotent.
void load();

// The permission rules of the launcher's typed forms, in order: core::connect::rules() of each.
std::vector<std::string> launcher_rules(const std::string& launcher);

// The settings document to write for assistant `key` with the hook command `cmd` (the
// executable's quoted path) into the file `path`, or none when `data` needs no change; `data`
// is never changed. Codex: core::connect::_settings as it is. Claude Code: the launcher's rules
// taken out wherever they stand, the document connected by _settings, and the launcher's rules
// appended once each at the end of permissions.allow. Throws InstallError "shape" as _settings.
std::optional<base::json::Value> settings(const base::json::Value& data, std::string_view key, std::string_view cmd,
                                          const std::string& path, const std::string& launcher);

// Whether `data` is as settings() writes it. For Claude Code the launcher's rules must stand in
// typed order, optionally followed by the short word's rules once (settings written while the
// short word reached the launcher still count). Never throws on the document's shape.
bool written(const base::json::Value& data, std::string_view key, std::string_view cmd, const std::string& launcher);

// As written(), with the launcher's forms as the installation record says they were written
// (vuziru/setup/launcher_words.hpp paths(), then the short word when the record says so) instead of
// as they can be typed now: the report's verdict on what the install did.
bool written_as_recorded(const base::json::Value& data, std::string_view key, std::string_view cmd,
                         const std::string& launcher, const std::string& home);

}  // namespace vuziru::setup
