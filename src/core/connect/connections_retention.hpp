// core/connect/connections_retention.hpp
//
// Claude Code's transcript retention: while the program is connected, the key
// cleanupPeriodDays of Claude Code's settings is raised to DAYS, since search and the hint
// read those transcripts; the old value is kept as a receipt in the installation record and
// put back on removal, but only while the setting still holds the number written here.
// Codex's settings are never touched.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::connect::connections {

inline constexpr std::string_view RETENTION = "cleanupPeriodDays";
inline constexpr int DAYS = 3650;
// What Claude Code assumes when the key is absent.
inline constexpr int ASSUMED_DAYS = 30;

// The settings to write for `assistant`: `data` with the retention raised to DAYS when it is
// lower (a copy), else `data` as it is. Throws InstallError "shape" naming `path` when the key
// holds anything but a whole number of days of at least 1.
base::json::Value extend(const base::json::Value& data, std::string_view assistant, const std::string& path);

// Keeps the receipt of the value in `before` when `after` changes it: the resolved `path`,
// whether the key was there, and its old value. Writes the record; nothing when both agree.
// Throws InstallError "changed" when there is no record (an uninstall removed it meanwhile):
// a receipt is never the whole of a record.
void remember(const std::string& home, const std::string& path, const base::json::Value& before,
              const base::json::Value& after);

// `data` with the receipt's old value put back (a copy) when the receipt names the file at
// `path` and the setting still holds DAYS; else `data` as it is. Writes nothing.
base::json::Value restore(const std::string& home, const std::string& path, const base::json::Value& data);

// The receipt's settings file when it names another file than `path` (the assistant's folder
// moved since): the file whose retention removal still has to put back. None otherwise.
std::optional<std::string> receipt_elsewhere(const std::string& home, const std::string& path);

}  // namespace core::connect::connections
