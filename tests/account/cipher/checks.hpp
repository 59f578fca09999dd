// What the account tests check failures with: the text of the error a call throws, and a JSON
// object with one member changed, for the tables of bad packets and envelopes.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/cipher/cipher.hpp"
#include "base/json.hpp"

namespace account_test {

// The what() of the `Error` that `call` throws, or "(no error)".
template <typename Error = account::cipher::Unreadable>
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// `json` (an object) with `member` set to the value that `value_json` spells, or removed when
// it is none.
inline std::string with_member(std::string_view json, std::string_view member,
                               std::optional<std::string_view> value_json) {
  base::json::Value object = base::json::parse(json);
  if (value_json) {
    object.set(std::string(member), base::json::parse(*value_json));
  } else {
    object.as_object().erase(member);
  }
  return base::json::dump(object);
}

}  // namespace account_test
