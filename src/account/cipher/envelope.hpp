// account/cipher/envelope.hpp
//
// The content envelope: one piece of a project's content sealed under the key of one project
// key epoch with AES-256-GCM, bound to its project, commit and base through a context that is
// never stored, so content moved to another project, commit, base or epoch no longer opens.
// The epochs themselves are kept by the keyring (keyring.hpp).
//
// An envelope is the canonical JSON of {"alg": "A256GCM", "ct": ..., "epoch": E, "nonce": ...,
// "v": 1}, with `nonce` (12 bytes) and `ct` (ciphertext and tag) in standard Base64.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "account/cipher/cipher.hpp"
#include "base/json.hpp"

namespace account::cipher {

// The names a sealer and an opener bind an envelope to; each goes into the context as the
// JSON value it is.
struct Naming {
  base::json::Value project;
  base::json::Value commit;
  base::json::Value base;
};

struct ParsedEnvelope {
  std::int64_t epoch;  // from 1
  std::string nonce;   // 12 bytes
  std::string ct;
};

// The associated data: canonical JSON of {"base", "commit", "epoch", "project", "v": 1}.
std::string context(const Naming& naming, std::int64_t epoch);

// Seals `plain` under `key` (32 bytes) for `epoch`, with a fresh nonce from random_bytes.
// Neither key nor epoch is checked: the caller names the epoch of the key it passes. Throws
// only what AES-GCM throws (std::invalid_argument for a key it cannot take).
std::string seal(std::string_view key, std::int64_t epoch, std::string_view plain, const Naming& naming);

// Reads an envelope. Throws Unreadable: "not an envelope", "envelope of another version: V A"
// (the received `v` and `alg` as Python shows them), "envelope epoch" (not an integer from 1,
// or one beyond 64 bits, which could name no stored key), "envelope bytes".
ParsedEnvelope parse(std::string_view envelope);

// Opens an envelope with the key of its epoch. Throws what parse() throws, NoKey for an epoch
// without a key, and Unreadable "the seal of the envelope does not hold" when the tag fails.
std::string unseal(const EpochKeys& epochs, std::string_view envelope, const Naming& naming);

}  // namespace account::cipher
