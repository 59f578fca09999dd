// account/connection/pro_sign_in.hpp
//
// The ways this computer signs in to the account server: through the person's browser, with a
// device code (entered on another device while this computer polls), or with a one-time
// install code. Each gives the server's token answer as it came; the sign-in step sign_in()
// picks one and keeps what it gave in session.json. Every request goes through
// account/connection/pro_api.hpp.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::connection::pro {

// The OAuth client identifier of this program, sent by every sign-in flow.
inline constexpr std::string_view CLIENT_ID = "talvonix-desktop";
inline constexpr std::string_view INSTALL_GRANT = "urn:talvonix:params:oauth:grant-type:install-code";
inline constexpr std::string_view DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
// The refusals of an install code that have a message of their own ("code_" + the word).
inline constexpr std::array<std::string_view, 6> CODE_REFUSALS = {
    "expired", "used", "replaced", "transfer_required", "has-computer", "account-key-required"};

// Raises Failed("transfer-changed") or Failed("too-many-letters") for those two refusals of the
// token endpoint (its error_description); returns for every other answer.
void refused(const base::json::Value& answer);

// The PKCE S256 challenge of `verifier`: URL-safe Base64 (no padding) of its SHA-256.
std::string code_challenge(std::string_view verifier);

// The browser flow: an authorization-code grant with PKCE and a one-shot callback endpoint on
// 127.0.0.1, whose address pending.json names while it waits (at most `wait_seconds`). Gives
// the token answer. Throws Failed: device_keys_unreadable (before any port is opened),
// login-timeout, login-denied, transfer-changed, too-many-letters, login-failed (with
// `detail`), server_error "bad-answer", and what api() throws; platform::OsError when
// pending.json cannot be written. Every way out leaves no open port and no pending.json.
base::json::Value sign_in_browser(const core::config::Config& cfg, const platform::Environment& env,
                                  std::string_view server, double wait_seconds);

// The device authorization grant: writes the address and code the person enters elsewhere on
// standard error, then polls until the sign-in is done, refused or `wait_seconds` (capped by
// the code's lifetime) have passed; no poll is sent after that. Gives the token answer. Throws
// Failed: device_keys_unreadable (before any request), login-failed (with `detail`),
// server_error "bad-answer", transfer-changed, too-many-letters, login-denied, login-expired
// (with `waited` when time ran out), and what api() throws.
base::json::Value sign_in_device(const core::config::Config& cfg, const platform::Environment& env,
                                 std::string_view server, double wait_seconds);

// The install-code grant: gives the token answer, or none after writing why the server refused
// the code on standard error. Throws Failed: server_error "bad-answer" for an accepted code
// without a usable token answer, and what api() throws.
std::optional<base::json::Value> sign_in_code(const core::config::Config& cfg, const platform::Environment& env,
                                              std::string_view server, std::string_view code);

// The sign-in step: the install-code flow when `code` is not empty, then, when there was no
// code or the server refused it, the device-code flow when `argv` holds "--no-browser" and the
// browser flow otherwise (both waiting at most `wait_seconds`). Keeps the session in
// session.json, an object of `server` (the address it was made for, so its token goes to no
// other), `token`, `account_id`, `device_id` and `saved_at`, and gives it. Under the keyring's
// lock (waiting for it) it first cleans the previous session's revocation, and afterwards
// removes revoked.json and the previous session's revocation record. Throws the flows' Failed
// (then nothing is written) and platform::OsError when session.json cannot be written.
base::json::Object sign_in(const core::config::Config& cfg, const platform::Environment& env,
                           const std::vector<std::string>& argv, std::string_view server, double wait_seconds,
                           const std::optional<std::string>& code);

// Whether the server state `st` says this computer is not the writer and its replace-computer
// letter is sent and waiting (letter_waits) or out of date (letter_put_out).
bool letter_waits(const base::json::Value& st);
bool letter_put_out(const base::json::Value& st);

// Reads the server state until the letter no longer waits or `wait_seconds` have passed (the
// state is read before the time is checked, so a wait of 0 reads it once), sleeping
// TALVONIX_PRO_POLL of `env` seconds (3 when unset) between reads; gives the last state read.
// Throws what server_state() throws.
base::json::Value wait_for_letter(const core::config::Config& cfg, const platform::Environment& env,
                                  std::string_view server, const base::json::Object& session, double wait_seconds);

}  // namespace account::connection::pro
