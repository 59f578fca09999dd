// account/connection/pro_answer.hpp
//
// The JSON answer of the account commands after a successful state check: the connection word
// of this computer's link to the account, the line for the person, the server, the result of a
// key handoff; kept as the last answer in last_status.json. The state itself is
// account/connection/pro_session.hpp's.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

inline constexpr std::string_view SECRET_STORE = "file-0600 (the keychain of the system is not connected yet)";

// The line about the replace-computer letter for the status answer's `device`: named after the
// computer it replaces when the server names one that can be shown.
std::string letter_line(const core::config::Config& cfg, const base::json::Value& device);

// "connected" for the writer, else "letter_sent", "letter_stale" or
// "device_confirmation_required" after device.replacement.
std::string connection(const base::json::Value& st);

// The answer for the status answer `st` (one that passed state_ok), with `word` in place of the
// computed connection word when it is not empty and `handoff` as `account_key` when given.
// Writes last_status.json first; throws platform::OsError when that fails.
base::json::Object answer(const core::config::Config& cfg, std::string_view server, const base::json::Value& st,
                          const std::optional<std::string>& word = std::nullopt,
                          const std::optional<std::string>& handoff = std::nullopt);

}  // namespace account::connection::pro
