// account/connection/pro_connect.cpp
#include "account/connection/pro_connect.hpp"

#include <algorithm>
#include <optional>

#include "account/connection/pro_answer.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_handoff.hpp"
#include "account/connection/pro_revocation.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_sign_in.hpp"
#include "account/connection/pro_wait.hpp"
#include "account/connection/rules.hpp"
#include "base/text.hpp"

namespace account::connection::pro {

namespace {

using base::json::Object;
using base::json::Value;

// Only a JSON true counts; a missing device, a missing is_writer or a value of another type means
// no.
bool is_writer(const Value& st) {
  const Value* writer = st.find("device") ? st.find("device")->find("is_writer") : nullptr;
  return writer && writer->is_bool() && writer->as_bool();
}

// The session kept on disk while the server still takes it (the writer, or a letter that waits
// for its button), else none; `stale` tells whether an out-of-date letter already asked for the
// sign-in that follows.
std::optional<Object> usable_session(const core::config::Config& cfg, const std::string& server,
                                     const std::optional<Object>& session, bool& stale) {
  const Value* kept_server = session ? session->find("server") : nullptr;
  // A session kept for another server is passed over without any request, and `stale` keeps its
  // value.
  if (!session || session->empty() || !kept_server || !kept_server->is_string() || kept_server->as_string() != server) {
    return std::nullopt;
  }
  try {
    const Value st = server_state(server, *session, cfg);
    const Value* replacement = st.find("device")->find("replacement");
    if (is_writer(st) || (replacement && replacement->is_string() && replacement->as_string() == "letter-sent")) {
      return session;
    }
    // Setting `stale` here uses up the one sign-in that an out-of-date letter may cause, so the
    // loop in connect() does not start a second.
    if (letter_put_out(st)) {
      note(say(cfg, "letter_stale_sign_in"));
      stale = true;
    }
    return std::nullopt;
  } catch (const Failed& e) {
    // Only failures that is_unusable() accepts lead to a new sign-in; the others leave connect()
    // and the kept session is not given up for them.
    if (!is_unusable(e)) throw;
    if (e.word() == "device_revoked") {
      const Value* by = e.extra().find("replaced_by");
      note(revoked_line(cfg, by ? *by : Value()));
    }
    return std::nullopt;
  }
}

}  // namespace

Object connect(const core::config::Config& cfg, const platform::Environment& env,
               const std::vector<std::string>& argv) {
  std::string server;
  // A server given in the arguments wins; the environment and the configuration are asked only
  // without one.
  if (auto given = given_server(cfg, argv)) {
    server = std::move(*given);
  } else {
    server = server_url(env, &cfg);
  }
  const auto given_code = _option(argv, "--code");
  const std::string code = given_code ? std::string(base::text::strip(*given_code)) : std::string();
  const double wait = seconds_setting(env, "TALVONIX_CONNECT_WAIT", CONNECT_WAIT);
  const bool again = std::find(argv.begin(), argv.end(), "--account-key") != argv.end();

  bool stale = false;
  std::optional<Object> session;
  // With --account-key the kept session is not even looked at, so a sign-in always follows.
  if (!again) session = usable_session(cfg, server, pro_session(cfg), stale);
  // With --account-key no code is passed on, even if --code was given. Otherwise sign_in() gets
  // the stripped text, which is empty when --code is absent.
  if (!session) session = sign_in(cfg, env, argv, server, wait, again ? std::nullopt : std::optional(code));

  (void)rules::fetch(cfg, env, rules::EVERY, rules::Force::yes);

  // Read again even for a kept session, since usable_session() returns the session but not the
  // state it saw.
  Value st = server_state(server, *session, cfg);
  std::optional<std::string> word;
  bool replaced = false;
  // At most two rounds: `continue` is reached only while `stale` is false, and it sets it to true.
  // A computer with no letter open skips the loop, and `replaced` stays false.
  while (letter_waits(st) || letter_put_out(st)) {
    if (letter_waits(st)) {
      note(letter_line(cfg, *st.find("device")));
      st = wait_for_letter(cfg, env, server, *session, wait);
    }
    // Tested after the wait and not as its alternative, because the letter can go out of date
    // while it is waited for.
    if (letter_put_out(st) && !stale) {
      note(say(cfg, "letter_stale_sign_in"));
      // The new session must replace the old one before the state is read again, as the later
      // calls use it too.
      session = sign_in(cfg, env, argv, server, wait, std::nullopt);
      st = server_state(server, *session, cfg);
      stale = true;
      continue;
    }
    // Still waiting here means the wait ended without a decision; the answer carries this word and
    // is no failure.
    if (letter_waits(st)) word = "letter_wait_over";
    replaced = is_writer(st);
    break;
  }

  std::optional<std::string> handoff;
  // Only the writer asks for the waiting key; for any other computer `handoff` stays empty, which
  // compares unequal to "taken" below.
  if (is_writer(st)) handoff = take_handoff(cfg, server, *session);
  if (handoff == "taken") note(say(cfg, replaced ? "replaced_key_taken" : "key_taken"));
  return answer(cfg, server, st, word, handoff);
}

}  // namespace account::connection::pro
