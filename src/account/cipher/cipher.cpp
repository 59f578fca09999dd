/*
 * Gives the cipher code its primitives: random bytes, AES-GCM, X25519, Ed25519, HKDF, Base64 and
 * strict readings of JSON values. OpenSSL objects live in owning pointers, so a throw midway still
 * frees them. Lengths are checked before raw pointers reach OpenSSL, and failures leave as
 * exceptions whose type tells a bad argument from a failed library call or a failed tag or
 * signature check. The random source is the one piece of state shared between calls. Higher up,
 * _recovery_writer builds on _hkdf_sha256, and _int_of on the text parser.
 */
#include "account/cipher/cipher.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "base/errors.hpp"
#include "base/text_utf8.hpp"
#include "base/uuid.hpp"
#include "core/net/signatures.hpp"

namespace account::cipher {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// The tag sits behind the ciphertext, so a sealed text is 16 bytes longer than its plaintext: 5
// bytes become 21.
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t NONCE_SIZE = 12;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void openssl_random(unsigned char* out, std::size_t size) {
  // RAND_bytes takes its length as an int, so a larger size is refused before the cast could
  // change it.
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(out, static_cast<int>(size)) != 1) {
    throw std::runtime_error("the random source gave no bytes");
  }
}

// Atomic because the source may be swapped while another thread draws bytes. It is never null:
// swap_random_source puts openssl_random in place of a null source.
std::atomic<RandomSource> g_random_source{&openssl_random};

std::array<std::uint8_t, 32> key_array(std::string_view raw, const char* what) {
  if (raw.size() != 32) throw std::invalid_argument(what);
  std::array<std::uint8_t, 32> out{};
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}

Pkey x25519_private(std::string_view raw) {
  if (raw.size() != 32) throw std::invalid_argument("an X25519 private key is 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(raw), raw.size()));
  if (!key) throw std::runtime_error("X25519: the private key cannot be loaded");
  return key;
}

const EVP_CIPHER* gcm_for(std::string_view key) {
  switch (key.size()) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: throw std::invalid_argument("AESGCM key must be 128, 192, or 256 bits.");
  }
}

CipherCtx gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
  const EVP_CIPHER* kind = gcm_for(key);
  // EVP_CipherInit_ex gets bare pointers and reads as many bytes as the cipher calls for, so the
  // key and nonce lengths must be settled first. Twelve bytes is OpenSSL's default for GCM, so no
  // length has to be set on the context.
  if (nonce.size() != NONCE_SIZE) throw std::invalid_argument("an AES-GCM nonce is 12 bytes here");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), kind, nullptr, bytes_of(key), bytes_of(nonce), encrypt ? 1 : 0) != 1) {
    throw std::runtime_error("AES-GCM: the cipher cannot be set up");
  }
  return ctx;
}

void gcm_associated(EVP_CIPHER_CTX* ctx, std::string_view associated) {
  int len = 0;
  // A null output pointer is how OpenSSL is told that the bytes are authenticated but not
  // encrypted. This has to happen before the text itself goes in.
  if (!associated.empty() &&
      EVP_CipherUpdate(ctx, nullptr, &len, bytes_of(associated), static_cast<int>(associated.size())) != 1) {
    throw std::runtime_error("AES-GCM: the associated data cannot be taken");
  }
}

// One text of decimal digits with Python's int(): white space around, one sign, "_" only
// between two digits.
std::int64_t int_of_text(std::string_view text) {
  const auto refuse = [&] {
    throw base::ValueError("invalid literal for int() with base 10: '" + std::string(text) + "'");
  };
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string_view s = text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  // At most one sign is taken off; in "+-1" the minus is left for the digit check, which refuses
  // it.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) refuse();
  // Gathered as a negative number, whose range reaches one further than the positive one.
  std::int64_t value = 0;
  // True just after a digit, which is where "_" may stand. "1_0" reads as 10; "_1" and "1__0" fail
  // inside the loop, and "1_" fails at the check after it.
  bool after_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!after_digit) refuse();
      after_digit = false;
      continue;
    }
    if (c < '0' || c > '9') refuse();
    const int digit = c - '0';
    // Tests for overflow before it can happen, since signed overflow is undefined. Division cuts
    // toward zero, so with value -922337203685477580 the digit 8 passes and reaches exactly the
    // minimum, while for the digit 9 the bound is -922337203685477579 and the number is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
      throw base::ValueError("the number is beyond 64 bits");
    }
    value = value * 10 - digit;
    after_digit = true;
  }
  if (!after_digit) refuse();
  if (!negative) {
    // The text "9223372036854775808" gathers to the minimum, which has no positive counterpart in
    // 64 bits, so it is valid only with a minus.
    if (value == std::numeric_limits<std::int64_t>::min()) throw base::ValueError("the number is beyond 64 bits");
    value = -value;
  }
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Python's bytes.fromhex: two hex digits per byte, ASCII white space between bytes ignored.
std::string from_hex(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    const int high = hex_value(text[i]);
    // An odd digit at the end has no partner and counts as -1, so it is refused. White space is
    // skipped only before a byte: "4f 0a" is two bytes, "4 f" is an error.
    const int low = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    if (high < 0 || low < 0) throw std::invalid_argument("non-hexadecimal number found in fromhex() arg");
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

}  // namespace

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  if (size > 0) g_random_source.load()(reinterpret_cast<unsigned char*>(out.data()), size);
  return out;
}

// Returns the source that was in force, so that a caller can put it back afterwards; null brings
// back the OpenSSL one.
RandomSource swap_random_source(RandomSource source) {
  return g_random_source.exchange(source ? source : &openssl_random);
}

std::string new_key() { return random_bytes(32); }

std::string _aesgcm_encrypt(std::string_view key, std::string_view nonce, std::string_view data,
                            std::string_view associated) {
  CipherCtx ctx = gcm_context(key, nonce, true);
  gcm_associated(ctx.get(), associated);
  std::string out(data.size() + TAG_SIZE, '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // Empty data is allowed and skips this call; the result is then the 16-byte tag alone.
  if (!data.empty() && EVP_EncryptUpdate(ctx.get(), at, &len, bytes_of(data), static_cast<int>(data.size())) != 1) {
    throw std::runtime_error("AES-GCM: encryption failed");
  }
  int tail = 0;
  // GCM pads nothing, so the final call adds no bytes, but the tag can be fetched only after it.
  // The tag is written at data.size(), right behind the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), at + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, at + data.size()) != 1) {
    throw std::runtime_error("AES-GCM: encryption failed");
  }
  return out;
}

std::string _aesgcm_decrypt(std::string_view key, std::string_view nonce, std::string_view data,
                            std::string_view associated) {
  CipherCtx ctx = gcm_context(key, nonce, false);
  // Input too short to hold a tag fails just as a wrong tag does, so callers have one case to
  // handle. It also keeps the subtraction below from wrapping.
  if (data.size() < TAG_SIZE) throw InvalidTag();
  const std::string_view body = data.substr(0, data.size() - TAG_SIZE);
  // A copy, because the control call that sets the tag takes a pointer to non-const bytes.
  std::string tag(data.substr(body.size()));
  gcm_associated(ctx.get(), associated);
  std::string out(body.size(), '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), at, &len, bytes_of(body), static_cast<int>(body.size())) != 1) {
    throw std::runtime_error("AES-GCM: decryption failed");
  }
  // The expected tag must be in place before EVP_DecryptFinal_ex, which does the comparison. Until
  // that succeeds, the bytes already in out are unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1) {
    throw std::runtime_error("AES-GCM: the tag cannot be set");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), at + len, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());  // never hand out, or leave behind, unverified plaintext
    throw InvalidTag();
  }
  return out;
}

std::string _x25519_new() {
  std::string key = random_bytes(32);
  // The usual X25519 clamping: the low three bits of the first byte are cleared, and in the last
  // byte the top bit is cleared and the next one set. A first byte 0xff becomes 0xf8; a last byte
  // 0xff becomes 0x7f and 0x00 becomes 0x40.
  key[0] = static_cast<char>(static_cast<unsigned char>(key[0]) & 248);
  key[31] = static_cast<char>((static_cast<unsigned char>(key[31]) & 127) | 64);
  return key;
}

std::string _x25519_public(std::string_view private_key) {
  const Pkey key = x25519_private(private_key);
  std::string out(32, '\0');
  size_t len = out.size();
  // len goes in as the room available and comes back as the length written, hence the second
  // check.
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32) {
    throw std::runtime_error("X25519: the public key cannot be derived");
  }
  return out;
}

// The two sides reach the same 32 bytes, each from its own private key and the other's public key.
// The result is the raw curve output; no key derivation is applied to it here.
std::string _x25519_shared(std::string_view private_key, std::string_view public_key) {
  const Pkey own = x25519_private(private_key);
  if (public_key.size() != 32) throw std::invalid_argument("an X25519 public key is 32 bytes");
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(public_key), public_key.size()));
  if (!peer) throw std::invalid_argument("an X25519 public key is 32 bytes");
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  std::string out(32, '\0');
  size_t len = out.size();
  // OpenSSL refuses an all-zero result itself; the check after it holds whatever it does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32 ||
      CRYPTO_memcmp(out.data(), std::string(32, '\0').data(), 32) == 0) {
    throw std::invalid_argument("Error computing shared key.");
  }
  return out;
}

std::string _ed25519_public(std::string_view seed) {
  const auto pub = core::net::signatures::ed25519_public_of(key_array(seed, "an Ed25519 private key is 32 bytes"));
  return std::string(pub.begin(), pub.end());
}

std::string _ed25519_sign(std::string_view seed, std::string_view message) {
  const auto sig = core::net::signatures::ed25519_sign(key_array(seed, "an Ed25519 private key is 32 bytes"), message);
  return std::string(sig.begin(), sig.end());
}

void _ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
  if (public_key.size() != 32) throw std::invalid_argument("An Ed25519 public key is 32 bytes long");
  // A signature that does not match is InvalidSignature, kept apart from the std::invalid_argument
  // for a public key of the wrong length.
  if (!core::net::signatures::ed25519_verify(public_key, signature, message)) throw InvalidSignature();
}

std::string _hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info, std::size_t length) {
  constexpr std::size_t HASH = 32;
  // The block counter is a single byte starting at 1, so there can be at most 255 blocks of 32
  // bytes. The limit also keeps the loop below from running on after the counter wraps.
  if (length > 255 * HASH) throw std::invalid_argument("HKDF: at most 8160 bytes of output");
  // HMAC through EVP_MAC rather than OpenSSL's HKDF, whose 3.0 releases cap the info at 1024
  // bytes: a key packet's context holds identifiers of the caller's choice.
  const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) throw std::runtime_error("HKDF: no HMAC");
  char digest_name[] = "SHA256";
  // The parameter keeps a pointer to digest_name and does not copy it, so the array must outlive
  // the calls to hmac. Length 0 makes OpenSSL measure the string.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_construct_end()};
  // Takes the message in three pieces to spare joining them, with a fresh context for each call.
  const auto hmac = [&](std::string_view key, std::string_view a, std::string_view b, std::string_view c) {
    const MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
    // An empty key would make EVP_MAC_init keep an earlier one; HMAC pads short keys with zeros,
    // so the hash length of zeros is the same key.
    const std::string zeros(HASH, '\0');
    const std::string_view used = key.empty() ? std::string_view(zeros) : key;
    std::string out(HASH, '\0');
    size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), bytes_of(used), used.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytes_of(a), a.size()) != 1 ||
        EVP_MAC_update(ctx.get(), bytes_of(b), b.size()) != 1 ||
        EVP_MAC_update(ctx.get(), bytes_of(c), c.size()) != 1 ||
        EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, out.size()) != 1 || len != HASH) {
      throw std::runtime_error("HKDF: HMAC failed");
    }
    return out;
  };
  // The extract step: the salt is the HMAC key and the input key is the message, not the other way
  // round.
  const std::string prk = hmac(salt, input_key, {}, {});
  std::string okm;
  std::string block;
  for (unsigned char counter = 1; okm.size() < length; ++counter) {
    // The expand step: each block covers the previous one, the info and the counter, and the first
    // has an empty predecessor. For 40 bytes, two blocks give 64 and the resize drops the last 24.
    block = hmac(prk, block, info, std::string_view(reinterpret_cast<const char*>(&counter), 1));
    okm += block;
  }
  okm.resize(length);
  return okm;
}

std::string _b64(std::string_view raw) { return core::net::signatures::b64(raw); }

// Two outcomes are kept apart: a value that is not text gives none, while text that is not Base64
// throws Unreadable with the caller's words.
std::optional<std::string> _unb64(const base::json::Value& value, const std::string& what) {
  if (!value.is_string()) return std::nullopt;
  try {
    const auto bytes = core::net::signatures::unb64(value.as_string());
    return std::string(bytes.begin(), bytes.end());
  } catch (const base::ValueError&) {
    throw Unreadable(what);
  }
}

std::string _unb64_lenient(const base::json::Value& value) {
  if (!value.is_string()) {
    throw base::json::TypeError("argument should be a bytes-like object or ASCII string, not a JSON " +
                                std::string(value.is_null() ? "null" : "non-text value"));
  }
  return core::net::signatures::unb64_lenient(value.as_string());
}

// The sealer and the opener build their contexts separately, so equal values must give the same
// bytes here; a change in the form would leave existing packets unopenable.
std::string _canonical(const base::json::Value& value) { return base::json::dump_canonical(value); }

std::string commit_message(std::string_view project, std::string_view device, std::string_view request_hash_hex) {
  std::string out(COMMIT_PREFIX);
  // Both ids go in as 16 raw bytes, so the variable part comes last and the fields cannot run into
  // each other.
  out += base::uuid::read(project).raw();
  out += base::uuid::read(device).raw();
  out += from_hex(request_hash_hex);
  return out;
}

std::string _recovery_writer(const EpochKeys& epochs, std::string_view project) {
  const auto first = epochs.find(1);
  // Later epochs cannot stand in for epoch 1, since they would give a different writer. The
  // project id in the info likewise gives each project its own writer, even from an equal key.
  if (first == epochs.end()) throw NoKey(1);
  std::string info(RECOVERY_WRITER_LABEL);
  info += base::uuid::read(project).raw();
  return _hkdf_sha256(first->second, {}, info, 32);
}

std::optional<base::json::Value> _read_json(std::string_view raw) {
  // Bytes that are not UTF-8 are turned away before parsing, with the same empty answer as
  // malformed JSON.
  if (!base::text::is_valid_utf8(raw)) return std::nullopt;
  try {
    return base::json::parse(raw);
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
}

bool _has_exactly(const base::json::Value& value, std::span<const std::string_view> names) {
  // Equal counts plus the presence of each name rule out extra members, as long as names holds no
  // repeats.
  if (!value.is_object() || value.as_object().size() != names.size()) return false;
  for (std::string_view name : names) {
    if (!value.as_object().contains(name)) return false;
  }
  return true;
}

bool _is_int(const base::json::Value& value) noexcept { return value.is_int(); }

bool _is_one(const base::json::Value& value) noexcept {
  if (value.is_bool()) return value.as_bool();
  // An integer beyond 64 bits fails this test and the next, and so ends as false.
  if (value.fits_int64()) return value.as_int64() == 1;
  if (value.is_float()) return value.as_float() == 1.0;
  return false;
}

std::int64_t _int_of(const base::json::Value& value) {
  switch (value.kind()) {
    case base::json::Kind::boolean: return value.as_bool() ? 1 : 0;
    case base::json::Kind::integer:
      if (!value.fits_int64()) throw base::ValueError("the number is beyond 64 bits");
      return value.as_int64();
    case base::json::Kind::floating: {
      const double d = value.as_float();
      // NaN has to be caught by itself: comparisons with it are false, so the range check below
      // would let it through to an undefined cast.
      if (std::isnan(d)) throw base::ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw base::ValueError("cannot convert float infinity to integer");
      // Cuts toward zero as Python's int() does: 2.9 gives 2 and -2.9 gives -2.
      const double cut = std::trunc(d);
      // 2^63 is exactly representable; everything from it on is out of range.
      if (cut >= 9223372036854775808.0 || cut < -9223372036854775808.0)
        throw base::ValueError("the number is beyond 64 bits");
      return static_cast<std::int64_t>(cut);
    }
    case base::json::Kind::string: return int_of_text(value.as_string());
    default: throw base::json::TypeError("int() argument must be a string or a number");
  }
}

}  // namespace account::cipher
