// vuziru/state/client_errors.cpp
#include "vuziru/state/client_errors.hpp"

namespace vuziru::state {
namespace {

std::string error_text(int status, const base::json::Value& value) {
  std::string word = "unknown";
  if (const auto* error = value.is_object() ? value.as_object().find("error") : nullptr) {
    // A member that is present but no text is shown as its JSON: {"error": 42} with status 400
    // reads "HTTP 400: 42".
    word = error->is_string() ? error->as_string() : base::json::dump(*error);
  }
  return "HTTP " + std::to_string(status) + ": " + word;
}

}  // namespace

// The text is built before `value` is moved, because base classes are initialised ahead of
// members.
ApiError::ApiError(int status, base::json::Value value)
    : std::runtime_error(error_text(status, value)), m_status(status), m_value(std::move(value)) {}

}  // namespace vuziru::state
