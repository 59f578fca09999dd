// maps_probe's `hint` and `start` subcommands: the free hooks' own code (the hint of a question,
// the start thread) run with the map component installed behind the facade, as a linked
// profile will run them. Their words are described at the top of maps_probe.cpp.
#pragma once
#include <string>
#include <vector>

namespace maps_probe {

// `hint WORDS...` and `start WORDS...`: the words after the hook's command word (e.g.
// "--assistant", "claude"), the event on standard input, the hook's own output on standard
// output. The program's command in printed lines is the probe's own path. Always 0 for an
// event, as the hooks end.
int hint(const std::vector<std::string>& words);
int start(const std::vector<std::string>& words);

}  // namespace maps_probe
