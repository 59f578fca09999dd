// package_texts: writes the texts that lie beside the hybrid program in its release folder, from
// the guide the program itself is built with (vuziru/launcher/guide.hpp), so the two never drift
// apart:
//
//   package_texts FOLDER
//
//   FOLDER/README.txt      the whole guide for a person, in Russian and English (guide::readme)
//   FOLDER/INSTALL-AI.md   what an AI assistant asked to install the program does (guide::install_ai)
//   FOLDER/START-HERE.md   the short note that sends the reader to INSTALL-AI.md (guide::POINTER)
//
// The guide is the hybrid build's: it sends the reader to `connect`, the maps and the reports,
// which the free entry does not have, so the free folder gets none of these texts.
// The program never writes these files itself. scripts/make-bundle.sh runs this tool before it
// signs the folder, so the texts are in the signed list and an installed copy still verifies.
// FOLDER must exist; a file already there is replaced. Exit codes: 0 done, 2 wrong arguments,
// 1 any failure (said on standard error).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "platform/replace_file.hpp"
#include "vuziru/launcher/guide.hpp"

namespace {

int run(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fputs("usage: package_texts FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  platform::replace_file(folder / "README.txt", vuziru::launcher::guide::readme());
  platform::replace_file(folder / "INSTALL-AI.md", vuziru::launcher::guide::install_ai());
  platform::replace_file(folder / "START-HERE.md", vuziru::launcher::guide::POINTER);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "package_texts: %s\n", e.what());
    return 1;
  }
}
