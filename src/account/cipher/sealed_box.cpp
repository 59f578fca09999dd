/*
 * Seals bytes to an X25519 public key and opens them again. Sealing agrees a secret between a
 * one-time key and the recipient's key, derives the AES key from it and puts the one-time public
 * half in the box; opening repeats the agreement from the other side. A reader passes the JSON
 * text through _packet_body first, then gives the result to _open_sealed with the context the
 * sealer used.
 */
#include "account/cipher/sealed_box.hpp"

#include <stdexcept>

namespace account::cipher {
namespace {

constexpr std::string_view BAD_KEY = "the key to seal to is a public key of X25519, 32 bytes in base64";

// The context shapes the key here and is the associated data at both callers, so a box opened
// under another context fails its tag.
std::string sealing_key(std::string_view shared, std::string_view ctx) { return _hkdf_sha256(shared, {}, ctx, 32); }

}  // namespace

SealedBox _seal_to(std::string_view public_b64, std::string_view ctx, std::string_view plain) {
  const std::string one_time = _x25519_new();
  std::string shared;
  try {
    const auto recipient = _unb64(base::json::Value(public_b64), std::string(BAD_KEY));
    shared = _x25519_shared(one_time, recipient.value());
  } catch (const Unreadable&) {
    // Undecodable text and a refused key agreement end as one error, since both mean a bad
    // argument.
    throw std::invalid_argument(std::string(BAD_KEY));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string(BAD_KEY));
  }
  const std::string nonce = random_bytes(12);
  const std::string ct = _aesgcm_encrypt(sealing_key(shared, ctx), nonce, plain, ctx);
  return {_b64(_x25519_public(one_time)), _b64(nonce), _b64(ct)};
}

std::string _open_sealed(std::string_view private_key, const base::json::Value& body, std::string_view ctx,
                         const std::string& what) {
  const std::string bad_bytes = what + " bytes";
  std::optional<std::string> parts[3];
  const char* names[3] = {"epk", "nonce", "ct"};
  for (int i = 0; i < 3; ++i) {
    const base::json::Value* member = body.find(names[i]);
    if (member) parts[i] = _unb64(*member, bad_bytes);
  }
  const auto& [epk, nonce, ct] = parts;
  // Must come before the dereferences below. The length of `ct` is not checked here.
  if (!epk || !nonce || !ct || epk->size() != 32 || nonce->size() != 12) throw Unreadable(bad_bytes);
  try {
    const std::string shared = _x25519_shared(private_key, *epk);
    return _aesgcm_decrypt(sealing_key(shared, ctx), *nonce, *ct, ctx);
  } catch (const InvalidTag&) {
    throw Unreadable(what + " is not for this key or is changed");
  } catch (const std::invalid_argument&) {
    // The private key is 32 bytes by the callers' checks; what is refused here is the secret
    // an all-zero or low-order `epk` gives.
    throw Unreadable(what + " is not for this key or is changed");
  }
}

base::json::Value _packet_body(std::string_view raw, std::span<const std::string_view> fields,
                               const std::string& what) {
  std::optional<base::json::Value> value = _read_json(raw);
  if (!value || !_has_exactly(*value, fields)) throw Unreadable("not " + what);
  // `fields` must name `v` and `alg`: _has_exactly then proves both exist, so neither find gives
  // null.
  const base::json::Value& v = *value->find("v");
  const base::json::Value& alg = *value->find("alg");
  if (!_is_int(v) || !_is_one(v) || !alg.is_string() || alg.as_string() != HANDOFF_ALG) {
    throw Unreadable(what + " of another version");
  }
  return std::move(*value);
}

}  // namespace account::cipher
