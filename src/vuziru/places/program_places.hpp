// vuziru/places/program_places.hpp
//
// Where the running hybrid program lies and how it starts itself: its executable, the folder
// that holds it, its own argument list and shell command, the default profile of the connected
// client, and the profile marker beside the program folder. Every command of the hybrid reads
// them here; reading the marker and running a command is the launcher's
// (vuziru/launcher/launcher.hpp), and the places of an installation are the setup's.
#pragma once
#include <string>
#include <vector>

namespace vuziru::places {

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
// Whether the marker at `path` is a file as the installer writes one: a regular file, a link to
// one followed. A FIFO, a device (such as /dev/zero behind a link), a socket, a folder or a
// dangling link at its name is no marker: the setup takes it as absent and writes or removes a
// marker in its place, where reading it waited for ever, never ended or failed. Never throws.
bool is_marker_file(const std::string& path);

}  // namespace vuziru::places
