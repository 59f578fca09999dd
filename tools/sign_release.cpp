// sign_release: writes the signed list of files RELEASE.json into a program folder, and makes
// the signing key of a build that signs its own program.
//
//   sign_release FOLDER RELEASE COMMIT KEY_FILE KEY_ID
//   sign_release --new-key KEY_FILE     makes a new key; KEY_FILE must not exist yet
//   sign_release --public KEY_FILE      prints the Base64 of the key's public half
//
// KEY_FILE holds the standard Base64 of the 32-byte Ed25519 seed (a trailing line end is
// fine); --new-key writes it with mode 0600 from creation on, durably. The list is written
// indented by 2, replacing any list already there. Exit codes: 0 done, 2 wrong arguments, 1
// any failure (said on standard error). scripts/sign-test-release.sh runs it with the test
// key, scripts/build.sh with the key of the local build.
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
#include "platform/tree_ops.hpp"

namespace {

std::array<std::uint8_t, 32> read_seed(const std::string& key_file) {
  std::string text = platform::read_file(key_file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const core::net::signatures::Bytes seed = core::net::signatures::unb64(text);
  if (seed.size() != 32) throw std::runtime_error(key_file + ": the seed is not 32 bytes");
  std::array<std::uint8_t, 32> key{};
  std::copy(seed.begin(), seed.end(), key.begin());
  return key;
}

constexpr const char* USAGE =
    "usage: sign_release FOLDER RELEASE COMMIT KEY_FILE KEY_ID\n"
    "       sign_release --new-key KEY_FILE\n"
    "       sign_release --public KEY_FILE\n";

// The seed goes into a file that nobody else may read at any moment, and never over a key
// that exists: losing a key would leave every folder it signed unverifiable.
void new_key(const std::string& key_file) {
  if (platform::entry_kind(key_file) != platform::EntryKind::missing) {
    throw std::runtime_error(key_file + ": exists already");
  }
  const core::net::signatures::Ed25519KeyPair pair = core::net::signatures::ed25519_generate();
  const std::string seed(pair.private_key.begin(), pair.private_key.end());
  platform::replace_file(key_file, core::net::signatures::b64(seed) + "\n", platform::Access::owner_only);
}

int run(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 3 && first == "--new-key") {
    new_key(argv[2]);
    return 0;
  }
  if (argc == 3 && first == "--public") {
    const std::array<std::uint8_t, 32> public_key = core::net::signatures::ed25519_public_of(read_seed(argv[2]));
    std::printf("%s\n", core::net::signatures::b64(std::string(public_key.begin(), public_key.end())).c_str());
    return 0;
  }
  if (argc != 6 || first.starts_with("--")) {
    std::fputs(USAGE, stderr);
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
