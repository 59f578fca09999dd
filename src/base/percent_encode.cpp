// base/percent_encode.cpp
#include "base/percent_encode.hpp"

namespace base {

// Copies unreserved bytes and escapes the others one at a time, so "é" becomes "%C3%A9".
std::string percent_encoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give HEX indexes of 0 to 15, never negative ones.
  for (const unsigned char c : text) {
    const bool is_kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~';
    if (is_kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

}  // namespace base
