// A known stream of bytes in place of the cipher's random source while a guard lives, so that
// new device keys, one-time keys and nonces are known and the bytes made from them can be
// pinned; and the short byte strings the account tests build their keys from.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

#include "account/cipher/cipher.hpp"

namespace account_test {

// `count` bytes counting up from `first` (wrapping at 256): a key or nonce that is easy to name.
inline std::string counting(unsigned first, std::size_t count = 32) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>((first + i) & 0xff);
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Hands out `bytes` in order, then fails: a test that draws more than it planned is wrong.
class FixedRandom {
 public:
  explicit FixedRandom(std::string bytes) {
    s_bytes = std::move(bytes);
    s_at = 0;
    m_previous = account::cipher::swap_random_source(&draw);
  }
  ~FixedRandom() { account::cipher::swap_random_source(m_previous); }
  FixedRandom(const FixedRandom&) = delete;
  FixedRandom& operator=(const FixedRandom&) = delete;

  std::size_t left() const { return s_bytes.size() - s_at; }

 private:
  static void draw(unsigned char* out, std::size_t size) {
    if (size > s_bytes.size() - s_at) throw std::runtime_error("the fixed random stream ran out");
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(s_bytes[s_at++]);
  }

  inline static std::string s_bytes;
  inline static std::size_t s_at = 0;
  account::cipher::RandomSource m_previous;
};

}  // namespace account_test
