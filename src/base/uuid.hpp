// base/uuid.hpp
//
// Reading a UUID in the forms people and servers write it: 32 hex digits in either case, with
// or without hyphens, optionally in braces. Every form of one UUID gives the same 16 bytes and
// the same canonical text, so ids can be compared and bound into signed bytes whatever form
// they arrived in. A new random UUID is made from random bytes the caller draws (the program has
// one random source, which tests can pin).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::uuid {

struct Uuid {
  std::array<std::uint8_t, 16> bytes;  // in the order of the digits

  // The 16 bytes as a byte string.
  std::string raw() const;
  // Lower case with hyphens after the 8th, 12th, 16th and 20th digit.
  std::string text() const;
};

// Reads `text`: "{" and "}" around it (both or neither), hyphens anywhere, then exactly 32 hex
// digits. Throws std::invalid_argument("badly formed hexadecimal UUID string") for anything
// else.
Uuid read(std::string_view text);

// A random (version 4, RFC 4122 variant) UUID made of `random16`, whose first 16 bytes are
// used with the version and variant bits set over them. Throws std::invalid_argument when fewer
// than 16 bytes are given.
Uuid version4(std::string_view random16);

// Whether `text` is the canonical text (lower case, hyphenated, no braces) of a version 4 UUID
// with the RFC 4122 variant.
bool is_canonical_version4(std::string_view text);

}  // namespace base::uuid
