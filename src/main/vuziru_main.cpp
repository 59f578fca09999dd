// The hybrid launcher.
#include "platform/fd.hpp"
#include "vuziru/launcher/launcher.hpp"

// Sees to the standard descriptors before the launcher runs, whose result becomes the exit status.
int main(int argc, char** argv) {
  platform::fill_closed_standard_fds();
  return vuziru::launcher::run(argc, argv);
}
