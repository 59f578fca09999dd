// Small bundle folders for the setup tests: a marker and an entry that is a shell script doing
// what the test needs, so that a probe or a preparation meets every kind of answer without the
// real executable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/sandbox.hpp"

namespace setup_test {

inline const std::string MARKER_TEXT =
    R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "release": "1.2.0"})";

// A bundle at `folder` whose entry runs `script` (the lines after "#!/bin/sh").
inline std::filesystem::path fake_bundle(const std::filesystem::path& folder, std::string_view script,
                                         std::string_view marker = MARKER_TEXT) {
  std::filesystem::create_directories(folder);
  support::write_file(folder / "talvonix-bundle.json", marker);
  support::write_file(folder / "talvonix-core", "#!/bin/sh\n" + std::string(script) + "\n");
  std::filesystem::permissions(folder / "talvonix-core", std::filesystem::perms(0755));
  return folder;
}

}  // namespace setup_test
