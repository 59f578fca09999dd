// The free entry: the free dispatcher on this process's words.
#include "core/cli/cli.hpp"

int main(int argc, char** argv) { return core::cli::run(argc, argv); }
