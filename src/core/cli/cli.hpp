// core/cli/cli.hpp
//
// The free dispatcher: the one entry through which every command word of the free features
// and of the program's upkeep runs. It fixes the program's command for this process, tests the
// words in a fixed order and hands them to the part that owns the first word; the part's
// integer is the exit code. Its texts (USAGE, UNKNOWN, ...) are in core/cli/texts.hpp.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup/release_number.hpp"

namespace core::cli {

// The release of the free edition, printed by the version branch: the project's version, the
// same number the install asks a placed copy for (core/setup/release_number.hpp).
inline constexpr std::string_view RELEASE = setup::RELEASE_NUMBER;

// Runs the words and gives the exit code. Throws base::UsageError for UNKNOWN and the option
// parsers' refusals, base::ExitRequest after a help, base::AnswerError when `language` cannot
// read or write the configuration; lets area errors (a configuration that cannot be loaded, ...)
// and other errors through to the entry.
int main(const std::vector<std::string>& words);

// The whole start of the free entry executable: main() on argv[1:], its end turned into the
// exit code by exit_code_of (core/cli/exit.hpp).
int run(int argc, char** argv);

struct WhereOptions {
  std::optional<std::string> cwd;
  bool json = false;
};
// Prints which project a folder belongs to and where its chats and maps are. Throws
// core::config::ConfigError when the configuration cannot be loaded.
int where(const WhereOptions& options);

// The usage text of a language, followed by the map component's help.
std::string usage(std::string_view language = "en");

// Replaces the refresh of the assistant connections that runs before most commands
// (core/connect/connections_refresh.hpp); the hybrid's free entry puts a no-op there for good.
void set_connections_refresh(std::function<void()> refresh);

}  // namespace core::cli
