// base/json_writer.hpp
//
// Writes a Value as text byte for byte like Python's json.dumps with the matching options, and
// formats doubles as Python's repr(float) does (also needed outside JSON).
// Reading lives in base/json_reader.hpp.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "base/json_value.hpp"

namespace base::json {

// dump() met NaN or an infinity while allow_nan is false. The message is Python's.
class DumpError : public Error {
 public:
  using Error::Error;
};

struct DumpOptions {
  // nullopt: all on one line. n: each element on its own line, indented by n spaces per level
  // (0 gives newlines without indentation, as in Python); empty containers stay "[]" and "{}".
  std::optional<std::size_t> indent = std::nullopt;
  // true: every character outside ASCII (and U+007F) as \uXXXX in lower-case hex, astral ones
  // as a surrogate pair, a lone surrogate as itself (\ud800). false: non-ASCII bytes are copied
  // as they are, lone surrogates included (WTF-8 in, WTF-8 out).
  bool ensure_ascii = true;
  bool sort_keys = false;  // by code point (= UTF-8 byte order); stable, like Python's sort
  // Between elements; nullopt means Python's default: ", " on one line, "," when indented.
  std::optional<std::string> item_separator = std::nullopt;
  std::string key_separator = ": ";
  // Also write U+007F as \u007f when ensure_ascii is false (a canonical form asks for it).
  bool escape_del = false;
  // true: NaN, Infinity, -Infinity as those words; false: throw DumpError.
  bool allow_nan = true;
};

// The text of `value`. Throws DumpError (see allow_nan). A string holding bytes that are not
// WTF-8 gets one \ufffd per such byte when ensure_ascii is true (Python could not hold them).
std::string dump(const Value& value, const DumpOptions& options = {});

// json.dumps(value, sort_keys=True, separators=(",", ":")): members sorted by code point at
// every depth, no white space, every character outside U+0020..U+007E escaped (astral ones as
// a surrogate pair). The canonical bytes that signatures and record digests are made over.
std::string dump_canonical(const Value& value);

// Python's repr(float): the shortest text that reads back to the same double, in fixed
// notation when the decimal exponent is in -4..15 ("100000.0", "0.0001", "-0.0") and in
// exponent notation otherwise ("1e+16", "1e-05", "1.5e+300", "5e-324"); "inf", "-inf", "nan".
std::string format_float(double d);

}  // namespace base::json
