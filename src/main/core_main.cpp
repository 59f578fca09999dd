// The free entry: the free dispatcher on this process's words.
#include "core/cli/cli.hpp"
#include "platform/fd.hpp"

int main(int argc, char** argv) {
  platform::fill_closed_standard_fds();
  return core::cli::run(argc, argv);
}
