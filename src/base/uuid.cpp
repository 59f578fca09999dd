#include "base/uuid.hpp"

#include <stdexcept>

namespace base::uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Uuid::raw() const { return std::string(bytes.begin(), bytes.end()); }

std::string Uuid::text() const {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0x0f];
  }
  return out;
}

Uuid read(std::string_view text) {
  const auto refuse = [] { throw std::invalid_argument("badly formed hexadecimal UUID string"); };
  if (!text.empty() && (text.front() == '{' || text.back() == '}')) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') refuse();
    text = text.substr(1, text.size() - 2);
  }
  Uuid out{};
  size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int v = hex_value(c);
    if (v < 0 || digits == 32) refuse();
    out.bytes[digits / 2] = static_cast<std::uint8_t>(out.bytes[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  if (digits != 32) refuse();
  return out;
}

Uuid version4(std::string_view random16) {
  if (random16.size() < 16) throw std::invalid_argument("a UUID needs 16 random bytes");
  Uuid out{};
  for (size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<std::uint8_t>(random16[i]);
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0f) | 0x40);
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3f) | 0x80);
  return out;
}

bool is_canonical_version4(std::string_view text) {
  try {
    const Uuid id = read(text);
    return id.text() == text && (id.bytes[6] >> 4) == 4 && (id.bytes[8] & 0xc0) == 0x80;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

}  // namespace base::uuid
