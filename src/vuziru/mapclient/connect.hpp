// vuziru/mapclient/connect.hpp
//
// The launcher's connect: links this computer to the person's account and gives the connected
// map client its profile. It reuses a kept session of the same server or signs in (install
// code, device code or browser), sees a replace-computer letter through, enrols this device's
// public keys, writes the profile and, unless the profile names a project already or --no-init
// is given, makes the first project by running the map command init. The sign-in itself is
// account/connection/pro_sign_in.hpp's; the map commands are vuziru/mapclient/map_commands.hpp's;
// the lines told about the letter, in both languages, vuziru/mapclient/connect_texts.hpp's.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace vuziru::mapclient::connect {

// Prints the line `key` of vuziru/mapclient/connect_texts.hpp in the language of
// core::config::spoken() on standard error at once; "letter" gets `name` in that language's
// quotes (its "named"), or nothing, in its place.
void tell(std::string_view key, const std::optional<std::string>& name = std::nullopt);

// The kept session of `server` in the account folder of `cfg` with its server state, when the
// server still takes it and this device writes or waits for its letter; else none. Throws the
// server state's Failed other than login_required and device_revoked.
std::optional<std::pair<base::json::Object, base::json::Value>> kept(const core::config::Config& cfg,
                                                                     const std::string& server);

// The server address of the self-update settings, else the address built into this program.
std::string known_server();

// Runs connect with the words after the command word and gives 0 once connected (or its help
// printed). Throws base::UsageError for words it cannot take, and base::FinishedError holding
// the line to tell with 2 for the letter's ends and with 1 for a failed account operation.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::mapclient::connect
