// core/setup/native_prepare.hpp
//
// Preparing a freshly placed native bundle before its launcher is written: its own core
// executable runs the hidden command "_prepare", which brings the chat index up to date and
// proves that the hint's read-only reader can open it. prepare() is the parent side, run by the
// install; prepare_worker() is the "_prepare" command itself, run by the free dispatcher.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/environment.hpp"

namespace core::setup::native {

// The whole preparation may take this long.
inline constexpr std::int64_t PREPARE_LIMIT_MS = 600'000;
// The reader check after the index run must be done within this.
inline constexpr double READER_DEADLINE_S = 10.0;
// A failure text is cut to this many characters (code points).
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 1000;

// The error of a preparation that could not be run to its end: a child that exited with
// another code than 0 (what() is its stderr trimmed, else its stdout trimmed, else
// "preparation exited with code N", cut to FAILURE_TEXT_LIMIT characters), or one that ran
// past PREPARE_LIMIT_MS and was killed ("preparation did not finish within 600 s").
class PrepareError : public std::runtime_error {
 public:
  explicit PrepareError(const std::string& text) : std::runtime_error(text) {}
};

// Runs `bundle`/entry_name() with the one word "_prepare", environment `env` (this process's
// when none), in a fresh folder "talvonix-prepare-*" of the temporary folder (removed after,
// whatever the outcome), null input, output captured and decoded as UTF-8 with invalid bytes
// replaced. Returns on exit code 0. Throws PrepareError as above, platform::OsError when the
// child cannot be started or the work folder cannot be made.
void prepare(const std::string& bundle, const std::optional<platform::Environment>& env);

// The "_prepare" command: prepares the map component (nothing in the free edition), runs
// the search command "index --json" in this process and, when that gave 0, opens the hint's
// read-only index reader on the index path and reads its state within READER_DEADLINE_S,
// closing it also when that fails. Gives the exit code of the index run; its failure
// (base::FinishedError) and the errors of the reader check pass to the entry.
int prepare_worker();

}  // namespace core::setup::native
