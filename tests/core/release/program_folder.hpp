// Small program folders for the release tests: files written with the standard library, and
// the list signed with the test release key (tests/core/release/data/test-release-key.b64),
// which the test build trusts under "test-release-1".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/net/signatures.hpp"
#include "core/release/release_keys.hpp"
#include "core/release/signed_list.hpp"
#include "support/temp_folder.hpp"

namespace release_test {

inline const std::string TEST_KEY_FILE = TALVONIX_SOURCE_DIR "/tests/core/release/data/test-release-key.b64";

inline std::array<std::uint8_t, 32> test_seed() {
  std::string text = platform_test::read_text(TEST_KEY_FILE);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const core::net::signatures::Bytes seed = core::net::signatures::unb64(text);
  std::array<std::uint8_t, 32> key{};
  EXPECT_EQ(seed.size(), key.size());
  std::copy(seed.begin(), seed.end(), key.begin());
  return key;
}

// Writes `text` at `folder`/`relative`, making the folders on the way.
inline void put(const std::filesystem::path& folder, const std::string& relative, std::string_view text) {
  const std::filesystem::path path = folder / relative;
  std::filesystem::create_directories(path.parent_path());
  platform_test::write_text(path, text);
}

inline void put_fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

inline void write_list(const std::filesystem::path& folder, const base::json::Value& list) {
  base::json::DumpOptions options;
  options.indent = 2;
  platform_test::write_text(folder / std::string(core::release::NAME), base::json::dump(list, options));
}

// Signs `folder` as it is now and writes its RELEASE.json; gives the list.
inline base::json::Value sign(const std::filesystem::path& folder, std::string_view release = "1.2.3") {
  const base::json::Value list =
      core::release::make(folder.string(), release, "abc123", test_seed(), core::release::TEST_KEY_ID);
  write_list(folder, list);
  return list;
}

// The JSON text of a value, compact, for comparing whole results including key order.
inline std::string shown(const base::json::Value& value) { return base::json::dump(value); }

}  // namespace release_test
