// The hybrid launcher.
#include "vuziru/launcher.hpp"

int main(int argc, char** argv) { return vuziru::run(argc, argv); }
