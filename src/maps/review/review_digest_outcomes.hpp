// maps/review/review_digest_outcomes.hpp
//
// The outcomes of the shell commands and edits of a chat range, read from the results the
// client wrote into its journal: done, failed, still running, or finished without an exit
// code. Never guessed from what a command printed: only a result's flags, its envelope, its
// header lines or its JSON metadata count. Single journal lines live in maps/review/review_digest_lines.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "maps/review/review_digest_lines.hpp"

namespace maps::review::review_digest {

// Call id -> outcome word (OK, ERROR, UNKNOWN, NO_CODE); a later result of one id stands.
using Outcomes = std::map<std::string, std::string_view>;

// The outcomes of the tool results in the lines of [start, end) of the journal `f` ("claude",
// else read as Codex). Stops at a line without line end or one that crosses `end`; parses only
// lines that hold a result's needle. Moves the file position. Throws platform::OsError.
Outcomes outcomes(JournalFile& f, std::uint64_t start, std::uint64_t end, std::string_view client);

// One Claude result block with its line's toolUseResult (nullptr: none). Never NO_CODE.
std::string_view claude_outcome(const base::json::Value& block, const base::json::Value* envelope = nullptr);

// One Codex output (nullptr: none).
std::string_view codex_outcome(const base::json::Value* out);

struct Envelopes {
  std::vector<base::json::Value> codes;  // the integer exit codes in text order
  bool running = false;                  // an envelope without one
};

// The JSON envelopes of a Codex script output's body.
Envelopes _envelopes(std::string_view body);

}  // namespace maps::review::review_digest
