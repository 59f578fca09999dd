// account/cipher/sealed_box.hpp
//
// The sealed box: bytes sealed to the holder of an X25519 key pair, with no sender key and no
// signature, bound to context bytes that both sides build and never store. A handoff
// (account_key.hpp) and an account copy (account_copy.hpp) each carry one beside their `v` and
// `alg`; key packets (key_packet.hpp) use the same construction with a signature and have a
// reader of their own.
//
// Construction: a one-time X25519 key pair, its shared secret with the recipient's key, HKDF-
// SHA256 of it with no salt and the context as info (32 bytes), AES-256-GCM under that key with
// a fresh 12-byte nonce and the context as associated data.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "account/cipher/cipher.hpp"
#include "base/json.hpp"

namespace account::cipher {

// The three Base64 members of a box.
struct SealedBox {
  std::string epk;    // the one-time public key, 32 bytes
  std::string nonce;  // 12 bytes
  std::string ct;     // the ciphertext and its 16-byte tag
};

// Seals `plain` to `public_b64`, the strict standard Base64 of a 32-byte X25519 public key.
// Draws the one-time private key, then the nonce, from random_bytes. Throws
// std::invalid_argument("the key to seal to is a public key of X25519, 32 bytes in base64")
// when the key does not decode strictly to 32 bytes or gives an all-zero shared secret.
SealedBox _seal_to(std::string_view public_b64, std::string_view ctx, std::string_view plain);

// Opens the box held by `body` (members `epk`, `nonce`, `ct`, checked by _packet_body) with
// the raw 32-byte private key. Throws Unreadable "<what> bytes" for a member that is not strict
// Base64 text or of the wrong length, and "<what> is not for this key or is changed" when the
// key agreement is refused or the tag does not verify.
std::string _open_sealed(std::string_view private_key, const base::json::Value& body, std::string_view ctx,
                         const std::string& what);

// Reads the JSON text of an object that carries a box: its member names must be exactly
// `fields` (in any order), `v` the integer 1 and `alg` HANDOFF_ALG. Throws Unreadable
// "not <what>" or "<what> of another version". The other members are the caller's to check.
base::json::Value _packet_body(std::string_view raw, std::span<const std::string_view> fields, const std::string& what);

}  // namespace account::cipher
