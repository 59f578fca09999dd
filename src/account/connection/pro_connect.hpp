// account/connection/pro_connect.hpp
//
// The account command `connect`: settles the server address, keeps the sign-in on disk while the
// server still knows this device or else signs in, refreshes the rules pack, sees a
// replace-computer letter through (with at most one fresh sign-in when it went out of date), takes
// the account key that waits for the writer computer, and answers with the answer object that
// also becomes last_status.json. The sign-in is account/connection/pro_sign_in.hpp's, the letter
// account/connection/pro_sign_in.hpp's, the answer account/connection/pro_answer.hpp's.
#pragma once
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::connection::pro {

inline constexpr double CONNECT_WAIT = 900;  // seconds, TALVONIX_CONNECT_WAIT

// `argv`: the words after `connect` (--server, --code, --no-browser, --account-key). Throws
// Failed: no-server, unsafe-server, the sign-in's words, the words of a state read after the
// sign-in or during the letter wait, the handoff's; BadSetting for a wait that is no number of
// seconds; platform::OsError when a file of the folder `pro` cannot be written.
base::json::Object connect(const core::config::Config& cfg, const platform::Environment& env,
                           const std::vector<std::string>& argv);

}  // namespace account::connection::pro
