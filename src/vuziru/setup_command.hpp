// vuziru/setup_command.hpp
//
// The command-line face of the hybrid build's installation: the launcher hands it the words
// after "install", and "--uninstall" with the words after "uninstall". It reads the options,
// runs the staged setup or the uninstall, prints the result as one JSON line on standard
// output and the person's lines on standard error.
#pragma once
#include <string>
#include <vector>

namespace vuziru::setup_client {

// Runs the command; gives the exit code: 0 done (and for --help), 1 refused ("Talvonix: ..."
// on standard error), 2 a usage error. Errors of another kind pass to the caller, whose entry
// ends them with its stop line and 1.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::setup_client
