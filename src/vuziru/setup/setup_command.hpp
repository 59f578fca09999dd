// vuziru/setup/setup_command.hpp
//
// The command-line face of the hybrid build's installation: the launcher hands it the words
// after "install", and "--uninstall" with the words after "uninstall". It reads the options,
// runs the staged setup or the uninstall, prints the result as one JSON line on standard
// output and the person's lines on standard error.
#pragma once
#include <string>
#include <vector>

namespace vuziru::setup {

// Runs the command; gives 0 when done. Throws base::ExitRequest{0} after --help,
// base::UsageError for words it does not take, base::FinishedError ("Talvonix: <text>", 1)
// when the install or the uninstall is refused or fails, and on the install road also for
// every std::runtime_error of the setup (a failed probe, an undo that failed). Errors of
// another kind (platform::OsError, ...) pass to the entry, which tells them as its own.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::setup
