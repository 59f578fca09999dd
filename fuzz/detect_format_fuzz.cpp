// core::talks::detect_format on a file of the fuzz bytes, whole and from a tail.
//
// Properties: the answer is one of "claude", "codex", "unknown"; a tail at least the file's
// size answers as the whole file does; a negative tail is std::invalid_argument.
//
// seeds: tests/core/data ../shared/fixtures/real
// options: -max_len=1024
// short-runs: 60000
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/talks/archive.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::scratch_folder() + "/journal.jsonl";
  fuzz::put_file(path, bytes);
  const std::string whole = core::talks::detect_format(path);
  fuzz::require(whole == "claude" || whole == "codex" || whole == "unknown", "an unknown format name", whole);
  const std::uint64_t h = fuzz::hash(bytes);
  const auto tail = static_cast<std::int64_t>(h % (size + 1));
  const std::string from_tail = core::talks::detect_format(path, tail);
  fuzz::require(from_tail == "claude" || from_tail == "codex" || from_tail == "unknown", "an unknown format name",
                from_tail);
  fuzz::require(
      core::talks::detect_format(path, static_cast<std::int64_t>(size) + static_cast<std::int64_t>(h >> 62)) == whole,
      "a tail covering the whole file told another format");
  bool is_refused = false;
  try {
    (void)core::talks::detect_format(path, -1 - static_cast<std::int64_t>(h >> 60));
  } catch (const std::invalid_argument&) {
    is_refused = true;
  }
  fuzz::require(is_refused, "a negative tail was not refused");
  return 0;
}
