// A Codex journal: the fuzz bytes as the file, read whole and through tails.
// The property and what a tail may fairly not know are in support/journal_check.cpp.
//
// seeds: tests/core/data ../shared/fixtures/real/codex fuzz/seeds/codex_journal
// options: -max_len=1024
// short-runs: 40000
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/journal_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_journal_readings(std::string_view(reinterpret_cast<const char*>(data), size), fuzz::JournalKind::codex);
  return 0;
}
