// maps_probe's `observe` and `review` subcommands: the map review's observation of a hook and
// its commands, with the three points of the tool that runs the review faked from a file.
// Their words are described at the top of maps_probe.cpp.
#pragma once
#include <string>
#include <vector>

namespace maps_probe {

// `observe --client claude|codex --phase start|recall`, the hook event on standard input:
// prints the lines as one JSON array and gives 0; 2 for a usage error. Throws what the
// observation throws.
int observe(const std::vector<std::string>& words);

// `review WORDS...`: the review command's own output and exit code.
int review(const std::vector<std::string>& words);

}  // namespace maps_probe
