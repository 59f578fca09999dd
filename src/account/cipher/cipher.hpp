// account/cipher/cipher.hpp
//
// The building blocks of the cipher: its constants and error kinds, the primitives over
// OpenSSL (X25519, Ed25519, HKDF-SHA256, AES-256-GCM), the one random source, Base64 and the
// canonical JSON bytes, the commit message that map writes are signed over, and the project
// writer key. The objects made from them live beside this file: the sealed box
// (sealed_box.hpp), content envelopes (envelope.hpp), key packets (key_packet.hpp), the account
// key and its handoff (account_key.hpp), account copies (account_copy.hpp) and the keyring
// that keeps this device's keys (keyring.hpp).
//
// Byte strings are std::string. Two kinds of failure are kept apart: a bad argument of the
// caller is std::invalid_argument with a fixed English text; input that cannot be read, checked
// or opened is Unreadable with a fixed English text.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/kind_name.hpp"

namespace account::cipher {

// The `v` of every object and context of the cipher.
inline constexpr std::int64_t VERSION = 1;
// The `alg` of a content envelope and its member names, in their order.
inline constexpr std::string_view ALG = "A256GCM";
inline constexpr std::array<std::string_view, 5> FIELDS = {"v", "alg", "epoch", "nonce", "ct"};
// The `alg` of a key packet and its member names.
inline constexpr std::string_view PACKET_ALG = "X25519-HKDF-SHA256-A256GCM-Ed25519";
inline constexpr std::array<std::string_view, 8> PACKET_FIELDS = {"v",     "alg", "epoch",     "epk",
                                                                  "nonce", "ct",  "from_sign", "sig"};
// The `alg` of the objects that carry a sealed box (a handoff, an account copy) and their members.
inline constexpr std::string_view HANDOFF_ALG = "X25519-HKDF-SHA256-A256GCM";
inline constexpr std::array<std::string_view, 5> HANDOFF_FIELDS = {"v", "alg", "epk", "nonce", "ct"};
inline constexpr std::array<std::string_view, 6> ACCOUNT_COPY_FIELDS = {"v",   "alg",   "account_version",
                                                                        "epk", "nonce", "ct"};
// The fixed beginnings of the two signed messages, each ending in one zero byte.
inline constexpr std::string_view COMMIT_PREFIX{"talvonix-commit-v2\0", 19};
inline constexpr std::string_view ACCOUNT_COPY_PREFIX{"talvonix-account-copy-v1\0", 25};
// The HKDF label of the project writer key (_recovery_writer). PROVISIONAL: the recovery
// packets that share this key are not built yet, and their peers may fix another label; until
// then a test vector pins this one, so that any change of it is a deliberate one.
inline constexpr std::string_view RECOVERY_WRITER_LABEL = "talvonix-recovery-writer-v1";

// Epoch keys: project key epoch (from 1) -> its 32-byte key, in ascending order.
using EpochKeys = std::map<std::int64_t, std::string>;

// Input that cannot be read, checked or opened. what() is the fixed English text.
class Unreadable : public std::runtime_error, public base::KindName {
 public:
  explicit Unreadable(const std::string& message) : std::runtime_error(message) {}
  std::string python_name() const override { return "Unreadable"; }
};

// The key of an epoch is missing: "no key of epoch 3".
class NoKey : public Unreadable {
 public:
  explicit NoKey(std::int64_t epoch) : Unreadable("no key of epoch " + std::to_string(epoch)), m_epoch(epoch) {}
  std::int64_t epoch() const noexcept { return m_epoch; }

 private:
  std::int64_t m_epoch;
};

// The two failures of the primitives that callers turn into their own Unreadable texts: an
// AES-GCM tag that does not verify, and an Ed25519 signature that does not hold.
class InvalidTag : public std::runtime_error {
 public:
  InvalidTag() : std::runtime_error("the authentication tag does not verify") {}
};
class InvalidSignature : public std::runtime_error {
 public:
  InvalidSignature() : std::runtime_error("the signature does not verify") {}
};

// `size` bytes from the secure random source. Every new key, one-time key pair and nonce of the
// cipher is drawn here, in the order the operations describe. Throws std::runtime_error when
// the source fails.
std::string random_bytes(std::size_t size);

// Where random_bytes draws from: OpenSSL's RAND_bytes unless a test has put a fixed stream in
// its place to pin vectors. Gives the previous source back; null restores RAND_bytes. Only
// tests call it.
using RandomSource = void (*)(unsigned char* out, std::size_t size);
RandomSource swap_random_source(RandomSource source);

// A new 32-byte project key.
std::string new_key();

// AES-GCM (a 32-byte key gives AES-256-GCM; 16 and 24 bytes are taken too) with a 12-byte
// nonce. Encrypting gives the ciphertext followed by the 16-byte tag. Decrypting throws
// InvalidTag when the tag does not verify, also for input shorter than the tag. A key or nonce
// of another length throws std::invalid_argument.
std::string _aesgcm_encrypt(std::string_view key, std::string_view nonce, std::string_view data,
                            std::string_view associated);
std::string _aesgcm_decrypt(std::string_view key, std::string_view nonce, std::string_view data,
                            std::string_view associated);

// A new X25519 private key (32 bytes from random_bytes), clamped as OpenSSL's own key
// generation stores it.
std::string _x25519_new();

// X25519 over raw 32-byte keys. The public key of a private one; the shared secret of a private
// and a public key, refused with std::invalid_argument when it is all zeros (a low-order public
// key gives that); any key of another length is std::invalid_argument too.
std::string _x25519_public(std::string_view private_key);
std::string _x25519_shared(std::string_view private_key, std::string_view public_key);

// Ed25519 over the raw 32-byte seed and public key. Signing is deterministic (64 bytes).
// Verifying throws InvalidSignature when the signature does not hold or is not 64 bytes, and
// std::invalid_argument for a public key that is not 32 bytes.
std::string _ed25519_public(std::string_view seed);
std::string _ed25519_sign(std::string_view seed, std::string_view message);
void _ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

// HKDF (RFC 5869) over SHA-256; an empty `salt` is the hash length of zero bytes. At most
// 255 * 32 bytes of output.
std::string _hkdf_sha256(std::string_view input_key, std::string_view salt, std::string_view info, std::size_t length);

// Standard Base64 with "=" padding and no line breaks.
std::string _b64(std::string_view raw);
// The strict decoding of a member: none when `value` is no text (the caller checks for that);
// Unreadable(`what`) for a text that is not strict standard Base64 or not ASCII.
std::optional<std::string> _unb64(const base::json::Value& value, const std::string& what);
// The forgiving decoding used for the program's own files (Python's b64decode): throws
// base::ValueError for a text it cannot read and base::json::TypeError for a value that is no
// text.
std::string _unb64_lenient(const base::json::Value& value);

// The canonical JSON bytes of a value: members sorted by code point at every depth, "," and ":"
// without spaces, pure ASCII (\u escapes in lower-case hex, surrogate pairs beyond the BMP).
std::string _canonical(const base::json::Value& value);

// The bytes a map write's signature covers: COMMIT_PREFIX, the 16 bytes of each UUID, then the
// bytes `request_hash_hex` spells (83 bytes for a SHA-256). Throws std::invalid_argument for an
// id that is not a UUID or a hash that is not hex (white space between two-digit pairs is
// allowed, as Python's bytes.fromhex allows it).
std::string commit_message(std::string_view project, std::string_view device, std::string_view request_hash_hex);

// The 32-byte Ed25519 seed of a project's writer key, the same for every holder of the key of
// epoch 1 and the project id. Throws NoKey(1) without epoch 1 and std::invalid_argument for a
// project that is not a UUID.
std::string _recovery_writer(const EpochKeys& epochs, std::string_view project);

// The JSON value of received bytes, or none when they are not UTF-8, not JSON, or nested
// deeper than the reader allows: every reader of the cipher refuses all three with one text.
std::optional<base::json::Value> _read_json(std::string_view raw);
// Whether `value` is an object whose member names are exactly `names`, in any order.
bool _has_exactly(const base::json::Value& value, std::span<const std::string_view> names);

// Python's view of JSON values, for the checks the cipher's readers share.
// An integer and not a boolean.
bool _is_int(const base::json::Value& value) noexcept;
// Equal to 1 as Python compares numbers: 1, 1.0 and true are.
bool _is_one(const base::json::Value& value) noexcept;
// Python's int() of a value: an integer as it is, a boolean as 0 or 1, a float cut towards zero,
// a text of decimal digits (white space around, a sign, "_" between digits allowed). Throws
// base::ValueError for a text or float it cannot read or a number beyond 64 bits, and
// base::json::TypeError for null, a list or an object.
std::int64_t _int_of(const base::json::Value& value);

}  // namespace account::cipher
