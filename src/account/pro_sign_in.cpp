// account/pro_sign_in.cpp
#include "account/pro_sign_in.hpp"

#include "account/pro_api.hpp"
#include "account/pro_device.hpp"
#include "account/pro_errors.hpp"
#include "platform/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace account::pro {

namespace {

// Gives nullptr for an answer that is no object too, so callers need not check the shape first.
const base::json::Value* member(const base::json::Value& answer, std::string_view name) {
  return answer.is_object() ? answer.as_object().find(name) : nullptr;
}

// A member of another type counts as absent, so a number where a text belongs is handled like a
// missing one.
std::optional<std::string> text_member(const base::json::Value& answer, std::string_view name) {
  const auto* value = member(answer, name);
  if (value && value->is_string()) return value->as_string();
  return std::nullopt;
}

// A JSON integer above 0 (never a boolean, never 5.0), as seconds.
std::optional<double> whole_seconds(const base::json::Value* value) {
  if (!value || !value->is_int()) return std::nullopt;
  const double seconds = value->as_number();
  if (!(seconds > 0)) return std::nullopt;
  return seconds;
}

base::json::Object form(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  base::json::Object out;
  for (const auto& [name, value] : fields) out.set(std::string(name), base::json::Value(value));
  return out;
}

// Fills placeholders by position, not by the letter after `%`: first the address, then the code,
// then the minutes. Each must be exactly two characters long, as `from` skips two. The search runs
// over `text` alone, so a `%20` inside the address is copied unchanged.
std::string replaced_printf(std::string_view text, const std::string& uri, const std::string& code, long minutes) {
  std::string out;
  std::size_t from = 0;
  int place = 0;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', from)) {
    out += text.substr(from, at - from);
    out += place == 0 ? uri : place == 1 ? code : std::to_string(minutes);
    ++place;
    from = at + 2;
  }
  out += text.substr(from);
  return out;
}

}  // namespace

// Throws only for the descriptions that have a message of their own; for all others, or none, it
// returns and the caller goes on to judge the `error` word.
void refused(const base::json::Value& answer) {
  const auto description = text_member(answer, "error_description");
  if (description == "transfer_conflict" || description == "transfer_required") throw Failed("transfer-changed");
  if (description == "too-many-letters") throw Failed("too-many-letters");
}

// Asks for a device code, shows the person where to enter it, then polls the token endpoint until
// a token, a refusal or the deadline. Gives the whole token answer; every other outcome leaves as
// an exception.
base::json::Value sign_in_device(const core::config::Config& cfg, const platform::Environment& env,
                                 std::string_view server, double wait_seconds) {
  (void)env;
  const std::string name = device_name();
  const auto authorization =
      api(server, "POST", "/oauth/device_authorization",
          form({{"client_id", std::string(CLIENT_ID)}, {"device_name", name}, {"box_key", box_key(cfg)}}),
          std::nullopt, BodyForm::form);
  if (authorization.status != 200) {
    base::json::Object extra;
    // The server's own error value, whatever its JSON type, travels along as `detail`.
    if (const auto* error = member(authorization.answer, "error")) extra.set("detail", *error);
    throw Failed("login-failed", std::move(extra));
  }
  const auto& a = authorization.answer;
  const auto uri = text_member(a, "verification_uri");
  const auto user_code = text_member(a, "user_code");
  const auto device_code = text_member(a, "device_code");
  const auto expires_in = whole_seconds(member(a, "expires_in"));
  const auto first_interval = whole_seconds(member(a, "interval"));
  // Checked before anything is shown, so the person is never sent to an address with a code that
  // could not be polled for.
  if (!uri || uri->empty() || !user_code || user_code->empty() || !device_code || device_code->empty() ||
      !expires_in || !first_interval) {
    throw bad_answer();
  }
  // Rounded down, so the time shown is not longer than the code lives: 899 seconds gives 14
  // minutes.
  const long minutes = static_cast<long>(*expires_in / 60);
  note(replaced_printf(cfg.language == "ru" ? "На другом устройстве откройте %s и введите код %s (действует %d мин)."
                                            : "On another device open %s and enter the code %s (valid for %d min).",
                       *uri, *user_code, minutes));
  double interval = *first_interval;
  // The shorter limit wins: a wait of 600 with a code valid for 900 seconds polls for 600. With a
  // wait of 0 or less the loop never runs and the sign-in ends as expired.
  const double allowed = std::min(wait_seconds, *expires_in);
  const double deadline = platform::wall_seconds() + allowed;
  const auto poll_form =
      form({{"grant_type", std::string(DEVICE_GRANT)}, {"device_code", *device_code}, {"client_id", std::string(CLIENT_ID)}});
  for (double now = platform::wall_seconds(); now < deadline; now = platform::wall_seconds()) {
    // Never sleep past the time the person gave, and never poll after it: a server's interval
    // of a year must not hold the command for a year.
    const double pause = std::min(interval, deadline - now);
    // Rounded up, so that a remainder below one millisecond still sleeps instead of polling again
    // at once.
    platform::sleep_ms(static_cast<std::int64_t>(std::ceil(pause * 1000)));
    if (platform::wall_seconds() >= deadline) break;
    const auto poll = api(server, "POST", "/oauth/token", poll_form, std::nullopt, BodyForm::form);
    if (poll.status == 200) {
      if (token_ok(poll.answer)) return poll.answer;
      throw bad_answer();
    }
    // Must come before the `error` word is judged, or these refusals would end below as the
    // general "login-expired".
    refused(poll.answer);
    const auto error = text_member(poll.answer, "error");
    if (error == "slow_down") {
      const auto given = whole_seconds(member(poll.answer, "interval"));
      // Without a usable interval from the server the pause grows by 5 seconds each time, say 5,
      // 10, 15; a given one replaces it, even if shorter. The new value holds for all later polls.
      interval = given ? *given : interval + 5;
      continue;
    }
    if (error == "authorization_pending") continue;
    // Any other error word, or none at all, ends the sign-in as expired.
    throw Failed(error == "access_denied" ? "login-denied" : "login-expired");
  }
  base::json::Object extra;
  // The time allowed, not the time measured, in whole seconds: 2.9 gives 2, and a negative wait
  // gives 0.
  extra.set("waited", base::json::Value(static_cast<std::int64_t>(std::floor(std::max(allowed, 0.0)))));
  throw Failed("login-expired", std::move(extra));
}

// One request without polling. An empty result means the server refused the code and the person
// has already been told why; a 200 answer without a proper token throws instead.
std::optional<base::json::Value> sign_in_code(const core::config::Config& cfg, const platform::Environment& env,
                                              std::string_view server, std::string_view code) {
  (void)env;
  const auto reply = api(server, "POST", "/oauth/token",
                         form({{"grant_type", std::string(INSTALL_GRANT)},
                               {"code", std::string(code)},
                               {"client_id", std::string(CLIENT_ID)},
                               {"device_name", device_name()}}),
                         std::nullopt, BodyForm::form);
  if (reply.status == 200) {
    if (token_ok(reply.answer)) return reply.answer;
    throw bad_answer();
  }
  std::string key = "code_refused";
  // Only a word listed in CODE_REFUSALS becomes part of the key, so an unfamiliar description from
  // the server falls back to the general "code_refused" text.
  if (const auto description = text_member(reply.answer, "error_description");
      description && std::find(CODE_REFUSALS.begin(), CODE_REFUSALS.end(), *description) != CODE_REFUSALS.end()) {
    key = "code_" + *description;
  }
  note(say(cfg, key));
  return std::nullopt;
}

}  // namespace account::pro
