// vuziru/launcher.hpp
//
// Every start of the hybrid executable: where the program lies, how it starts itself, the
// profile marker beside its folder, the --version line (its release number is CMake's,
// vuziru/release_number.hpp), and the command table that hands the
// words to the module that serves them. Rows whose modules are not in this build yet are not
// in the table, so their words reach the free entry like any other.
#pragma once
#include <string>
#include <vector>

namespace vuziru {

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

}  // namespace vuziru
