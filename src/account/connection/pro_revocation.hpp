// account/connection/pro_revocation.hpp
//
// What this computer keeps when the server says its access was revoked: the session identity
// that names the revocation record of one sign-in, the records themselves (`revoked-<id>.json`,
// or `revoked.json` for a session without an identity), and the cleaning that erases the
// account keys of a revoked session from the keyring. The files live in the folder `pro`
// (account/connection/pro_files.hpp); the keyring is account/cipher/keyring.hpp's.
#pragma once
#include <optional>
#include <string>

#include "account/cipher/keyring.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

// The content of session.json when it is an object, else none.
std::optional<base::json::Object> pro_session(const core::config::Config& cfg);

// The lowercase hex SHA-256 of the compact ASCII JSON list [server, token, account_id,
// device_id, saved_at] of `session` (an absent member as null), or none for a value that is no
// object or whose token is empty or false.
std::optional<std::string> session_identity(const base::json::Value& session);

// "revoked-<identity>.json", or "revoked.json" for a session without an identity.
std::string revocation_name(const base::json::Value& session);

// The revocation record of `session` (null: the current session.json): the record under the
// session's own name when it is a non-empty object, else revoked.json when it is an object,
// else none. Never throws for missing or unreadable files.
std::optional<base::json::Object> revocation(const core::config::Config& cfg, const base::json::Value& session);

// Whether `session` has the identity of the current session.json; two values without an
// identity count as the same.
bool same_session(const core::config::Config& cfg, const base::json::Value& session);

// When `session` (null: the current one) has a revocation record, takes the keyring lock
// without waiting and, holding it with `session` still the kept one, erases the account keys
// from an existing keyring file. `keys` null: this device's keyring. Throws platform::OsError
// and the keyring's errors.
void clean_revocation(const core::config::Config& cfg, const base::json::Value& session,
                      account::cipher::Keyring* keys = nullptr);

// Writes the revocation record of `session` (replaced_by: _named(by), at: now) and cleans it.
// Throws platform::OsError.
void revoked(const core::config::Config& cfg, const base::json::Value& by, const base::json::Value& session);

// True when `status` is 403 and `answer` an object whose `error` is "access-revoked"; revoked()
// has then run with its `replaced_by`. False, with nothing done, for every other answer.
bool observe_revocation(const core::config::Config& cfg, const base::json::Value& session, int status,
                        const base::json::Value& answer);

}  // namespace account::connection::pro
