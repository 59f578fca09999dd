// account/connection/pro_handoff.cpp
#include "account/connection/pro_handoff.hpp"

#include "account/cipher/account_key.hpp"
#include "account/cipher/cipher.hpp"
#include "account/connection/pro_device.hpp"
#include "account/connection/pro_session.hpp"

namespace account::connection::pro {

namespace {

namespace cipher = account::cipher;

// A null pointer stands for an absent member. 1 is accepted; 0, -1 and the text "1" are not.
bool is_version(const base::json::Value* value) {
  if (!value || !value->is_int()) return false;
  try {
    return value->as_int64() > 0;
  } catch (const base::json::TypeError&) {
    return false;  // beyond 64 bits: no version the keyring can keep
  }
}

}  // namespace

std::string take_handoff(const core::config::Config& cfg, std::string_view server, const base::json::Object& session) {
  ApiAnswer reply;
  try {
    reply = session_api(cfg, server, session, "GET", "/v1/account/handoff");
  } catch (const Failed& e) {
    // An unusable sign-in has to reach the caller as an exception. Any other failed fetch becomes
    // an ordinary result word.
    if (is_unusable(e)) throw;
    return e.word();
  }
  if (reply.status == 404) return "none";
  if (reply.status != 200) {
    const auto* error = reply.answer.is_object() ? reply.answer.as_object().find("error") : nullptr;
    return _text(error) ? error->as_string() : std::string("handoff-refused");
  }
  if (!reply.answer.is_object()) return "bad-handoff";
  const auto& answer = reply.answer.as_object();
  const auto* version = answer.find("version");
  const auto* public_key = answer.find("public_key");
  const auto* sealed_b64 = answer.find("sealed_b64");
  // The three members are dereferenced without a further test below, so all of them are checked
  // here.
  if (!is_version(version) || !_text(public_key) || !_text(sealed_b64)) return "bad-handoff";

  auto [keys, public_keys] = checked_device_keys(cfg);
  (void)public_keys;
  const auto* account_member = session.find("account_id");
  // A session without an account id passes null on to the keyring.
  const base::json::Value account = account_member ? *account_member : base::json::Value();
  std::string key;
  try {
    const auto packet = cipher::_unb64(*sealed_b64, "a handoff in Base64");
    key = keys->open_handoff(*packet, account, *version);
    // The public half computed from the opened key must equal the one the server named. A key that
    // opens but does not match is not kept.
    if (cipher::account_public(key) != public_key->as_string()) return "bad-handoff";
  } catch (const cipher::Unreadable&) {
    return "bad-handoff";
  } catch (const std::invalid_argument&) {
    return "bad-handoff";
  } catch (const base::ValueError&) {
    return "bad-handoff";
  }
  {
    // The hold covers looking, forgetting and remembering as one step. The block ends before the
    // confirmation, so the keyring is not held during a network call.
    const auto hold = keys->trust();
    const auto held = keys->account_key();
    // Keys of another account are dropped first: with "a1" held and "a2" signed in they go, with
    // "a1" signed in they stay. An account id that is no text counts as different.
    if (held && !(account.is_string() && held->account == account.as_string())) keys->forget_account_keys();
    // Keeping comes before confirming. If this throws, the server is never told that the key was
    // taken.
    keys->remember_account_key(account, *version, key);
  }
  base::json::Object body;
  body.set("version", *version);
  try {
    (void)session_api(cfg, server, session, "POST", "/v1/account/handoff/taken", body);
  } catch (const Failed& e) {
    // The key is kept either way; a lost confirmation only means the server offers it again.
    if (is_unusable(e)) throw;
  }
  return "taken";
}

}  // namespace account::connection::pro
