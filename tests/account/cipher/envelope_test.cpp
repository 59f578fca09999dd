/*
 * Seals content into JSON envelopes, opens them again, and tests the key file that holds the
 * project's keys by epoch. An envelope carries its epoch, nonce and ciphertext but not its naming:
 * the caller gives project, commit and base again on opening, and a different one makes the seal
 * fail. unseal parses first, then picks the key by the envelope's epoch, then decrypts. The
 * keyring tests run on a fixture whose folder holds no key file at the start.
 */
#include "account/cipher/envelope.hpp"

#include <gtest/gtest.h>

#include "account/cipher/checks.hpp"
#include "account/cipher/keyring.hpp"
#include "account/cipher/vectors.hpp"
#include "base/errors.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::counting;
using account_test::error_text;
using base::json::Value;
using platform_test::read_text;
using platform_test::write_text;

const std::string KEY(32, '\x11');
const cipher::Naming NAMING{Value(account_test::PROJECT), Value("c1"), Value(nullptr)};
// This text depends on KEY, epoch 2, NAMING and the nonce bytes 0xa0 to 0xab. The "ct" member
// decodes to 27 bytes: 11 of "map content" and 16 of tag.
constexpr std::string_view ENVELOPE =
    R"({"alg":"A256GCM","ct":"DtUAbSN77eddcccYNc9MdL8XMYl0t3S/wzwD","epoch":2,"nonce":"oKGio6Slpqeoqaqr","v":1})";

TEST(Envelope, SealsTheProjectVectorAndOpensItWithItsNaming) {
  EXPECT_EQ(cipher::context(NAMING, 2),
            R"({"base":null,"commit":"c1","epoch":2,"project":"0f8fad5b-d9cb-469f-a165-70867728950e","v":1})");
  {
    // The 12 fixed bytes become the nonce. The block ends before the later seals, which need fresh
    // random bytes.
    account_test::FixedRandom fixed(counting(0xa0, 12));
    EXPECT_EQ(cipher::seal(KEY, 2, "map content", NAMING), ENVELOPE);
  }
  // Epoch 1 holds a different key, so opening succeeds only if the key is picked by the epoch
  // written in the envelope.
  const cipher::EpochKeys epochs = {{1, std::string(32, 'a')}, {2, KEY}};
  EXPECT_EQ(cipher::unseal(epochs, ENVELOPE, NAMING), "map content");

  const std::string empty = cipher::seal(KEY, 2, "", NAMING);
  EXPECT_EQ(cipher::parse(empty).ct.size(), 16u);
  EXPECT_EQ(cipher::unseal(epochs, empty, NAMING), "");
  // Key, text and naming are the same, but a new nonce is drawn for every seal, so the envelopes
  // differ.
  EXPECT_NE(cipher::seal(KEY, 2, "x", NAMING), cipher::seal(KEY, 2, "x", NAMING));
}

TEST(Envelope, DoesNotOpenUnderAnotherNamingOrEpoch) {
  // Both epochs hold the same key on purpose. A failure below can then come only from the context
  // and not from a wrong key.
  const cipher::EpochKeys epochs = {{1, KEY}, {2, KEY}};
  const cipher::Naming others[] = {{Value("other"), Value("c1"), Value(nullptr)},
                                   {Value(account_test::PROJECT), Value("c2"), Value(nullptr)},
                                   {Value(account_test::PROJECT), Value("c1"), Value("b")}};
  for (const auto& naming : others) {
    EXPECT_EQ(error_text([&] { cipher::unseal(epochs, ENVELOPE, naming); }), "the seal of the envelope does not hold");
  }
  Value moved = base::json::parse(ENVELOPE);
  moved.set("epoch", 1);  // a key is there, but the context names epoch 1
  EXPECT_EQ(error_text([&] { cipher::unseal(epochs, base::json::dump(moved), NAMING); }),
            "the seal of the envelope does not hold");
  // A missing key is NoKey and not a broken seal, so a caller can tell "fetch the key" from "the
  // data is bad".
  try {
    (void)cipher::unseal({{1, KEY}}, ENVELOPE, NAMING);
    ADD_FAILURE() << "opened without the key";
  } catch (const cipher::NoKey& e) {
    EXPECT_EQ(e.epoch(), 2);
    EXPECT_STREQ(e.what(), "no key of epoch 2");
  }
}

TEST(Envelope, ParseTellsEachFaultInOrder) {
  // Starts from an envelope that parses and changes or removes one member, so every case made with
  // it has a single fault.
  const auto with = [](const char* member, std::optional<std::string_view> json) {
    return account_test::with_member(R"({"v": 1, "alg": "A256GCM", "epoch": 2, "nonce": "oKGio6Slpqeoqaqr", "ct": ""})",
                                     member, json);
  };
  struct Case {
    std::string envelope, want;
  };
  // An extra or missing member already makes it no envelope. For the epoch, true is refused
  // although it equals 1, and so is a number too large for 64 bits. The long nonce is valid Base64
  // but decodes to 16 bytes instead of 12.
  const Case cases[] = {
      {"[]", "not an envelope"},
      {"nope", "not an envelope"},
      {"{\"v\": \"\xff\"}", "not an envelope"},
      {with("extra", "1"), "not an envelope"},
      {with("nonce", std::nullopt), "not an envelope"},
      {with("v", "2"), "envelope of another version: 2 'A256GCM'"},
      {with("alg", "\"A128GCM\""), "envelope of another version: 1 'A128GCM'"},
      {with("epoch", "0"), "envelope epoch"},
      {with("epoch", "-1"), "envelope epoch"},
      {with("epoch", "1.5"), "envelope epoch"},
      {with("epoch", "\"1\""), "envelope epoch"},
      {with("epoch", "true"), "envelope epoch"},
      {with("epoch", "99999999999999999999"), "envelope epoch"},
      {with("nonce", "\"AAAAAAAAAAAAAAAAAAAAAA==\""), "envelope bytes"},
      {with("nonce", "12"), "envelope bytes"},
      {with("ct", "\"AAA!\""), "envelope bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    EXPECT_EQ(error_text([&] { cipher::parse(c.envelope); }), c.want);
  }
  // `v` is compared as a number, and an empty `ct` parses (and then fails to open).
  EXPECT_EQ(cipher::parse(with("v", "1.0")).epoch, 2);
  EXPECT_EQ(error_text([&] {
              cipher::unseal({{2, KEY}}, with("ct", "\"\""), NAMING);
            }),
            "the seal of the envelope does not hold");
}

class ProjectKeys : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return m_folder / "project.keys"; }

  platform_test::TempFolder m_folder;
  // Declared after m_folder because its initialiser uses that folder; members are built in the
  // order of their declaration.
  cipher::Keyring m_keyring{m_folder / "project.keys"};
};

TEST_F(ProjectKeys, AddsEpochsAndNamesTheHighestAsCurrent) {
  EXPECT_TRUE(m_keyring.epochs().empty());
  EXPECT_EQ(m_keyring.current(), std::nullopt);
  EXPECT_EQ(m_keyring.given_by(1), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Added out of order, with the highest in the middle, so the current epoch cannot be just the
  // last one added.
  m_keyring.add(2, counting(2));
  m_keyring.add(10, counting(10), "dev-B");
  m_keyring.add(1, counting(1));
  EXPECT_EQ(m_keyring.current(), std::make_pair(std::int64_t{10}, counting(10)));  // by number, not as text
  EXPECT_EQ(m_keyring.epochs(), (cipher::EpochKeys{{1, counting(1)}, {2, counting(2)}, {10, counting(10)}}));
  EXPECT_EQ(m_keyring.given_by(10), Value("dev-B"));
  EXPECT_EQ(platform_test::mode_of(file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "project.keys.device"));  // the device file is not touched

  // A second add of an epoch replaces its key and keeps who gave it when no one is named.
  m_keyring.add(3, counting(3), "dev-C");
  m_keyring.add(3, counting(4));
  EXPECT_EQ(m_keyring.epochs().at(3), counting(4));
  EXPECT_EQ(m_keyring.given_by(3), Value("dev-C"));
}

TEST_F(ProjectKeys, RefusesAKeyOfAnotherLengthAndReportsDamagedEntries) {
  try {
    // The length is checked before anything is written, so a refused key leaves no file behind.
    m_keyring.add(1, counting(1, 31));
    ADD_FAILURE() << "added";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "a key of the project is 32 bytes");
  }
  EXPECT_FALSE(std::filesystem::exists(file()));

  // An epoch name that is no number gives ValueError, and a key that is not text gives TypeError.
  // Damage is reported and not skipped, so a key cannot go missing unnoticed.
  write_text(file(), R"({"epochs": {"x": "AAAA"}})");
  EXPECT_THROW(m_keyring.epochs(), base::ValueError);
  write_text(file(), R"({"epochs": {"1": 5}})");
  EXPECT_THROW(m_keyring.current(), base::json::TypeError);
  write_text(file(), R"({"epochs": null, "other": 1})");
  EXPECT_TRUE(m_keyring.epochs().empty());
  // Adding a key rewrites the file but keeps members the keyring does not know, such as "other"
  // here.
  m_keyring.add(1, counting(1));
  EXPECT_EQ(*base::json::parse(read_text(file())).find("other"), Value(1));

  // A keyring may be made for the device file alone. Asking it for project keys is a mistake in
  // the program, hence logic_error.
  cipher::Keyring device_only(std::nullopt, m_folder / "device.keys");
  EXPECT_THROW(device_only.epochs(), std::logic_error);
  EXPECT_THROW(device_only.add(1, counting(1)), std::logic_error);
}

}  // namespace
