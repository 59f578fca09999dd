// account/connection/pro_handoff.hpp
//
// Taking the account key that the server holds for this computer, sealed to its box key, once
// this computer is the account's writer: fetched, opened, checked against the public key the
// server names, kept in the device file and confirmed. The opening itself is the keyring's
// (account/cipher/keyring.hpp).
#pragma once
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

// Gives "taken", "none" (no handoff waits), the server's refusal word, "handoff-refused",
// "bad-handoff", or the word of a failed fetch outside UNUSABLE. Throws Failed: login_required
// and device_revoked from the fetch or the confirmation, device_keys_unreadable, and the
// keyring's errors while keeping (then nothing is confirmed).
std::string take_handoff(const core::config::Config& cfg, std::string_view server, const base::json::Object& session);

}  // namespace account::connection::pro
