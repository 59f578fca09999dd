// support/hybrid_package.hpp
//
// A package folder of the hybrid build for the tests that install it for real: the built
// talvonix-vuziru with its BUILD-MANIFEST.json, signed with the test release key unless
// `is_signed` is false. Needs core_release linked (the signing) and TALVONIX_VUZIRU_EXE built.
#pragma once

#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "core/release/program_folder.hpp"
#include "support/sandbox.hpp"

namespace support {

// The package <sandbox>/pkg for the release 1.2.3; another release is made in a folder of its
// own (<sandbox>/pkg-<release>), with one more file, extra.txt, holding the release.
inline std::filesystem::path hybrid_package(const Sandbox& box, bool is_signed = true,
                                            const std::string& release = "1.2.3") {
  namespace fs = std::filesystem;
  const fs::path folder = box.root() / (release == "1.2.3" ? "pkg" : "pkg-" + release);
  fs::create_directories(folder);
  fs::copy_file(TALVONIX_VUZIRU_EXE, folder / "talvonix-vuziru", fs::copy_options::overwrite_existing);
  if (release != "1.2.3") box.write(folder / "extra.txt", release + "\n");
  const std::string digest =
      base::digest::hex_digest(base::digest::Algorithm::sha256, box.read(folder / "talvonix-vuziru"));
  box.write(folder / "BUILD-MANIFEST.json", R"({"talvonix-vuziru": ")" + digest + R"("})");
  if (is_signed) release_test::sign(folder, release);
  return folder;
}

}  // namespace support
