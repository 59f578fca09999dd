// base/json_reader.hpp
//
// Reads JSON text the way Python's json.loads does: the same accepted language (NaN, Infinity
// and -Infinity included; raw control characters inside strings refused), the same error
// messages at the same places, and the same result shape (see base/json_value.hpp).
//
// Input is text already decoded to UTF-8 (WTF-8, i.e. encoded lone surrogates, is accepted):
// decoding a file's bytes, with whichever error policy it needs, is the caller's job. A byte
// that is not valid UTF-8 is still read safely: inside a string it is kept as it is, elsewhere
// it is a syntax error like any other unexpected character.
// Writing JSON lives in base/json_writer.hpp.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_value.hpp"

namespace base::json {

// Containers may nest this deep; one more is a ParseError. Python's C scanner gives up with a
// RecursionError a little below 1000 when called from a shallow stack.
inline constexpr int MAX_DEPTH = 1000;

// A document that Python's json.loads would refuse.
class ParseError : public Error {
 public:
  // `pos` is a byte offset into `doc`; lineno, colno and char_pos are derived from it.
  ParseError(std::string msg, std::string_view doc, std::size_t pos);

  // Python's message without the position, e.g. "Expecting ',' delimiter".
  const std::string& msg() const noexcept { return m_msg; }
  std::size_t pos() const noexcept { return m_pos; }            // bytes from the start
  std::size_t char_pos() const noexcept { return m_char_pos; }  // code points from the start
  std::size_t lineno() const noexcept { return m_lineno; }      // 1-based, lines end at \n
  std::size_t colno() const noexcept { return m_colno; }        // 1-based, in code points
  // what() is Python's str(JSONDecodeError): "%s: line %d column %d (char %d)".

 private:
  std::string m_msg;
  std::size_t m_pos;
  std::size_t m_char_pos;
  std::size_t m_lineno;
  std::size_t m_colno;
};

// An object held the same key twice while DuplicateKeys::refuse was asked. Raised when the
// object holding the twin is closed, so in {"a": 1, "a": {"b": 1, "b": 2}} the inner "b" is
// reported, as a Python object_pairs_hook would see it. A syntax error anywhere before that
// closing brace wins over the twin.
class DuplicateKey : public Error {
 public:
  DuplicateKey(std::string key, std::string_view doc, std::size_t pos);

  const std::string& key() const noexcept { return m_key; }  // WTF-8, as parsed
  std::size_t pos() const noexcept { return m_pos; }         // byte offset of the twin's opening quote
  std::size_t lineno() const noexcept { return m_lineno; }
  std::size_t colno() const noexcept { return m_colno; }

 private:
  std::string m_key;
  std::size_t m_pos;
  std::size_t m_lineno;
  std::size_t m_colno;
};

// The caller's should_stop answered true: the parse was given up, nothing of it is kept.
class Stopped : public Error {
 public:
  Stopped() : Error("JSON parse stopped") {}
};

enum class DuplicateKeys {
  last_wins,  // Python's dict: the last value, at the first key's place
  refuse,     // throw DuplicateKey (config files and registries)
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::last_wins;
  // Checks in the manner of Python's parse_float and parse_constant hooks, for readers stricter
  // than json.loads: called where the reader meets a number with a fraction or an exponent
  // (its text exactly as written, and the double it reads as) or one of the words NaN,
  // Infinity and -Infinity. They cannot change the value; what they throw leaves parse() as it
  // is, so the first fault in the text wins whatever its kind.
  std::function<void(std::string_view text, double value)> check_float = nullptr;
  std::function<void(std::string_view word)> check_constant = nullptr;
  // Asked about every STOP_CHECK_VALUES values; true makes parse() throw Stopped. A caller with
  // a deadline gives up on a large document instead of running past it.
  std::function<bool()> should_stop = nullptr;
};

inline constexpr unsigned STOP_CHECK_VALUES = 4096;

// parse() of a text of at least this many bytes first counts the elements and members of its
// containers in one quick pass over the text, then builds each container in place at its
// exact size: a document of many tiny values then costs its tree and its text, never a second
// copy of its largest container.
inline constexpr std::size_t SIZED_FROM = std::size_t{1} << 20;

// Parses a whole document: one value with only JSON white space (space, \t, \n, \r) around it.
// Throws ParseError ("Extra data" after the value, "Unexpected UTF-8 BOM (decode using
// utf-8-sig)" for a leading U+FEFF, ...), DuplicateKey, or Stopped (see should_stop).
Value parse(std::string_view text, const ParseOptions& options = {});

// Python's JSONDecoder.raw_decode: parses one value starting exactly at byte `pos` (white
// space there is an error, as in Python) and returns it with the byte offset just after it.
// Throws ParseError or DuplicateKey; std::out_of_range when `pos` is past the end.
std::pair<Value, std::size_t> raw_decode(std::string_view text, std::size_t pos, const ParseOptions& options = {});

}  // namespace base::json
