// core/hook/bad_call.hpp
//
// The refusal of a hook call made wrongly, which both free hooks give for the same two causes
// before they read anything.
#pragma once

#include <stdexcept>
#include <string>

#include "base/kind_name.hpp"

namespace core::hook {

// The hook was called wrongly; what() is the code: "unknown-assistant" or "not-an-event".
class BadCall : public std::runtime_error, public base::KindName {
 public:
  explicit BadCall(const std::string& code) : std::runtime_error(code) {}
  std::string python_name() const override { return "BadCall"; }
};

}  // namespace core::hook
