// The review state's checks and the saved-fields check over any JSON text.
//
// Properties: the version-2 and version-1 checks fail only with the shape or member error (never
// a crash or another exception); a state that passes the version-2 check encodes to ASCII and
// reads back equal, and passes again; a version-1 state that passes migrates; saved_shape
// fails only with a ReviewError carrying a hint and the example.
//
// seeds: fuzz/seeds/review_state fuzz/seeds/json_value
// options: -max_len=16384
// short-runs: 10000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "maps/review/map_review.hpp"

namespace mr = maps::review::map_review;
using base::json::Value;

namespace {

// Runs `check` on a copy of `value`; true when it passed.
template <typename Check>
bool passes(const Value& value, Check check, Value& checked) {
  checked = value;
  try {
    check(checked);
    return true;
  } catch (const mr::ShapeError&) {
  } catch (const mr::MemberError&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The load refuses text that is not UTF-8 before parsing; the checks never see such bytes.
  if (!base::text::is_valid_utf8(text)) return 0;
  Value value;
  try {
    value = base::json::parse(text);
  } catch (const base::json::Error&) {
    return 0;
  }
  Value checked;
  if (passes(value, mr::_check_v2, checked)) {
    const std::string bytes = mr::encoded(checked);
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) > 0x7e || static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    Value again = base::json::parse(bytes);
    if (!(again == checked)) std::abort();
    Value twice;
    if (!passes(again, mr::_check_v2, twice)) std::abort();
  }
  if (passes(value, mr::_check_v1, checked)) (void)mr::migrate(checked);
  try {
    mr::saved_shape(value);
  } catch (const mr::ReviewError& error) {
    if (!error.hint() || !error.example()) std::abort();
  }
  return 0;
}
