// vuziru/launcher/launcher.hpp
//
// Every start of the hybrid executable: the profile named by the marker beside the program
// folder, and the run of one command: the row of the command table
// (vuziru/launcher/launcher_commands.hpp) that takes the words, else the free entry, its outcome
// recorded with the usage reporter. Where the program and its marker lie is
// vuziru/places/program_places.hpp's.
#pragma once

namespace vuziru::launcher {

// The whole start: gives the exit code.
int run(int argc, char** argv);

}  // namespace vuziru::launcher
