// account/pro_letter.hpp
//
// The replace-computer letter as the account's connect sees it through: the two tests on the
// server's device state and the wait that reads the state again until the letter no longer
// waits; and the reading of the waiting settings (seconds, fractions allowed) from the
// environment. The state itself is account/pro_session.hpp's server_state().
#pragma once
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace account::pro {

inline constexpr double LETTER_POLL = 3;  // seconds between two reads of the state, TALVONIX_PRO_POLL

// A waiting setting that is not a non-negative number of seconds. Not a Failed.
class BadSetting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The variable `name` of `env` as a non-negative decimal number of seconds (surrounding blanks
// allowed), `fallback` when unset. Throws BadSetting.
double seconds_setting(const platform::Environment& env, const std::string& name, double fallback);

// Not the writer, and the letter was sent and waits for its button.
bool letter_waits(const base::json::Value& st);
// Not the writer, and the letter is out of date.
bool letter_put_out(const base::json::Value& st);

// Reads the server state until the letter no longer waits or `wait_seconds` have passed (the
// state is read before the time is looked at, so a wait of 0 reads it once), sleeping
// TALVONIX_PRO_POLL seconds (read before every sleep) between two reads. Gives the last state.
// Throws the Failed of server_state() and BadSetting.
base::json::Value wait_for_letter(const core::config::Config& cfg, const platform::Environment& env,
                                  const std::string& server, const base::json::Object& session, double wait_seconds);

}  // namespace account::pro
