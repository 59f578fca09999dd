// account/connection/pro_status.cpp
#include "account/connection/pro_status.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "account/connection/pro_answer.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/rules.hpp"
#include "base/url_quote.hpp"
#include "core/config/config.hpp"

namespace account::connection::pro {

namespace {

using base::json::Value;

// A static inside a function is built on first use, and the language makes that thread-safe, so a
// provider may be installed even before main() runs.
std::mutex& provider_lock() {
  static std::mutex lock;
  return lock;
}

// Hands out a bare reference: every caller must hold provider_lock() for as long as it uses the
// result.
std::optional<ReadyProvider>& provider() {
  static std::optional<ReadyProvider> installed;
  return installed;
}

// Gives a copy, so the lock is released before a hook of the provider runs; a slow hook blocks
// nobody, and one that calls set_ready_provider() does not deadlock.
std::optional<ReadyProvider> ready_provider() {
  const std::lock_guard hold(provider_lock());
  return provider();
}

// The words of a failed state read that keep their name in the answer; every other is "offline".
bool is_kept_word(std::string_view word) {
  return word == "login_required" || word == "server_error" || word == "unsafe-server" || word == "update_required";
}

using base::json::Object;

// One status run on its way to finish(). status() leaves either st filled or failed set, and the
// provider's check receives both.
struct Run {
  Object out;
  Value st;                      // the server state, or null
  std::optional<Failed> failed;  // why no state was read
};

// The common end of every path through status(). The order matters: the wait line is written
// before the check it announces, and a kept revocation record is applied before the provider's
// lines are chosen.
Object finish(const core::config::Config& cfg, const platform::Environment& env, const Value& session, Run run) {
  const auto ready = ready_provider();
  const std::string language = core::config::language_of(cfg);
  // Reads the answer anew at each call, because the revocation block below can turn the connection
  // into device_revoked between the two uses.
  const auto is_revoked = [&run] {
    const Value* connection = run.out.find("connection");
    return connection && connection->is_string() && connection->as_string() == "device_revoked";
  };
  if (!is_revoked() && ready && ready->wait_line) note(ready->wait_line(language));
  // "ready" is set on every path, to null without a provider or check. The failure is passed as a
  // pointer into run, so it lives only as long as this call's run.
  run.out.set("ready",
              ready && ready->check ? ready->check(cfg, env, run.st, run.failed ? &*run.failed : nullptr) : Value());
  // Skipped when no state was read: failed_state() has then already written the line for a revoked
  // device, and it must not appear twice.
  if (!run.st.is_null()) {
    // The server may not know yet what this computer saw: a kept revocation record wins.
    if (const auto record = revocation(cfg, session)) {
      const Value* by = record->find("replaced_by");
      const std::string line = revoked_line(cfg, by ? *by : Value());
      run.out.set("connection", Value("device_revoked"));
      run.out.set("message", Value(line));
      Object device;
      device.set("is_writer", Value(false));
      run.out.set("device", Value(std::move(device)));
      // The actions belonged to the server's answer, which the record has just overruled.
      run.out.erase("actions");
      note(line);
    }
  }
  if (!is_revoked() && ready && ready->lines) {
    for (const auto& line : ready->lines(run.out.find("ready") ? *run.out.find("ready") : Value(), language)) {
      note(line);
    }
  }
  // A member of a parameter is not moved implicitly; without std::move the whole object would be
  // copied.
  return std::move(run.out);
}

// Turns a failed state read into the answer's members. A revoked device returns early, without the
// last seen state; any word outside is_kept_word() is reported as "offline".
Run failed_state(const core::config::Config& cfg, const Failed& e) {
  Run run;
  run.failed = e;
  if (e.word() == "device_revoked") {
    const Value* by = e.extra().find("replaced_by");
    const std::string line = revoked_line(cfg, by ? *by : Value());
    note(line);
    run.out.set("connection", Value("device_revoked"));
    run.out.set("message", Value(line));
    return run;
  }
  const std::string word = is_kept_word(e.word()) ? e.word() : "offline";
  run.out.set("connection", Value(word));
  // These two words take their text from the whole failure; the others need only the word, after
  // its reduction to "offline".
  run.out.set("message", Value(word == "server_error" || word == "update_required" ? message(cfg, e) : say(cfg, word)));
  if (word == "update_required") {
    const Value* update = e.extra().find("update");
    run.out.set("update", update ? *update : Value());
  }
  if (word == "server_error") {
    const Value* status = e.extra().find("status");
    run.out.set("status", status ? *status : Value());
    // Unlike status, which becomes null when absent, problem is left out altogether.
    if (const Value* problem = e.extra().find("problem")) run.out.set("problem", *problem);
  }
  if (word == "offline" || word == "server_error") {
    const auto last = _read(cfg, "last_status.json");
    // Only a kept answer with both members says when and what was seen.
    if (last && last->is_object() && !last->as_object().empty()) {
      const Value* checked_at = last->find("checked_at");
      const Value* answer = last->find("answer");
      if (checked_at && checked_at->is_number() && answer && answer->is_object()) {
        run.out.set("last_checked_at", Value(utc_iso(checked_at->as_number())));
        Object seen;
        const Value* connection = answer->find("connection");
        seen.set("connection", connection ? *connection : Value());
        run.out.set("last", Value(std::move(seen)));
      }
    }
  }
  return run;
}

std::string text_of(const Value* value) {
  if (value == nullptr) return "None";
  return value->is_string() ? value->as_string() : base::json::dump(*value);
}

}  // namespace

void set_ready_provider(std::optional<ReadyProvider> installed) {
  const std::lock_guard hold(provider_lock());
  provider() = std::move(installed);
}

std::string utc_iso(double unix_seconds) {
  // Python's datetime.fromtimestamp: the fraction rounded half to even to whole microseconds.
  double whole = std::floor(unix_seconds);
  // nearbyint follows the current rounding mode, which is half to even by default.
  auto micro = static_cast<std::int64_t>(std::nearbyint((unix_seconds - whole) * 1e6));
  // Rounding can reach a full second: 1.9999999 gives 1000000 microseconds, which becomes second 2
  // with no fraction.
  if (micro >= 1'000'000) {
    whole += 1;
    micro -= 1'000'000;
  }
  const auto seconds = static_cast<std::int64_t>(whole);
  // floor rounds toward the past, so times before 1970 work: second -1 falls on day -1, leaving
  // 86399 seconds in the day, 23:59:59.
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day date(days);
  const std::int64_t in_day = seconds - std::chrono::sys_seconds(days).time_since_epoch().count();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  std::string out = text;
  // A whole second has no fraction: 0 gives 1970-01-01T00:00:00+00:00, while 1.5 gives
  // 1970-01-01T00:00:01.500000+00:00.
  if (micro != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micro));
    out += text;
  }
  return out + "+00:00";
}

// session.json as a value: the object, or null.
Value kept_session(const core::config::Config& cfg) {
  auto session = pro_session(cfg);
  return session ? Value(std::move(*session)) : Value();
}

Object status(const core::config::Config& cfg, const platform::Environment& env) {
  const Value session = kept_session(cfg);
  std::string server;
  try {
    server = server_url(env, &cfg);
  } catch (const Failed& e) {
    Run run;
    run.failed = e;
    // A missing server address shows as login_required in the connection, while the message still
    // explains no-server itself.
    run.out.set("connection", Value(e.word() == "no-server" ? std::string("login_required") : e.word()));
    run.out.set("message", Value(say(cfg, e.word())));
    return finish(cfg, env, session, std::move(run));
  }
  const Value* kept_server = session.is_object() ? session.find("server") : nullptr;
  // The kept token goes only to the server it was made for. The addresses are compared as exact
  // text, and a session without one counts as not signed in. Passing this check also guarantees
  // that session is an object below.
  if (!kept_server || !kept_server->is_string() || kept_server->as_string() != server) {
    Run run;
    run.failed = Failed("login_required");
    run.out.set("connection", Value("login_required"));
    run.out.set("message", Value(say(cfg, "login_required")));
    return finish(cfg, env, session, std::move(run));
  }
  Value st;
  try {
    st = server_state(server, session.as_object(), cfg);
  } catch (const Failed& e) {
    return finish(cfg, env, session, failed_state(cfg, e));
  }
  Run run;
  // The answer must be built before st is moved into run.
  run.out = answer(cfg, server, st);
  run.st = std::move(st);
  return finish(cfg, env, session, std::move(run));
}

// Asks the server to revoke this device, then forgets the sign-in locally whatever the server
// said.
Object disconnect(const core::config::Config& cfg, const platform::Environment& env,
                  const std::vector<std::string>& argv) {
  (void)env;
  (void)argv;
  const Value session = kept_session(cfg);
  bool is_revoked = false;
  if (session.is_object()) {
    const Value* kept_server = session.find("server");
    // The id goes into the path: encoded, it can add no segment and start no query.
    const std::string path = "/v1/devices/" + base::quote_segment(text_of(session.find("device_id"))) + "/revoke";
    try {
      // The request runs before the keyring's lock is taken, so a slow server does not hold up
      // others waiting for it.
      const auto reply = session_api(cfg, text_of(kept_server), session.as_object(), "POST", path, Object());
      is_revoked = reply.status == 200;
    } catch (const Failed&) {
      // unreachable, refused or already revoked: this computer forgets the sign-in all the same
    }
  }
  {
    const auto keys = _device_keys(cfg);
    const auto held = keys->trust();
    // A new sign-in may have replaced session.json during the request; checking under the lock
    // that sign_in() also takes keeps that newer session from being deleted.
    if (same_session(cfg, session)) {
      clean_revocation(cfg, session, keys.get());
      _drop(cfg, "session.json");
    }
  }
  _drop(cfg, rules::PACK);
  Object out;
  out.set("disconnected", Value(true));
  out.set("server_revoked", Value(is_revoked));
  // Without a session there was nothing to revoke, so server_revoked is false but the advice to
  // use the page is not given.
  out.set("note", Value(!is_revoked && session.is_object()
                            ? "the server was not reached: disconnect this computer on the page /pro/manage too"
                            : "the maps and the chats stay on this computer; the server takes no change from this "
                              "computer"));
  return out;
}

}  // namespace account::connection::pro
