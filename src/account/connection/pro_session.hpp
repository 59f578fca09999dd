// account/connection/pro_session.hpp
//
// The calls made for the kept sign-in (session.json) and the account state of this computer as
// the server sees it; the line that tells a person that this computer was disconnected or
// replaced, and the cleaning of a computer name that comes from the server. The framing of
// each request is account/connection/pro_api.hpp's.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "account/connection/pro_api.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

// The words after which the kept sign-in can no longer be used.
inline constexpr std::array<std::string_view, 2> UNUSABLE = {"login_required", "device_revoked"};

bool is_unusable(const Failed& e);

// Sends one request with the session's token (a body as JSON) and gives the status and answer
// whatever the status. Throws Failed: login_required, nothing sent, for a kept sign-in made for
// another server or holding no token (the token goes only to the server it was issued for);
// device_revoked (with `replaced_by`) for a 403 "access-revoked", after keeping the revocation
// record of `session` and cleaning it (account/connection/pro_revocation.hpp); and what api() throws.
ApiAnswer session_api(const core::config::Config& cfg, std::string_view server, const base::json::Object& session,
                      std::string_view method, std::string_view path,
                      const std::optional<base::json::Object>& body = std::nullopt);

// The status answer of GET /v1/pro/status, only once it passed state_ok(). Throws Failed:
// update_required (its `update` the install command of this system, null on Linux),
// login_required (401), server_error with `status` (any other status but 200) or with problem
// "bad-answer", and what session_api() throws.
base::json::Value server_state(std::string_view server, const base::json::Object& session,
                               const core::config::Config& cfg);

// The line for device_revoked: the `replaced` text with the cleaned name `by`, or the
// device_revoked text when no usable name is given.
std::string revoked_line(const core::config::Config& cfg, const base::json::Value& by = base::json::Value());

// A computer name from the server, cleaned for showing: printable characters only (a space
// counts as one), cut to 60 characters, stripped; none when nothing is left or it is no text.
std::optional<std::string> _named(const base::json::Value& name);

}  // namespace account::connection::pro
