// A handoff as the account server makes one: the account key sealed to a device's box key, with
// `v` and `alg` beside the box, as canonical JSON.
#pragma once
#include <string>
#include <string_view>

#include "account/cipher/account_key.hpp"
#include "account/cipher/cipher.hpp"
#include "account/cipher/sealed_box.hpp"
#include "base/json.hpp"

namespace account_test {

inline std::string handoff(std::string_view to_box, const base::json::Value& account, const base::json::Value& version,
                           std::string_view plain) {
  namespace cipher = account::cipher;
  const cipher::SealedBox box = cipher::_seal_to(to_box, cipher::_handoff_context(account, version, to_box), plain);
  base::json::Value out = base::json::Value::object();
  out.set("v", 1);
  out.set("alg", cipher::HANDOFF_ALG);
  out.set("epk", box.epk);
  out.set("nonce", box.nonce);
  out.set("ct", box.ct);
  return cipher::_canonical(out);
}

}  // namespace account_test
