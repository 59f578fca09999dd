// core/search/commands.hpp
//
// The command line of the chat search: `find`, `cmd`, `context`, `today` and `index`, their
// options, help screen and exit codes, and the notices for an index that cannot be used.
// Answers go to standard output, notices to standard error, so --json output stays clean.
// The free dispatcher (core/cli/cli.hpp) hands the whole word list here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/search/failure.hpp"

namespace core::search {

// The English help screen, and the Russian head and command block.
extern const std::string_view USAGE_EN;
extern const std::string_view HELP_TEXT;
extern const std::string_view USAGE_RU_COMMANDS;

// The entry: warns about configured archive folders that are missing (unless TALKS_ROOTS is
// set), then main(). A config::ConfigError, from the configuration or from the command, passes
// to the executable's entry, which tells it as "talvonix: <text>" and ends with 2
// (core/cli/exit.hpp). So do other errors (a journal that fails in a way no step expects).
int run(const std::vector<std::string>& argv);

// Option parsing and the five commands; the exit code: 0 for an answer, also an empty one;
// 2 for an unknown or incomplete command (after the help screen). Throws base::FinishedError
// with 1 when `index` could not refresh and when `context` does not know the id, and
// base::UsageError for a bad option; the entry tells them on standard error.
int main(const std::vector<std::string>& argv);

// Prints the help screen of the current language.
void usage();

// The notice for an index at `path` that could not be used because of `error`.
std::string index_trouble(const std::string& path, const Failure& error);

// The advice to rebuild the index at `path`, for a damaged database file; else "".
std::string _build_again(const std::string& path, const Failure& error);

// Whether another process holds the writer lock of the index at `path` (probed without
// waiting and released at once); false when the lock file cannot be opened.
bool index_is_busy(const std::string& path);

}  // namespace core::search
