// base/url_quote.cpp
#include "base/url_quote.hpp"

namespace base {

std::string quote_segment(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool is_kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                         byte == '_' || byte == '.' || byte == '-' || byte == '~';
    if (is_kept) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

}  // namespace base
