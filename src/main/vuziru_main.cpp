// The hybrid launcher.
#include "platform/fd.hpp"
#include "vuziru/launcher.hpp"

int main(int argc, char** argv) {
  platform::fill_closed_standard_fds();
  return vuziru::run(argc, argv);
}
