// account/connection/pro_revocation.cpp
#include "account/connection/pro_revocation.hpp"

#include "account/connection/pro_device.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/pro_session.hpp"
#include "base/digest.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace account::connection::pro {

namespace {

// An absent member becomes null, so the identity list keeps its five positions.
base::json::Value member_or_null(const base::json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  return value ? *value : base::json::Value();
}

// A given session wins over the kept one. The result is null only when none was given and
// session.json holds no object.
base::json::Value current_or(const core::config::Config& cfg, const base::json::Value& session) {
  if (!session.is_null()) return session;
  if (auto kept = pro_session(cfg)) return base::json::Value(std::move(*kept));
  return base::json::Value();
}

}  // namespace

std::optional<base::json::Object> pro_session(const core::config::Config& cfg) {
  auto value = _read(cfg, "session.json");
  if (!value || !value->is_object()) return std::nullopt;
  return value->as_object();
}

std::optional<std::string> session_identity(const base::json::Value& session) {
  if (!session.is_object()) return std::nullopt;
  const auto& object = session.as_object();
  const auto* token = object.find("token");
  if (!token || !base::json::truthy(*token)) return std::nullopt;
  base::json::Array fields;
  // These names and their order feed the hash. Changing either renames every record, and those
  // already on disk would no longer be found under their session's own name. Two sign-ins that
  // differ only in saved_at get different identities.
  for (const char* name : {"server", "token", "account_id", "device_id", "saved_at"}) {
    fields.push_back(member_or_null(object, name));
  }
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(base::json::Value(fields)));
}

std::string revocation_name(const base::json::Value& session) {
  const auto identity = session_identity(session);
  return identity ? "revoked-" + *identity + ".json" : std::string("revoked.json");
}

std::optional<base::json::Object> revocation(const core::config::Config& cfg, const base::json::Value& session) {
  const base::json::Value chosen = current_or(cfg, session);
  // An empty object under the session's own name does not count and falls through to revoked.json,
  // where an empty object does count. That plain file therefore answers for sessions with an
  // identity too.
  if (const auto own = _read(cfg, revocation_name(chosen)); own && own->is_object() && !own->as_object().empty()) {
    return own->as_object();
  }
  if (const auto plain = _read(cfg, "revoked.json"); plain && plain->is_object()) return plain->as_object();
  return std::nullopt;
}

bool same_session(const core::config::Config& cfg, const base::json::Value& session) {
  const auto kept = pro_session(cfg);
  // Two empty optionals compare equal, and an empty one never equals a hash.
  return session_identity(session) == session_identity(kept ? base::json::Value(*kept) : base::json::Value());
}

void clean_revocation(const core::config::Config& cfg, const base::json::Value& session,
                      account::cipher::Keyring* keys) {
  // The session is settled once here, so the comparison under the lock is made with the same
  // sign-in even if session.json changes in between.
  const base::json::Value chosen = current_or(cfg, session);
  if (!revocation(cfg, chosen)) return;
  std::unique_ptr<account::cipher::Keyring> own;
  if (!keys) {
    // `own` keeps a keyring opened here alive until the function ends; one passed in stays the
    // caller's.
    own = _device_keys(cfg);
    keys = own.get();
  }
  // When the lock is held elsewhere nothing is erased now, but the record stays on disk and a
  // later call can finish the work. The session is compared only after the lock is taken, so a
  // newer sign-in does not lose its account keys to an old revocation.
  const auto held = keys->trust(account::cipher::Blocking::no);
  if (!held || !same_session(cfg, chosen)) return;
  if (platform::file_kind(keys->device_path()) == platform::FileKind::missing) return;
  keys->forget_account_keys();
}

void revoked(const core::config::Config& cfg, const base::json::Value& by, const base::json::Value& session) {
  const auto name = _named(by);
  base::json::Object record;
  record.set("replaced_by", name ? base::json::Value(*name) : base::json::Value());
  record.set("at", base::json::Value(platform::wall_seconds()));
  // The record must be written first, because clean_revocation returns at once when it finds none.
  // Its `at` member also keeps it from being an empty object, which would not count.
  _write(cfg, revocation_name(session), base::json::Value(std::move(record)));
  clean_revocation(cfg, session);
}

bool observe_revocation(const core::config::Config& cfg, const base::json::Value& session, int status,
                        const base::json::Value& answer) {
  // A 403 with another error word is an ordinary answer and leaves no record.
  if (status != 403 || !answer.is_object()) return false;
  const auto* error = answer.as_object().find("error");
  if (!error || !error->is_string() || error->as_string() != "access-revoked") return false;
  const auto* by = answer.as_object().find("replaced_by");
  revoked(cfg, by ? *by : base::json::Value(), session);
  return true;
}

}  // namespace account::connection::pro
