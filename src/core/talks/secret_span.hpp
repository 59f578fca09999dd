// core/talks/secret_span.hpp
//
// Where a secret lies in a text, as the rules (core/talks/secret_rules.hpp) and the user's list
// (core/talks/secret_list.hpp) report it and the masking (core/talks/secrets.hpp) hides it.
// Offsets count code points of the text, never bytes.
#pragma once
#include <cstddef>

namespace core::talks {

// One place holding a secret: code points [start, end). A key body (the text between a PEM
// block's marker lines) may be empty; every other span holds at least one code point.
struct SecretSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_key_body = false;  // masked as " *** " instead of "***"

  bool operator==(const SecretSpan&) const = default;
};

}  // namespace core::talks
