/*
 * Passes a project key from device A to device B in a signed packet and checks how a bad packet is
 * refused. wrap encrypts the key for the receiver's box key with a fresh key pair and nonce, then
 * signs the result together with a context of project, epoch, receiver and sender. unwrap checks
 * shape, version, epoch, sender key, bytes and signature, and turns to the device's own keys only
 * after that. The context is not in the packet, so both sides must supply the same names.
 */
#include "account/cipher/key_packet.hpp"

#include <gtest/gtest.h>

#include "account/cipher/checks.hpp"
#include "account/cipher/keyring.hpp"
#include "account/cipher/vectors.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::counting;
using account_test::error_text;
using base::json::Value;
using platform_test::write_text;

const std::string PROJECT_KEY(32, '\x22');
constexpr std::string_view RECEIVER_BOX_PUBLIC = "JE/juWPomd0pW6/84kjTUw86mnR5ugYwAmgOv+etrUk=";
// What the signature covers: the packet's members without "sig" but with the context added, in
// canonical form. The context is part of it although the packet does not carry it.
constexpr std::string_view SIGNED_OBJECT =
    R"({"alg":"X25519-HKDF-SHA256-A256GCM-Ed25519","context":{"epoch":3,"from":"dev-A","project":"0f8fad5b-d9cb-469f-a165-70867728950e","to":"dev-B","v":1},)"
    R"("ct":"f0cnljVYC1NOwODQyfxlYI/oCa3WQ2DgXyGrskAK/LSKMoeE8KhCSB1ZzLYfcl1B","epk":"iDGGuAC0HVzwQpaV2ps8xPMo680YSm5IL6V4wQPwbHc=","epoch":3,)"
    R"("from_sign":"5/FioQvsVZr+oZXk3OhLaVaNXSywlj60RsBoXisX8vA=","nonce":"wMHCw8TFxsfIycrL","v":1})";
constexpr std::string_view PACKET =
    R"({"alg":"X25519-HKDF-SHA256-A256GCM-Ed25519","ct":"f0cnljVYC1NOwODQyfxlYI/oCa3WQ2DgXyGrskAK/LSKMoeE8KhCSB1ZzLYfcl1B",)"
    R"("epk":"iDGGuAC0HVzwQpaV2ps8xPMo680YSm5IL6V4wQPwbHc=","epoch":3,"from_sign":"5/FioQvsVZr+oZXk3OhLaVaNXSywlj60RsBoXisX8vA=",)"
    R"("nonce":"wMHCw8TFxsfIycrL","sig":"ly+rCbsSAqbcxsuuxt4QfYXBFVqAGo2/ruICgB0REhNa4M5ljNW+4IskZXASmNjrDsI07NmjsV2TeFcWZMkaDg==","v":1})";

// Device A (the sender) holds the shared device vector; device B holds the receiving box key.
class KeyPackets : public ::testing::Test {
 protected:
  // The keyrings are built with their paths before this runs. That works because they read their
  // files on first use and not on construction.
  void SetUp() override {
    write_text(m_folder / "a.keys", account_test::DEVICE_FILE);
    std::string box = counting(0x61);
    // Clamped like a stored X25519 key: the first byte 0x61 becomes 0x60, and the last, 0x61 + 31
    // = 0x80, becomes 0x40.
    box[0] = static_cast<char>(box[0] & 248);
    box[31] = static_cast<char>((box[31] & 127) | 64);
    write_text(m_folder / "b.keys",
               R"({"box": ")" + cipher::_b64(box) + R"(", "sign": ")" + cipher::_b64(counting(0x70)) + R"("})");
  }
  // Opens as device B. The defaults are the names the packet was made with, so a test can change
  // one of them and leave the rest right. The sender's signing key comes from the caller, not from
  // the packet.
  std::pair<std::int64_t, std::string> open(std::string_view packet, const Value& project = account_test::PROJECT,
                                            const Value& to = "dev-B", const Value& from = "dev-A") {
    return m_b.unwrap(packet, account_test::SIGN_KEY, project, to, from);
  }

  platform_test::TempFolder m_folder;
  cipher::Keyring m_a{std::nullopt, m_folder / "a.keys"};
  cipher::Keyring m_b{std::nullopt, m_folder / "b.keys"};
};

TEST_F(KeyPackets, WrapsTheProjectVectorSignedOverItsContext) {
  // Stops the test here if the public key constant and B's stored key do not belong together,
  // since nothing below could then open.
  ASSERT_EQ(m_b.public_keys().box_key, RECEIVER_BOX_PUBLIC);
  {
    // The order of the bytes matters: wrap draws 32 for its one-time key first and then 12 for the
    // nonce.
    account_test::FixedRandom fixed(counting(0x81) + counting(0xc0, 12));
    EXPECT_EQ(m_a.wrap(PROJECT_KEY, 3, RECEIVER_BOX_PUBLIC, account_test::PROJECT, "dev-B", "dev-A"), PACKET);
  }
  const Value packet = base::json::parse(PACKET);
  // Checks the signature directly against the expected signed text. Wrapping and unwrapping alone
  // would not notice if both sides changed what they sign in the same way.
  EXPECT_NO_THROW(cipher::_ed25519_verify(*cipher::_unb64(Value(account_test::SIGN_KEY), "k"),
                                          *cipher::_unb64(*packet.find("sig"), "s"), SIGNED_OBJECT));
  EXPECT_EQ(open(PACKET), std::make_pair(std::int64_t{3}, PROJECT_KEY));
  // The signature covers the values, not the bytes: another layout of the same packet opens.
  EXPECT_EQ(open(base::json::dump(packet, {.indent = 2})), std::make_pair(std::int64_t{3}, PROJECT_KEY));
}

TEST_F(KeyPackets, EveryWrapIsNewAndTakesABoxKeyWithLineBreaks) {
  // wrap reads the receiver's key leniently, so a key with a line break and a space after its
  // twentieth character still works.
  const std::string broken =
      std::string(RECEIVER_BOX_PUBLIC.substr(0, 20)) + "\n " + std::string(RECEIVER_BOX_PUBLIC.substr(20));
  const std::string one = m_a.wrap(PROJECT_KEY, 3, broken, account_test::PROJECT, "dev-B", "dev-A");
  const std::string two = m_a.wrap(PROJECT_KEY, 3, RECEIVER_BOX_PUBLIC, account_test::PROJECT, "dev-B", "dev-A");
  // The one-time key and the nonce are new for every wrap, and the ciphertext and signature follow
  // from them, so all four differ for the same project key.
  for (const char* member : {"epk", "nonce", "ct", "sig"}) {
    EXPECT_NE(*base::json::parse(one).string_at(member), *base::json::parse(two).string_at(member)) << member;
  }
  EXPECT_EQ(open(one).second, PROJECT_KEY);
  EXPECT_ANY_THROW(m_a.wrap(PROJECT_KEY, 3, cipher::_b64(counting(1, 31)), account_test::PROJECT, "dev-B", "dev-A"));
  EXPECT_THROW(m_a.wrap(PROJECT_KEY, 3, cipher::_b64(std::string(32, '\0')), account_test::PROJECT, "dev-B", "dev-A"),
               std::invalid_argument);
  // wrap does not check the length of the project key: 16 bytes are wrapped and signed without
  // complaint. unwrap finds the fault after decryption, when every earlier check has passed.
  const std::string short_key =
      m_a.wrap(counting(1, 16), 3, RECEIVER_BOX_PUBLIC, account_test::PROJECT, "dev-B", "dev-A");
  EXPECT_EQ(error_text([&] { open(short_key); }), "the packet holds no key of the project");
}

TEST_F(KeyPackets, UnwrapTellsEachFaultInTheOrderOfItsChecks) {
  const auto with = [](const char* member, std::optional<std::string_view> json) {
    return account_test::with_member(PACKET, member, json);
  };
  // A signature of 63 bytes is still readable Base64, so it passes the byte checks and fails as a
  // signature. A nonce of 11 bytes is refused earlier, as bad packet bytes.
  const std::string sig63 = "\"" + cipher::_b64(counting(1, 63)) + "\"";
  const std::string nonce11 = "\"" + cipher::_b64(counting(1, 11)) + "\"";
  struct Case {
    std::string packet, want;
  };
  // The versions 1.0 and true equal 1 and pass the version check, but the signature was made over
  // the literal 1, so they fail there. Epoch 2 is likewise a valid number that was not signed.
  // Another "from_sign" is caught before the signature, by comparison with the key the caller
  // expects.
  const Case cases[] = {
      {"nope", "not a packet"},
      {with("extra", "1"), "not a packet"},
      {with("sig", std::nullopt), "not a packet"},
      {with("v", "2"), "packet of another version"},
      {with("alg", "\"X25519-HKDF-SHA256-A256GCM\""), "packet of another version"},
      {with("epoch", "0"), "packet epoch"},
      {with("epoch", "-1"), "packet epoch"},
      {with("epoch", "1.5"), "packet epoch"},
      {with("epoch", "true"), "packet epoch"},
      {with("epoch", "\"1\""), "packet epoch"},
      {with("from_sign", "\"ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=\""),
       "the packet is signed by another key than the one of its sender"},
      {with("nonce", nonce11), "packet bytes"},
      {with("sig", "null"), "packet bytes"},
      {with("epk", "\"AA A\""), "packet bytes"},
      {with("sig", sig63), "the signature of the packet does not hold"},
      {with("epoch", "2"), "the signature of the packet does not hold"},
      {with("v", "1.0"), "the signature of the packet does not hold"},
      {with("v", "true"), "the signature of the packet does not hold"},
      {with("epk", "\"AjPwBu9L7RROoKW7RscGfHwqzsX4zIEfPfWf3NWsdhQ=\""), "the signature of the packet does not hold"},
      {with("ct", "\"AAAA\""), "the signature of the packet does not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(error_text([&] { open(c.packet); }), c.want);
  }
  // The context is signed, so another naming fails at the signature, not at the decryption.
  EXPECT_EQ(error_text([&] { open(PACKET, "other"); }), "the signature of the packet does not hold");
  EXPECT_EQ(error_text([&] { open(PACKET, account_test::PROJECT, "dev-C"); }),
            "the signature of the packet does not hold");
  EXPECT_EQ(error_text([&] { open(PACKET, account_test::PROJECT, "dev-B", "dev-X"); }),
            "the signature of the packet does not hold");
  // A caller's sender key that is no Base64, equal to the packet's, gets as far as reading it.
  EXPECT_EQ(error_text([&] {
              // Both texts are equal, so the comparison of keys passes and decoding is what fails.
              // The changed member also spoils the signature, so this message shows that the key
              // is decoded before the signature is checked.
              m_b.unwrap(with("from_sign", "\"not base64!\""), "not base64!", account_test::PROJECT, "dev-B", "dev-A");
            }),
            "sender key");
}

TEST_F(KeyPackets, OnlyTheDeviceItWasMadeForOpensItAndOnlyThenAreItsKeysRead) {
  // This keyring's file does not exist yet, which makes it possible to see from outside when the
  // device's keys are first needed.
  cipher::Keyring other(std::nullopt, m_folder / "c.keys");
  Value bad = base::json::parse(PACKET);
  // The changed epoch breaks the signature. unwrap has to stop there, without creating a key file
  // for a packet that cannot be trusted.
  bad.set("epoch", 2);
  EXPECT_EQ(error_text([&] {
              other.unwrap(base::json::dump(bad), account_test::SIGN_KEY, account_test::PROJECT, "dev-B", "dev-A");
            }),
            "the signature of the packet does not hold");
  EXPECT_FALSE(std::filesystem::exists(m_folder / "c.keys"));
  // This packet is genuine, so the signature holds and the device needs its own box key. The keys
  // are made and stored at that point, and decryption fails because the packet was made for B.
  EXPECT_EQ(error_text([&] { other.unwrap(PACKET, account_test::SIGN_KEY, account_test::PROJECT, "dev-B", "dev-A"); }),
            "the packet is not for this device or is changed");
  EXPECT_TRUE(std::filesystem::exists(m_folder / "c.keys"));
  // The receiver comes before the sender in the arguments. Both are plain names, so swapping them
  // would still compile and then show up as a signature that does not hold.
  EXPECT_EQ(cipher::_canonical(cipher::packet_context(account_test::PROJECT, 3, "dev-B", "dev-A")),
            R"({"epoch":3,"from":"dev-A","project":"0f8fad5b-d9cb-469f-a165-70867728950e","to":"dev-B","v":1})");
}

}  // namespace
