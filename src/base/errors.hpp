// base/errors.hpp
//
// The error kinds that several areas share. Area errors with message keys (ConfigError and
// the like) live with their areas; these are the generic ones whose text is fixed English.
#pragma once
#include <stdexcept>
#include <string>

namespace base {

// A malformed value that is no configuration error: a text that is not strict Base64, a
// server address that breaks the address rule. Its text is shown as it stands.
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace base
