// account/connection/pro_wait.cpp
#include "account/connection/pro_wait.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace account::connection::pro {

// Turns one environment variable into a number of seconds: an unset variable gives the fallback,
// and a set one must be a whole, finite, non-negative number or BadSetting is thrown, so a
// mistyped wait is reported and not silently replaced.
double seconds_setting(const platform::Environment& env, const std::string& name, double fallback) {
  const auto it = env.find(name);
  if (it == env.end()) return fallback;
  // from_chars skips no leading blanks, so they are cut first; `text` views the string inside
  // `env`, which outlives the parse.
  const std::string_view text = base::text::strip(it->second);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Each test stops a different input: a blank value, "abc" or an overflowing "1e999" by the error
  // code, "5s" because parsing ends at the "s", "inf" and "nan" because from_chars accepts them,
  // and "-1" by its sign. "0" and "1.5" pass.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0) {
    throw BadSetting(name + " is not a number of seconds: " + it->second);
  }
  return seconds;
}

}  // namespace account::connection::pro
