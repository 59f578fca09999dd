// core/net/signatures.hpp
//
// What signing and checking JSON documents with Ed25519 needs: the canonical byte form of a
// signed document, strict standard Base64 for keys and signatures, and the Ed25519 primitives.
// What is signed, and how a bad signature is reported, belongs to the callers.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace core::net::signatures {

using Bytes = std::vector<uint8_t>;

// The canonical form of a JSON object: the top-level member "sig" left out, keys sorted by
// code point at every depth, no white space, ASCII only (U+007F and everything above escaped,
// astral characters as surrogate pairs). Throws base::ValueError when `doc` is no object.
std::string canonical(const base::json::Value& doc);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string b64(std::string_view data);
std::string b64(const Bytes& data);

// Strict decoding: only the standard alphabet with exact "=" padding at the end; white space,
// the URL-safe alphabet, missing or extra padding and impossible lengths are refused with
// base::ValueError. A padded text whose last data character carries bits that hold no data
// is refused too, so every key and signature has exactly one text form.
Bytes unb64(std::string_view text);

// The forgiving decoding of Python's base64.b64decode: characters outside the alphabet (white
// space, "-", "_") are skipped, an "=" in the first two places of a group is skipped, and the
// data ends at the first complete padding. Throws base::ValueError for a text that is not
// ASCII, a last group of one character, or missing padding. Only files this program wrote
// itself are read this way; what comes from elsewhere goes through unb64.
std::string unb64_lenient(std::string_view text);

// Ed25519 over OpenSSL. Keys are the raw 32-byte encodings, signatures 64 bytes.
struct Ed25519KeyPair {
  std::array<uint8_t, 32> private_key;
  std::array<uint8_t, 32> public_key;
};
Ed25519KeyPair ed25519_generate();
std::array<uint8_t, 32> ed25519_public_of(const std::array<uint8_t, 32>& private_key);
std::array<uint8_t, 64> ed25519_sign(const std::array<uint8_t, 32>& private_key, std::string_view message);
// False for a signature that does not match, and for a public key or signature of the wrong
// length; never throws for bad input.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace core::net::signatures
