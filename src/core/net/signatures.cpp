/*
 * Turns a JSON document into the exact bytes a signature covers, converts bytes to and from
 * Base64, and makes and checks Ed25519 signatures through OpenSSL. The text from canonical is what
 * fits the message argument of ed25519_sign and ed25519_verify, and both sides must use the same
 * form or the signature will not match. Keys and signatures travel as raw bytes inside and as
 * Base64 in text. The functions share no state; a failure while making keys or signatures throws,
 * while ed25519_verify answers false.
 */
#include "core/net/signatures.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/errors.hpp"

namespace core::net::signatures {
namespace {

// The position of a character is its value, and sextet is the reverse mapping, so the two must
// agree: position 26 is 'a' and sextet('a') is 26.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' lands here too, so each decoder has to deal with padding itself.
  return -1;
}

// These deleters let the OpenSSL objects be released on every way out, a throw included.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey private_pkey(const std::array<uint8_t, 32>& private_key) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), private_key.size()));
  if (!key) throw std::runtime_error("Ed25519: the private key cannot be loaded");
  return key;
}

}  // namespace

std::string canonical(const base::json::Value& doc) {
  if (!doc.is_object()) throw base::ValueError("a signed document must be a JSON object");
  base::json::Value unsigned_doc = base::json::Value::object();
  for (const auto& member : doc.as_object()) {
    // Only the top level is filtered, so a "sig" inside a nested object stays part of the signed
    // bytes. Members go into a new object and `doc` keeps its signature.
    if (member.key != "sig") unsigned_doc.set(member.key, member.value);
  }
  return base::json::dump_canonical(unsigned_doc);
}

std::string b64(std::string_view data) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The cast to uint8_t must come before the widening; where char is signed, a byte such as 0xFF
    // would otherwise spread ones over the higher bits.
    const uint32_t v =
        (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    // For "A", v is 0x410000: the top six bits are 16 and the next six are 16 too, which gives
    // "QQ==".
    const uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // For "AB", v is 0x414200, which splits into 16, 20 and 8 and gives "QUI=".
    const uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string b64(const Bytes& data) {
  return b64(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// An empty text is valid and gives no bytes.
Bytes unb64(std::string_view text) {
  const auto refuse = [] { throw base::ValueError("not strict Base64"); };
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) throw base::ValueError("not ASCII text");
  }
  if (text.size() % 4 != 0) refuse();
  // Padding is one "=" at the end or two: an "=" before a last character that is not one
  // ("AA=A") is a stray character, refused below with the rest of the data.
  size_t padding = 0;
  // At most two "=" are taken as padding. In "A===" the data part is then "A=", whose "=" is
  // refused in the loop, so a group with a single data character cannot get through.
  if (!text.empty() && text.back() == '=') padding = 1;
  if (padding == 1 && text.size() >= 2 && text[text.size() - 2] == '=') padding = 2;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  const size_t data_chars = text.size() - padding;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < data_chars; ++i) {
    const int v = sextet(text[i]);
    if (v < 0) refuse();  // also an "=" before the padding place
    // Older bits fall off the top of `buffer` on long input, which does no harm: at most the
    // lowest 12 bits are still needed.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "QQ==" the buffer is 16 * 64 + 16 = 1040 with 12 bits; shifted right by 4 it gives 65,
      // the letter "A", and 4 bits are left over.
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero: "QR==" and "QQ==" may not both stand for "A".
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) refuse();
  return out;
}

std::string unb64_lenient(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      throw base::ValueError("string argument should contain only ASCII characters");
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  int quad_pos = 0;  // data characters of the current group seen so far
  int pads = 0;      // "=" seen since the last data character
  uint32_t left = 0;
  size_t data_chars = 0;
  for (char c : text) {
    if (c == '=') {
      // An "=" ends the data once it completes a group that holds at least two characters;
      // before that it is skipped like any other stray character.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    const int v = sextet(c);
    // Skipping before `pads` is reset means that a line break between two "=" does not undo the
    // padding count.
    if (v < 0) continue;
    // Data after an incomplete padding resumes the group: in "QQ=Q" the last Q becomes the third
    // character and the "=" counts for nothing.
    pads = 0;
    ++data_chars;
    switch (quad_pos) {
      case 0:
        left = static_cast<uint32_t>(v);
        quad_pos = 1;
        break;
      case 1:
        out += static_cast<char>((left << 2) | (static_cast<uint32_t>(v) >> 4));
        // The four bits left here are dropped unchecked when padding follows, so "QR==" decodes to
        // "A" just as "QQ==" does, unlike in unb64.
        left = static_cast<uint32_t>(v) & 0x0f;
        quad_pos = 2;
        break;
      case 2:
        out += static_cast<char>((left << 4) | (static_cast<uint32_t>(v) >> 2));
        left = static_cast<uint32_t>(v) & 0x03;
        quad_pos = 3;
        break;
      default:
        out += static_cast<char>((left << 6) | static_cast<uint32_t>(v));
        quad_pos = 0;
        break;
    }
  }
  // One character carries six bits, too few for a byte, so no amount of padding could complete
  // this group.
  if (quad_pos == 1) {
    throw base::ValueError("Invalid base64-encoded string: number of data characters (" + std::to_string(data_chars) +
                           ") cannot be 1 more than a multiple of 4");
  }
  // Two or three characters are left without their "=", as in "QQ".
  if (quad_pos != 0) throw base::ValueError("Incorrect padding");
  return out;
}

Ed25519KeyPair ed25519_generate() {
  Ed25519KeyPair pair{};
  // Any 32 bytes are a valid Ed25519 private key, so random bytes need no further shaping.
  if (RAND_bytes(pair.private_key.data(), static_cast<int>(pair.private_key.size())) != 1) {
    throw std::runtime_error("Ed25519: no random bytes");
  }
  pair.public_key = ed25519_public_of(pair.private_key);
  return pair;
}

std::array<uint8_t, 32> ed25519_public_of(const std::array<uint8_t, 32>& private_key) {
  const Pkey key = private_pkey(private_key);
  std::array<uint8_t, 32> out{};
  // OpenSSL reads `len` as the room in the buffer and writes back the length it used, hence the
  // comparison after the call.
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    throw std::runtime_error("Ed25519: the public key cannot be derived");
  }
  return out;
}

std::array<uint8_t, 64> ed25519_sign(const std::array<uint8_t, 32>& private_key, std::string_view message) {
  const Pkey key = private_pkey(private_key);
  MdCtx ctx(EVP_MD_CTX_new());
  std::array<uint8_t, 64> sig{};
  size_t len = sig.size();
  // The digest argument stays null because Ed25519 does its own hashing, and the message goes in
  // with one call, as OpenSSL has no piecewise signing for this key type. The || chain stops at
  // the first failure, so a null context is not used.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const uint8_t*>(message.data()), message.size()) !=
          1 ||
      len != sig.size()) {
    throw std::runtime_error("Ed25519: signing failed");
  }
  return sig;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
  // The lengths are tested first because the key is read below as exactly 32 bytes.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const uint8_t*>(public_key.data()), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; OpenSSL may report an error with a negative number, which a plain truth
  // test would take for success.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                          reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1;
}

}  // namespace core::net::signatures
