// package_texts: writes the texts that lie beside the program in its release folder, from the
// guide the program itself is built with (vuziru/client/guide.hpp), so the two never drift apart:
//
//   package_texts FOLDER PROGRAM
//
//   FOLDER/README.txt      the whole guide for a person, in Russian and English (guide::readme)
//   FOLDER/INSTALL-AI.md   what an AI assistant asked to install the program does (guide::install_ai),
//                          naming PROGRAM ("talvonix-core" or "talvonix-vuziru") as the
//                          executable to run: the free folder holds no talvonix-vuziru
//   FOLDER/START-HERE.md   the short note that sends the reader to INSTALL-AI.md (guide::POINTER)
//
// The program never writes these files itself. scripts/make-bundle.sh runs this tool before it
// signs the folder, so the texts are in the signed list and an installed copy still verifies.
// FOLDER must exist; a file already there is replaced. Exit codes: 0 done, 2 wrong arguments,
// 1 any failure (said on standard error).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/replace_file.hpp"
#include "vuziru/client/guide.hpp"

namespace {

constexpr std::string_view HYBRID = "talvonix-vuziru";

// The assistant's steps with every name of the hybrid's executable made `program`.
std::string install_ai_for(std::string_view program) {
  std::string text(vuziru::client::guide::install_ai());
  for (std::size_t at = text.find(HYBRID); at != std::string::npos; at = text.find(HYBRID, at + program.size())) {
    text.replace(at, HYBRID.size(), program);
  }
  return text;
}

int run(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]).starts_with("-") ||
      (std::string_view(argv[2]) != "talvonix-core" && std::string_view(argv[2]) != HYBRID)) {
    std::fputs("usage: package_texts FOLDER talvonix-core|talvonix-vuziru\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  platform::replace_file(folder / "README.txt", vuziru::client::guide::readme());
  platform::replace_file(folder / "INSTALL-AI.md", install_ai_for(argv[2]));
  platform::replace_file(folder / "START-HERE.md", vuziru::client::guide::POINTER);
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
