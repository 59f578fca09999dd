// account/pro_letter.cpp
#include "account/pro_letter.hpp"

#include <charconv>
#include <cmath>

#include "account/pro_session.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"

namespace account::pro {

namespace {

using base::json::Value;

// A missing device, a missing member or a value that is no boolean all count as not being the
// writer.
bool is_writer(const Value& st) {
  const Value* device = st.find("device");
  const Value* writer = device ? device->find("is_writer") : nullptr;
  return writer && writer->is_bool() && writer->as_bool();
}

bool replacement_is(const Value& st, std::string_view word) {
  const Value* device = st.find("device");
  const Value* replacement = device ? device->find("replacement") : nullptr;
  return replacement && replacement->is_string() && replacement->as_string() == word;
}

// Monotonic time keeps the deadline in wait_for_letter() unaffected by changes to the wall clock.
double monotonic_seconds() { return static_cast<double>(platform::monotonic_ns()) / 1e9; }

}  // namespace

double seconds_setting(const platform::Environment& env, const std::string& name, double fallback) {
  const auto it = env.find(name);
  if (it == env.end()) return fallback;
  const std::string_view text = base::text::strip(it->second);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use, so "3s" is caught by the end check. It
  // also reads "inf" and "nan", which only the isfinite test refuses.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0) {
    throw BadSetting(name + " is not a number of seconds: " + it->second);
  }
  return seconds;
}

bool letter_waits(const Value& st) { return !is_writer(st) && replacement_is(st, "letter-sent"); }

bool letter_put_out(const Value& st) { return !is_writer(st) && replacement_is(st, "letter-stale"); }

Value wait_for_letter(const core::config::Config& cfg, const platform::Environment& env, const std::string& server,
                      const base::json::Object& session, double wait_seconds) {
  const double deadline = monotonic_seconds() + wait_seconds;
  for (;;) {
    Value st = server_state(server, session, cfg);
    if (!letter_waits(st) || monotonic_seconds() >= deadline) return st;
    // Read only when a sleep is due, so a bad setting throws nothing if the first state already
    // ends the wait. The sleep is not cut to the deadline: with a wait of 10 and a poll of 3,
    // reads come at about 0, 3, 6, 9 and 12 seconds.
    const double poll = seconds_setting(env, "TALVONIX_PRO_POLL", LETTER_POLL);
    platform::sleep_ms(static_cast<std::int64_t>(std::llround(poll * 1000)));
  }
}

}  // namespace account::pro
