// account/cipher/account_key.hpp
//
// The account key: the account's X25519 key pair in numbered versions from 1. The server hands
// the private half of one version to a signed-in device as a handoff, a sealed box
// (sealed_box.hpp) to the device's box key bound to the account id, the version and that box
// key. Here: the validators that handoffs and account copies share, the handoff context, the
// public key of an account private key, and the reader of the device file's `account` section.
// Opening a handoff and keeping its key are the keyring's (keyring.hpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace account::cipher {

// The account id unchanged. Throws std::invalid_argument("an account is named by its id")
// unless it is non-empty text.
std::string _account_id(const base::json::Value& account);

// The version. Throws std::invalid_argument("a version of the account key is a number from 1")
// unless it is an integer (not a boolean) from 1 within 64 bits.
std::int64_t _account_version(const base::json::Value& version);

// The canonical JSON of {"account", "kind": "account-handoff", "to_box", "v": 1, "version"}.
// Throws the validators' errors, the account checked first; `to_box` is taken as it is.
std::string _handoff_context(const base::json::Value& account, const base::json::Value& version,
                             std::string_view to_box);

// The standard Base64 of the X25519 public key of a 32-byte account private key. Throws
// std::invalid_argument("a key of the account is 32 bytes") for any other length.
std::string account_public(std::string_view private_key);

// The account keys held in a device file's content: version -> (account id, 32-byte private
// key). Entries whose name is not the exact decimal text of a version from 1, whose account id
// is not non-empty text, or whose `private` is not strict Base64 of 32 bytes are skipped.
std::map<std::int64_t, std::pair<std::string, std::string>> _account_keys(const base::json::Object& data);

}  // namespace account::cipher
