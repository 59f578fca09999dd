/*
 * Wraps a key for another device and opens such a packet again. Both directions build the context
 * from the caller's project, epoch and device names, and use its canonical bytes as HKDF info and
 * as associated data, while the signature covers it as a member beside the packet's own. Opening
 * goes from cheap checks to costly ones: shape, version, epoch, sender, Base64, signature, and
 * only then the private key and the decryption.
 */
#include "account/cipher/key_packet.hpp"

#include <stdexcept>

#include "account/cipher/cipher.hpp"

namespace account::cipher {
namespace {

// The context is the HKDF info, so the same shared secret gives another wrapping key for another
// project, epoch or device pair.
std::string wrapping_key(std::string_view shared, std::string_view ctx) { return _hkdf_sha256(shared, {}, ctx, 32); }

// The seven members other than `sig`, with the context beside them: what the signature covers.
std::string signed_bytes(const base::json::Value& packet, const base::json::Value& ctx) {
  // Both sides must reach identical bytes here. _wrap calls this before `sig` is set and _unwrap
  // with `sig` present, so that member is skipped; the sorting in _canonical makes the order of
  // the received members irrelevant.
  base::json::Value signed_object = base::json::Value::object();
  for (const auto& member : packet.as_object()) {
    if (member.key != "sig") signed_object.set(member.key, member.value);
  }
  signed_object.set("context", ctx);
  return _canonical(signed_object);
}

}  // namespace

base::json::Value packet_context(const base::json::Value& project, const base::json::Value& epoch,
                                 const base::json::Value& to_device, const base::json::Value& from_device) {
  base::json::Value ctx = base::json::Value::object();
  ctx.set("v", VERSION);
  ctx.set("project", project);
  ctx.set("epoch", epoch);
  ctx.set("to", to_device);
  ctx.set("from", from_device);
  return ctx;
}

std::string _wrap(std::string_view sign_seed, std::string_view key, const base::json::Value& epoch,
                  std::string_view to_box, const base::json::Value& project, const base::json::Value& to_device,
                  const base::json::Value& from_device) {
  const base::json::Value ctx = packet_context(project, epoch, to_device, from_device);
  const std::string context = _canonical(ctx);
  const std::string one_time = _x25519_new();
  // The one-time private key stays in this function; the packet carries its public half as `epk`,
  // from which the receiver derives the same shared secret.
  const std::string shared = _x25519_shared(one_time, _unb64_lenient(base::json::Value(to_box)));
  const std::string nonce = random_bytes(12);
  base::json::Value packet = base::json::Value::object();
  packet.set("v", VERSION);
  packet.set("alg", PACKET_ALG);
  packet.set("epoch", epoch);
  packet.set("epk", _b64(_x25519_public(one_time)));
  packet.set("nonce", _b64(nonce));
  packet.set("ct", _b64(_aesgcm_encrypt(wrapping_key(shared, context), nonce, key, context)));
  packet.set("from_sign", _b64(_ed25519_public(sign_seed)));
  // The signature has to come last: a member set after it would not be covered, and the receiver
  // would compute other bytes.
  packet.set("sig", _b64(_ed25519_sign(sign_seed, signed_bytes(packet, ctx))));
  return _canonical(packet);
}

std::pair<std::int64_t, std::string> _unwrap(const std::function<std::string()>& box_private, std::string_view packet,
                                             std::string_view from_sign, const base::json::Value& project,
                                             const base::json::Value& to_device, const base::json::Value& from_device) {
  const std::optional<base::json::Value> value = _read_json(packet);
  if (!value || !_has_exactly(*value, PACKET_FIELDS)) throw Unreadable("not a packet");
  const base::json::Value& v = *value->find("v");
  const base::json::Value& alg = *value->find("alg");
  if (!_is_one(v) || !alg.is_string() || alg.as_string() != PACKET_ALG) throw Unreadable("packet of another version");
  const base::json::Value& epoch = *value->find("epoch");
  if (!_is_int(epoch) || !epoch.fits_int64() || epoch.as_int64() < 1) throw Unreadable("packet epoch");
  const base::json::Value* sender = value->find("from_sign");
  // The two keys are compared as Base64 text, and the check below uses the caller's `from_sign`,
  // so a packet cannot choose the key it is verified with.
  if (!sender->is_string() || sender->as_string() != from_sign) {
    throw Unreadable("the packet is signed by another key than the one of its sender");
  }
  std::optional<std::string> parts[4];
  const char* names[4] = {"epk", "nonce", "ct", "sig"};
  for (int i = 0; i < 4; ++i) parts[i] = _unb64(*value->find(names[i]), "packet bytes");
  const auto& [epk, nonce, ct, sig] = parts;
  // A member that is no text comes back from _unb64 as none and ends in the same error as bad
  // Base64.
  if (!epk || !nonce || !ct || !sig || nonce->size() != 12) throw Unreadable("packet bytes");

  const base::json::Value ctx = packet_context(project, epoch, to_device, from_device);
  const std::string signed_message = signed_bytes(*value, ctx);
  const std::optional<std::string> sender_key = _unb64(base::json::Value(from_sign), "sender key");
  try {
    _ed25519_verify(sender_key.value(), *sig, signed_message);
  } catch (const InvalidSignature&) {
    throw Unreadable("the signature of the packet does not hold");
  } catch (const std::invalid_argument&) {
    throw Unreadable("the signature of the packet does not hold");  // a sender key of another length
  }

  const std::string context = _canonical(ctx);
  const std::string shared = _x25519_shared(box_private(), *epk);
  std::string key;
  try {
    key = _aesgcm_decrypt(wrapping_key(shared, context), *nonce, *ct, context);
  } catch (const InvalidTag&) {
    throw Unreadable("the packet is not for this device or is changed");
  }
  // _wrap puts in a key of whatever length it is given, so a signed packet that opens can still
  // hold something other than 32 bytes.
  if (key.size() != 32) throw Unreadable("the packet holds no key of the project");
  return {epoch.as_int64(), key};
}

}  // namespace account::cipher
