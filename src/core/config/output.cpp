/*
 * Escapes text that has no UTF-8 form and sends it to standard output or standard error. The three
 * writers all pass through printable, and told_help prints help but turns a refusal into an
 * exception.
 */
#include "core/config/output.hpp"

#include <cstdio>

#include "base/errors.hpp"
#include "platform/process.hpp"

namespace core::config::output {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0) {
      const unsigned cp = 0xD000u | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", cp);
      out += buffer;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void print(std::string_view text) { platform::write_stdout(printable(text) + "\n"); }

void print_error(std::string_view text) { platform::write_stderr(printable(text) + "\n"); }

void write(std::string_view text) { platform::write_stdout(printable(text)); }

bool told_help(const base::options::Reading& reading) {
  switch (reading.stop) {
    case base::options::Stop::help: print(reading.text); return true;
    case base::options::Stop::refusal: throw base::UsageError(reading.text);
    case base::options::Stop::none: break;
  }
  return false;
}

}  // namespace core::config::output
