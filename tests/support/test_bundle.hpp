// support/test_bundle.hpp
//
// A native bundle folder made from the built core executable, for the tests that place, probe
// or run an installed copy (in-process and end to end): the executable copied as
// talvonix-core, the marker talvonix-bundle.json with the release the executable prints, and
// RELEASE.json signed with the test release key. scripts/make-test-bundle.sh makes the same
// folder by hand. Needs core_release linked (the signing) and TALVONIX_CORE_EXE built.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/release/program_folder.hpp"
#include "platform/process.hpp"
#include "support/sandbox.hpp"

namespace support {

// The release the built core executable answers --version with (the project's version).
inline std::string core_release_number() {
  const platform::RunResult got = platform::run({TALVONIX_CORE_EXE, "--version"}, {}, 60'000);
  std::string out = got.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_TRUE(out.starts_with("talvonix ")) << out;
  return out.substr(std::string_view("talvonix ").size());
}

enum class Signing { signed_list, unsigned_bundle };

// Makes the bundle at `folder`, which must not exist yet, with the files `extra` besides (each
// holding its own name and a line feed), and gives its path. Its marker and signed list carry
// `release` (the executable's own release when empty): the placed copy still answers with the
// executable's, which is all an install asks of it.
inline std::filesystem::path make_test_bundle(const std::filesystem::path& folder,
                                              Signing signing = Signing::signed_list,
                                              const std::vector<std::string>& extra = {}, std::string release = {}) {
  if (release.empty()) release = core_release_number();
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(TALVONIX_CORE_EXE, folder / "talvonix-core");
  std::filesystem::permissions(folder / "talvonix-core", std::filesystem::perms(0755));
  write_file(
      folder / "talvonix-bundle.json",
      R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": "free", "release": ")" +
          release + "\"}\n");
  for (const std::string& file : extra) release_test::put(folder, file, file + "\n");
  if (signing == Signing::signed_list) release_test::sign(folder, release);
  return folder;
}

}  // namespace support
