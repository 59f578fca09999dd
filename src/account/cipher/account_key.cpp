/*
 * Checks account ids and key versions, builds the context of a handoff, derives an account public
 * key and reads the account keys a device file holds. The validators throw on bad input, whereas
 * the reader skips a bad entry and goes on, so one damaged entry does not hide the others.
 */
#include "account/cipher/account_key.hpp"

#include <stdexcept>

#include "account/cipher/cipher.hpp"

namespace account::cipher {

std::string _account_id(const base::json::Value& account) {
  if (!account.is_string() || account.as_string().empty()) throw std::invalid_argument("an account is named by its id");
  return account.as_string();
}

std::int64_t _account_version(const base::json::Value& version) {
  // The order matters: as_int64 is reached only once the value is known to be an integer within 64
  // bits.
  if (!_is_int(version) || !version.fits_int64() || version.as_int64() < 1) {
    throw std::invalid_argument("a version of the account key is a number from 1");
  }
  return version.as_int64();
}

std::string _handoff_context(const base::json::Value& account, const base::json::Value& version,
                             std::string_view to_box) {
  base::json::Value ctx = base::json::Value::object();
  ctx.set("v", VERSION);
  ctx.set("kind", "account-handoff");
  ctx.set("account", _account_id(account));
  ctx.set("version", _account_version(version));
  ctx.set("to_box", to_box);
  return _canonical(ctx);
}

std::string account_public(std::string_view private_key) {
  if (private_key.size() != 32) throw std::invalid_argument("a key of the account is 32 bytes");
  return _b64(_x25519_public(private_key));
}

std::map<std::int64_t, std::pair<std::string, std::string>> _account_keys(const base::json::Object& data) {
  std::map<std::int64_t, std::pair<std::string, std::string>> held;
  const base::json::Value* section = data.find("account");
  // A device file without the section holds no account keys, which is an empty map and not an
  // error.
  if (!section || !section->is_object()) return held;
  for (const auto& [name, entry] : section->as_object()) {
    try {
      const std::int64_t version = _int_of(base::json::Value(name));
      if (!entry.is_object()) continue;
      const base::json::Value* account = entry.find("account");
      const base::json::Value* private_key = entry.find("private");
      if (!account || !private_key) continue;
      const std::optional<std::string> key = _unb64(*private_key, "account key");
      if (!key) continue;
      // Only the one spelling of a version counts: "01", "+1" and " 1" name nothing.
      if (version < 1 || name != std::to_string(version)) continue;
      if (!account->is_string() || account->as_string().empty() || key->size() != 32) continue;
      // Since a version has one accepted spelling, two different names cannot land on the same
      // version here.
      held[version] = {account->as_string(), *key};
    } catch (const std::exception&) {
      continue;  // a name that is no number, a `private` that is no Base64: not held
    }
  }
  return held;
}

}  // namespace account::cipher
