// core/hook/bad_call.hpp
//
// The refusal of a hook call made wrongly, which both free hooks give for the same two causes
// before they read anything.
#pragma once

#include <stdexcept>
#include <string>

namespace core::hook {

// The hook was called wrongly; what() is the code: "unknown-assistant" or "not-an-event".
class BadCall : public std::runtime_error {
 public:
  explicit BadCall(const std::string& code) : std::runtime_error(code) {}
};

}  // namespace core::hook
