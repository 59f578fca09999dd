// core/cli/exit.hpp
//
// How a command's end becomes the process's exit code, once for both executables: the
// command's own integer, a base::ExitRequest's code, and an error that escapes the command
// told on standard error with its code. The hook entries will have a sibling of their own that
// catches everything and gives the empty answer with 0.
#pragma once
#include <functional>

namespace core::cli {

// Runs `command` and gives its exit code:
// - what it returns;
// - base::ExitRequest: its code (what there was to tell is told);
// - an area error (base::AreaError: ConfigError, ...): told in its frame and ended with its
//   exit code: "talvonix: <shown()>" on standard error; shown() as it stands there for the
//   areas that frame their own words (base::FinishedError, base::UsageError); for a command
//   that answers in JSON (base::AnswerError) {"error": <shown()>} on one line of standard
//   output, non-ASCII characters kept;
// - platform::OsError, core::store::sqlite::Error or any other std::exception: "talvonix: <what()>"
//   on standard error and 1.
// When standard error itself cannot be written the code is all that is left to tell. Nothing
// escapes but what is no std::exception and no ExitRequest.
int exit_code_of(const std::function<int()>& command);

}  // namespace core::cli
