// The cipher's readers of received bytes: a content envelope, a handoff of the account key
// (opened by a keyring over a device file of known keys), an account copy and a key packet.
// The fuzz bytes are the received text, given to each reader in turn.
//
// Properties:
// - every reader gives its result or throws Unreadable (NoKey included), nothing else: no
//   other exception, no crash, whatever the bytes;
// - an envelope that parses has an epoch from 1 and a 12-byte nonce, and its canonical form
//   parses back to the same envelope;
// - nothing opens without the key: the envelope under a key the input cannot know, the
//   handoff sealed to a device whose private key it cannot know, the account copy under such
//   an account key and the key packet signed by such a sender all fail, so a success means a
//   check was skipped.
//
// seeds: fuzz/seeds/cipher_readers
// options: -max_len=2048
// short-runs: 40000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/cipher/account_copy.hpp"
#include "account/cipher/envelope.hpp"
#include "account/cipher/key_packet.hpp"
#include "account/cipher/keyring.hpp"
#include "base/json.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace cipher = account::cipher;

const std::string PROJECT = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string key_of(char fill) { return std::string(32, fill); }

// A keyring whose device file holds keys that no input can know.
cipher::Keyring& device() {
  static cipher::Keyring* keyring = [] {
    const std::string path = fuzz::scratch_folder() + "/device.keys";
    fuzz::put_file(path,
                   "{\"box\": \"" + cipher::_b64(key_of('b')) + "\", \"sign\": \"" + cipher::_b64(key_of('s')) + "\"}");
    return new cipher::Keyring(std::nullopt, path);
  }();
  return *keyring;
}

// Runs `read`, which must throw Unreadable: nothing in the input can hold a key it needs.
template <typename Read>
void must_not_open(Read read, std::string_view what, std::string_view input) {
  try {
    read();
  } catch (const cipher::Unreadable&) {
    return;
  } catch (const std::exception& e) {
    fuzz::fail(std::string(what) + " threw something else than Unreadable: " + e.what(), input);
  }
  fuzz::fail(std::string(what) + " opened without its key", input);
}

void check_envelope(std::string_view input) {
  try {
    const cipher::ParsedEnvelope parsed = cipher::parse(input);
    fuzz::require(parsed.epoch >= 1 && parsed.nonce.size() == 12, "a parsed envelope out of shape", input);
    base::json::Value again = base::json::Value::object();
    again.set("v", 1);
    again.set("alg", cipher::ALG);
    again.set("epoch", parsed.epoch);
    again.set("nonce", cipher::_b64(parsed.nonce));
    again.set("ct", cipher::_b64(parsed.ct));
    const cipher::ParsedEnvelope back = cipher::parse(cipher::_canonical(again));
    fuzz::require(back.epoch == parsed.epoch && back.nonce == parsed.nonce && back.ct == parsed.ct,
                  "an envelope's canonical form reads back otherwise", input);
  } catch (const cipher::Unreadable&) {
  } catch (const std::exception& e) {
    fuzz::fail(std::string("parse threw something else than Unreadable: ") + e.what(), input);
  }
  const cipher::Naming naming{PROJECT, "commit", nullptr};
  must_not_open([&] { cipher::unseal({{1, key_of('e')}, {2, key_of('f')}}, input, naming); }, "unseal", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_envelope(input);
  must_not_open([&] { device().open_handoff(input, "acct-1", 1); }, "open_handoff", input);
  must_not_open([&] { cipher::open_account_copy(key_of('a'), input, PROJECT, "acct-1"); }, "open_account_copy", input);
  const std::string sender = cipher::_b64(cipher::_ed25519_public(key_of('p')));
  must_not_open([&] { device().unwrap(input, sender, PROJECT, "dev-B", "dev-A"); }, "unwrap", input);
  return 0;
}
