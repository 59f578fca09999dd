// account/cipher/account_copy.hpp
//
// Account copies: all of a project's epoch keys with its name, sealed (sealed_box.hpp) to the
// public key of one version of the account key, so that whoever holds that account private key
// can open the project's keys; the signature over a copy by the project writer key; and the copy
// mark, the keyring's record of which version and epochs the last copy held (kept by
// keyring.hpp in the project key file).
//
// A copy is the canonical JSON of {"account_version", "alg": HANDOFF_ALG, "ct", "epk", "nonce",
// "v": 1}; what is sealed is the canonical JSON of {"epochs": {"1": key, ...}, "name"}.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/cipher/cipher.hpp"
#include "base/json.hpp"

namespace account::cipher {

struct CopySignature {
  std::string writer_key;     // Base64 of the project writer's Ed25519 public key
  std::string signature_b64;  // Base64 of its signature over account_copy_message()
};

struct CopyMark {
  std::int64_t version;              // the account key version of the copy
  std::vector<std::int64_t> epochs;  // ascending, each once
  std::string sha256;                // of the copy's bytes, 64 lower-case hex digits
  friend bool operator==(const CopyMark&, const CopyMark&) = default;
};

// The canonical JSON of {"account", "kind": "account-copy", "project" (canonical UUID text),
// "v": 1, "version"}. Throws std::invalid_argument of the UUID reader, then of _account_id, then
// of _account_version.
std::string _copy_context(std::string_view project, const base::json::Value& account, const base::json::Value& version);

// Seals `epochs` and `name` to `account_public` (Base64 of an X25519 public key). Throws
// std::invalid_argument only, in this order: the context's errors, "the name of a project is
// text", "a copy holds the keys of epochs from 1, 32 bytes each", "the key to seal to is a
// public key of X25519, 32 bytes in base64".
std::string seal_account_copy(std::string_view account_public, const EpochKeys& epochs, const base::json::Value& name,
                              std::string_view project, const base::json::Value& account,
                              const base::json::Value& version);

// Opens a copy with the account private key (32 raw bytes) and gives the epoch keys with the
// project name. Throws Unreadable only: "not an account copy", "an account copy of another
// version", "the version of the account key of a copy", "a copy is asked for with a project or
// an account that is not named right", "the account key is 32 bytes", "an account copy bytes",
// "an account copy is not for this key or is changed", "the account copy holds no keys".
std::pair<EpochKeys, std::string> open_account_copy(std::string_view account_private, std::string_view packet,
                                                    std::string_view project, const base::json::Value& account);

// The 73 bytes a copy's signature covers: ACCOUNT_COPY_PREFIX, the project id's 16 bytes and
// the SHA-256 of `packet` as it is. Throws std::invalid_argument for a project that is no UUID.
std::string account_copy_message(std::string_view packet, std::string_view project);

// Signs a copy with the project writer key (_recovery_writer). Throws NoKey(1) without epoch 1,
// and the UUID reader's std::invalid_argument.
CopySignature sign_account_copy(const EpochKeys& epochs, std::string_view packet, std::string_view project);

// A checked copy mark from what a caller or the project key file holds: `epochs` a list of
// integers from 1 (given back ascending and without repeats), `sha256` 64 lower-case hex
// digits. Throws std::invalid_argument: "a version of the account key is a number from 1",
// "the epochs of a copy are a list of numbers from 1", "the fingerprint of a copy is the sha256
// of its packet, 64 lower-case hex digits".
CopyMark _copy_mark(const base::json::Value& version, const base::json::Value& epochs, const base::json::Value& sha256);

// The mark as the project key file holds it.
base::json::Value copy_mark_json(const CopyMark& mark);

}  // namespace account::cipher
