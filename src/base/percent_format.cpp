// base/percent_format.cpp
#include "base/percent_format.hpp"

namespace base {

// Fills text templates in one pass from left to right, strictly with typed arguments or leniently
// with plain parts. Inserted text is not scanned again, so a "%s" inside an argument stays
// literal.
PercentArg PercentArg::integer(const json::Value& number) {
  PercentArg arg(number.int_text());
  // Built from text, the argument starts as no number, and "%d" would refuse it.
  arg.m_is_number = true;
  return arg;
}

std::string percent_format(std::string_view format, std::initializer_list<PercentArg> args) {
  std::string out;
  out.reserve(format.size());
  const PercentArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Must come before the ++i below, which would read past the end.
    if (i + 1 == format.size()) throw PercentError("incomplete format");
    const char conversion = format[++i];
    if (conversion == '%') {
      out += '%';
      continue;
    }
    if (conversion != 's' && conversion != 'd') {
      throw PercentError(std::string("unsupported format character '") + conversion + "'");
    }
    if (next == args.end()) throw PercentError("not enough arguments for format string");
    if (conversion == 'd' && !next->is_number()) {
      throw PercentError("%d format: a real number is required, not str");
    }
    out += next->text();
    ++next;
  }
  if (next != args.end()) {
    throw PercentError("not all arguments converted during string formatting");
  }
  return out;
}

std::string fill_parts(std::string_view text, const std::vector<std::string>& parts) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%%" is not special here: "%%s" with the part "x" gives "%x". At the last byte compare sees
    // one character, so a final "%" is copied.
    if (text.compare(i, 2, "%s") == 0 && next < parts.size()) {
      out += parts[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace base
