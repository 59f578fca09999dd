// vuziru/client/launcher.hpp
//
// Every start of the hybrid executable: where the program lies, how it starts itself, the
// profile marker beside its folder, and the run of one command: the row of the command table
// (vuziru/client/launcher_commands.hpp) that takes the words, else the free entry, its outcome
// recorded with the usage reporter.
#pragma once
#include <string>
#include <vector>

namespace vuziru::client {

// The running executable, absolute with links resolved.
std::string program();
// The folder that holds it (normally talvonix.dist).
std::string root();
// The argument list that starts this same program.
std::vector<std::string> self();
// The default profile of the connected client: ~/.talvonix/vuziru/profile.json.
std::string profile();
// The program's own command as one shell line.
std::string command();
// The profile marker: ROOT's name with ".vuziru.json", beside ROOT.
std::string marker_path();

// The whole start: gives the exit code.
int run(int argc, char** argv);

}  // namespace vuziru::client
