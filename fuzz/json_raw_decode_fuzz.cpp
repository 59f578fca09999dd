// base::json::raw_decode at a position the input's first byte picks (so the fuzzer can steer
// it), beside a parse of the whole text.
//
// Properties: a value decoded at `pos` ends after `pos` and within the text; the text of the
// value alone parses to an equal value, and so does decoding at `pos` with everything after
// the value cut off (a value never depends on what follows it); at position 0, raw_decode and
// parse agree whenever only JSON white space follows the value; a position past the end is
// std::out_of_range, never a read beyond the text.
//
// seeds: tests/core/data fuzz/seeds/json_value
// options: -max_len=4096
// short-runs: 400000
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace json = base::json;
using json::Value;

std::optional<std::pair<Value, std::size_t>> decode(std::string_view text, std::size_t pos) {
  try {
    return json::raw_decode(text, pos);
  } catch (const json::ParseError& e) {
    fuzz::require(e.pos() <= text.size(), "a decode error placed outside the text", e.what());
  } catch (const json::DuplicateKey&) {
    fuzz::fail("a twin refused although twins were to be kept", text);
  }
  return std::nullopt;
}

std::optional<Value> parsed(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_at(std::string_view text, std::size_t pos) {
  const auto decoded = decode(text, pos);
  if (!decoded) return;
  const auto& [value, end] = *decoded;
  fuzz::require(end > pos && end <= text.size(), "a decoded value ends outside its text", text);
  const std::optional<Value> alone = parsed(text.substr(pos, end - pos));
  fuzz::require(alone && *alone == value, "a decoded value's own text reads otherwise", text.substr(pos, end - pos));
  const auto cut = decode(text.substr(0, end), pos);
  fuzz::require(cut && cut->second == end && cut->first == value, "a decoded value depends on what follows it", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t pos = size == 0 ? 0 : static_cast<std::size_t>(data[0]) % (size + 1);
  check_at(text, pos);
  check_at(text, 0);

  const auto at_start = decode(text, 0);
  const std::optional<Value> whole = parsed(text);
  if (at_start) {
    std::size_t rest = at_start->second;
    while (rest < size && is_json_space(text[rest])) ++rest;
    if (rest == size)
      fuzz::require(whole && *whole == at_start->first, "parse refused what raw_decode read whole", text);
  }
  if (whole && size > 0 && !is_json_space(text[0])) {
    fuzz::require(at_start.has_value() && at_start->first == *whole, "raw_decode refused what parse read", text);
  }

  bool is_refused = false;
  try {
    (void)json::raw_decode(text, size + 1);
  } catch (const std::out_of_range&) {
    is_refused = true;
  }
  fuzz::require(is_refused, "a position past the end was not refused");
  return 0;
}
