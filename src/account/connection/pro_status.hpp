// account/connection/pro_status.hpp
//
// The account commands `pro status` and `disconnect`: the state of this computer's link as the
// server tells it (or why it could not be read, with what was seen last), with the readiness
// report of this installation; and the end of the link, which asks the server to revoke this
// device and forgets the sign-in and the rules pack here, the maps and the chats staying. The
// answer object itself is account/connection/pro_answer.hpp's; the runner that prints the answers is
// account/connection/pro_run.hpp.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/connection/pro_errors.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::connection::pro {

// The readiness report of this installation comes from a unit this program does not carry. Its
// three operations: the line printed while the report is made, the report (`st` the server state
// or null, `failed` the failure of the run or none) and the lines that tell it.
struct ReadyProvider {
  std::function<std::string(std::string_view language)> wait_line;
  std::function<base::json::Value(const core::config::Config& cfg, const platform::Environment& env,
                                  const base::json::Value& st, const Failed* failed)>
      check;
  std::function<std::vector<std::string>(const base::json::Value& report, std::string_view language)> lines;
};

// Installs the readiness provider (none: removed). Without one, status prints no readiness lines
// and its `ready` is null.
// Nothing in either build installs one; only tests do.
void set_ready_provider(std::optional<ReadyProvider> provider);

// The answer of `pro status`, `ready` last: the answer object of a state read from the server, or
// the word and text of why none was (no-server, unsafe-server, login_required, device_revoked,
// login_required, server_error, update_required, else offline), with `last_checked_at` and `last`
// from last_status.json for offline and server_error. Prints the readiness lines, and the
// revoked line for a revoked device, on standard error. Throws no Failed; platform::OsError when
// last_status.json or a revocation record cannot be written.
base::json::Object status(const core::config::Config& cfg, const platform::Environment& env);

// The answer of `disconnect`: {disconnected, server_revoked, note}. Asks the server to revoke this
// device when a session is kept (a refusal or an unreachable server is no failure), then, under
// the keyring's lock and only while the session read is still the kept one, erases the account
// keys of a revoked session and removes session.json; removes rules.json in every case. `argv` is
// not read. Throws platform::OsError when a file cannot be removed.
base::json::Object disconnect(const core::config::Config& cfg, const platform::Environment& env,
                              const std::vector<std::string>& argv);

// checked_at of last_status.json as ISO 8601 in UTC ("2026-12-28T06:00:00.250000+00:00", the
// fraction only when not zero).
std::string utc_iso(double unix_seconds);

}  // namespace account::connection::pro
