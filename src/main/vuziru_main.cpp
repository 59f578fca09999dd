// The hybrid launcher.
#include "platform/fd.hpp"
#include "vuziru/client/launcher.hpp"

int main(int argc, char** argv) {
  platform::fill_closed_standard_fds();
  return vuziru::client::run(argc, argv);
}
