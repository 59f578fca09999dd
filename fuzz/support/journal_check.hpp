// fuzz/support/journal_check.hpp
//
// The property both journal harnesses check: a record's line number (idx, sub) and fields do
// not depend on whether the journal was read whole or through a numbered tail. What a reader
// legitimately learns only from lines before the cut is listed in journal_check.cpp, each case
// checked as narrowly as it can be.
#pragma once
#include <string_view>

#include "core/talks/readers.hpp"

namespace fuzz {

enum class JournalKind { claude, codex };

// Stages `bytes` as a journal and reads it whole, through numbered and plain tails at cuts the
// bytes choose, and as a file holding only the lines from the cut on; aborts on a difference.
void check_journal_readings(std::string_view bytes, JournalKind kind);

}  // namespace fuzz
