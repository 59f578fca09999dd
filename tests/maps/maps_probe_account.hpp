// maps_probe's `account` subcommands: the account connection driven from the command line
// against a server named the way the connection finds one. Its words are described at the top
// of maps_probe.cpp.
#pragma once
#include <string>
#include <vector>

namespace maps_probe {

// Runs `account WORDS...` and gives the exit code: 0 for an answer, 1 for an account failure
// (printed as its error line), 2 for a usage error. Throws what the connection throws besides
// its Failed (a file that cannot be written).
int account(const std::vector<std::string>& words);

}  // namespace maps_probe
