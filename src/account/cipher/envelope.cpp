/*
 * Seals content into a canonical JSON envelope and opens it again, both directions rebuilding the
 * same associated data through context(). Opening runs parse() first, so shape, version, epoch and
 * Base64 are settled before a key is looked up. The epoch read from the envelope picks the key,
 * and only the tag check then proves that epoch and the caller's names.
 */
#include "account/cipher/envelope.hpp"

#include "base/repr.hpp"

namespace account::cipher {

std::string context(const Naming& naming, std::int64_t epoch) {
  base::json::Value ctx = base::json::Value::object();
  ctx.set("v", VERSION);
  ctx.set("project", naming.project);
  ctx.set("commit", naming.commit);
  ctx.set("base", naming.base);
  ctx.set("epoch", epoch);
  return _canonical(ctx);
}

std::string seal(std::string_view key, std::int64_t epoch, std::string_view plain, const Naming& naming) {
  // One nonce used twice under the same key would break AES-GCM, so each call draws its own.
  const std::string nonce = random_bytes(12);
  const std::string ct = _aesgcm_encrypt(key, nonce, plain, context(naming, epoch));
  base::json::Value envelope = base::json::Value::object();
  envelope.set("v", VERSION);
  envelope.set("alg", ALG);
  envelope.set("epoch", epoch);
  envelope.set("nonce", _b64(nonce));
  envelope.set("ct", _b64(ct));
  return _canonical(envelope);
}

ParsedEnvelope parse(std::string_view envelope) {
  const std::optional<base::json::Value> value = _read_json(envelope);
  if (!value || !_has_exactly(*value, FIELDS)) throw Unreadable("not an envelope");
  // The results of find() are followed without a test from here on, because _has_exactly has shown
  // that all five members exist.
  const base::json::Value& v = *value->find("v");
  const base::json::Value& alg = *value->find("alg");
  if (!_is_one(v) || !alg.is_string() || alg.as_string() != ALG) {
    throw Unreadable("envelope of another version: " + base::py_value_repr(v) + " " + base::py_value_repr(alg));
  }
  const base::json::Value& epoch = *value->find("epoch");
  if (!_is_int(epoch) || !epoch.fits_int64() || epoch.as_int64() < 1) throw Unreadable("envelope epoch");
  const auto nonce = _unb64(*value->find("nonce"), "envelope bytes");
  const auto ct = _unb64(*value->find("ct"), "envelope bytes");
  if (!nonce || !ct || nonce->size() != 12) throw Unreadable("envelope bytes");
  return {epoch.as_int64(), *nonce, *ct};
}

std::string unseal(const EpochKeys& epochs, std::string_view envelope, const Naming& naming) {
  const ParsedEnvelope parsed = parse(envelope);
  const auto key = epochs.find(parsed.epoch);
  if (key == epochs.end()) throw NoKey(parsed.epoch);
  try {
    // The envelope's own epoch goes into the context, so changing its member from 2 to 3 gives key
    // 3 and another context, and the tag fails.
    return _aesgcm_decrypt(key->second, parsed.nonce, parsed.ct, context(naming, parsed.epoch));
  } catch (const InvalidTag&) {
    throw Unreadable("the seal of the envelope does not hold");
  }
}

}  // namespace account::cipher
