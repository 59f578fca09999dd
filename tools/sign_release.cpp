// sign_release: writes the signed list of files RELEASE.json into a program folder.
//
//   sign_release FOLDER RELEASE COMMIT KEY_FILE KEY_ID
//
// KEY_FILE holds the standard Base64 of the 32-byte Ed25519 seed (a trailing line end is
// fine). The list is written indented by 2, replacing any list already there. Exit codes: 0
// done, 2 wrong arguments, 1 any failure (said on standard error). Built only with
// TALVONIX_TEST_RELEASE_KEY, for the tests and for packaging; scripts/sign-test-release.sh
// runs it with the test key.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/net/signatures.hpp"
#include "core/release/signed_list.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"

namespace {

std::array<std::uint8_t, 32> read_seed(const std::string& key_file) {
  std::string text = platform::read_file(key_file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const core::signatures::Bytes seed = core::signatures::unb64(text);
  if (seed.size() != 32) throw std::runtime_error(key_file + ": the seed is not 32 bytes");
  std::array<std::uint8_t, 32> key{};
  std::copy(seed.begin(), seed.end(), key.begin());
  return key;
}

int run(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: sign_release FOLDER RELEASE COMMIT KEY_FILE KEY_ID\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::array<std::uint8_t, 32> key = read_seed(argv[4]);
  const base::json::Value list = core::release::make(folder, argv[2], argv[3], key, argv[5]);
  base::json::DumpOptions options;
  options.indent = 2;
  platform::replace_file(std::filesystem::path(folder) / core::release::NAME, base::json::dump(list, options) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sign_release: %s\n", e.what());
    return 1;
  }
}
