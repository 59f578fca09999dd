// The rules-signing key of the tests, whose public half a test build trusts under
// account::connection::rules::TEST_KEY_ID, and the signing of a rules document with it.
#pragma once
#include <string>

#include "account/cipher/cipher.hpp"
#include "base/json.hpp"

namespace account_test {

// The Ed25519 seed: the bytes 32..63.
inline std::string rules_seed() {
  std::string seed;
  for (int i = 32; i < 64; ++i) seed += static_cast<char>(i);
  return seed;
}

// `doc` with its `sig` made over its canonical bytes (every member but `sig`).
inline base::json::Value signed_rules(base::json::Value doc) {
  namespace cipher = account::cipher;
  doc.as_object().erase("sig");
  doc.set("sig", base::json::Value(cipher::_b64(cipher::_ed25519_sign(rules_seed(), cipher::_canonical(doc)))));
  return doc;
}

}  // namespace account_test
