// account/connection/pro_session.cpp
#include "account/connection/pro_session.hpp"

#include <algorithm>

#include "account/connection/pro_revocation.hpp"
#include "account/connection/update_line.hpp"
#include "base/terminal_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace account::connection::pro {

namespace {

// An answer that is no object and an object without the member both give nullptr, so callers need
// one test only.
const base::json::Value* member(const base::json::Value& answer, std::string_view name) {
  return answer.is_object() ? answer.as_object().find(name) : nullptr;
}

std::optional<std::string> error_word(const base::json::Value& answer) {
  const auto* error = member(answer, "error");
  if (error && error->is_string()) return error->as_string();
  return std::nullopt;
}

// A missing text is written as null, so the extra is present either way.
base::json::Value or_null(const std::optional<std::string>& text) {
  return text ? base::json::Value(*text) : base::json::Value();
}

}  // namespace

// Only the word decides. take_handoff uses this to choose between throwing on and carrying on.
bool is_unusable(const Failed& e) { return std::find(UNUSABLE.begin(), UNUSABLE.end(), e.word()) != UNUSABLE.end(); }

ApiAnswer session_api(const core::config::Config& cfg, std::string_view server, const base::json::Object& session,
                      std::string_view method, std::string_view path, const std::optional<base::json::Object>& body) {
  // A sign-in kept for another address would hand its bearer token to a stranger; and one
  // without a token cannot sign any call. Either way this computer has to sign in again.
  const auto* kept_server = session.find("server");
  const auto* token = session.find("token");
  if (!kept_server || !kept_server->is_string() || kept_server->as_string() != server || !_text(token)) {
    throw Failed("login_required");
  }
  auto reply = api(server, method, path, body, token->as_string(), BodyForm::json);
  // The caller's own session is passed, not the one now on disk, so the record is named after the
  // sign-in that made this call. Callers never see the "access-revoked" reply itself, as it always
  // ends in the throw below.
  if (observe_revocation(cfg, base::json::Value(session), reply.status, reply.answer)) {
    const auto* by = member(reply.answer, "replaced_by");
    base::json::Object extra;
    extra.set("replaced_by", or_null(by ? _named(*by) : std::nullopt));
    throw Failed("device_revoked", std::move(extra));
  }
  return reply;
}

base::json::Value server_state(std::string_view server, const base::json::Object& session,
                               const core::config::Config& cfg) {
  auto reply = session_api(cfg, server, session, "GET", "/v1/pro/status");
  // The error word is looked at before the status, so a request for an update is reported as such
  // whatever status carries it, a 401 included.
  if (const auto word = error_word(reply.answer);
      word && std::find(update::WORDS.begin(), update::WORDS.end(), *word) != update::WORDS.end()) {
    base::json::Object extra;
    extra.set("update", or_null(update::command(server, update::THIS_SYSTEM)));
    throw Failed("update_required", std::move(extra));
  }
  if (reply.status == 401) throw Failed("login_required");
  if (reply.status != 200) {
    base::json::Object extra;
    extra.set("status", base::json::Value(reply.status));
    throw Failed("server_error", std::move(extra));
  }
  // A 200 alone is not enough: the content has to pass too before a caller may read its members.
  if (!state_ok(reply.answer)) throw bad_answer();
  return std::move(reply.answer);
}

std::string revoked_line(const core::config::Config& cfg, const base::json::Value& by) {
  const auto name = _named(by);
  if (!name) return say(cfg, "device_revoked");
  const std::string text = say(cfg, "replaced");
  // The text must hold "%s" in every language. For "by %s." and the name "Desk", `at` is 3 and the
  // rest starts at 5, which gives "by Desk.".
  const auto at = text.find("%s");
  return text.substr(0, at) + *name + text.substr(at + 2);
}

std::optional<std::string> _named(const base::json::Value& name) {
  if (!name.is_string()) return std::nullopt;
  // The cut is made on code points, not bytes, so it cannot split a character: 60 Cyrillic letters
  // are 120 bytes and all stay. Malformed bytes are replaced instead of raising an error.
  std::u32string kept =
      base::text::decode_code_points(base::printable_only(name.as_string()), base::text::Errors::replace);
  if (kept.size() > 60) kept.resize(60);
  const std::string cut = base::text::encode_utf8(kept);
  // Stripping follows the cut, because cutting can leave a space at the end. The view points into
  // `cut`, so a copy is returned.
  const std::string_view stripped = base::text::strip(cut);
  if (stripped.empty()) return std::nullopt;
  return std::string(stripped);
}

}  // namespace account::connection::pro
