// account/connection/pro_wait.hpp
//
// The waiting settings of the account commands (how long to wait for the person, how often to
// ask the server again), read from the environment as seconds with fractions allowed. The
// waits themselves belong to their commands.
#pragma once
#include <stdexcept>
#include <string>

#include "platform/environment.hpp"

namespace account::connection::pro {

// A waiting setting that is not a non-negative number of seconds. Not a Failed.
class BadSetting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The variable `name` of `env` as a non-negative decimal number of seconds (surrounding blanks
// allowed), `fallback` when unset. Throws BadSetting.
double seconds_setting(const platform::Environment& env, const std::string& name, double fallback);

}  // namespace account::connection::pro
