/*
 * Covers the way an account's private key reaches a device: sealed into a handoff for the device's
 * box key, opened by a Keyring, and then remembered in the device file. Opening and remembering
 * are separate steps: the first must leave the file alone, the second must write only on a change.
 * The fixture gives each test its own folder and device file, which some tests overwrite with
 * hand-made account sections to see what the keyring accepts.
 */
#include "account/cipher/account_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/cipher/checks.hpp"
#include "account/cipher/keyring.hpp"
#include "account/cipher/sealed_box.hpp"
#include "account/cipher/vectors.hpp"
#include "account/handoffs.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::counting;
using account_test::error_text;
using account_test::handoff;
using base::json::Value;
using platform_test::read_text;
using platform_test::write_text;

constexpr std::string_view ACCOUNT_PRIVATE = "UFJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3A=";
constexpr std::string_view ACCOUNT_PUBLIC = "AjPwBu9L7RROoKW7RscGfHwqzsX4zIEfPfWf3NWsdhQ=";
// Sealed for the test box key, "acct-1" and version 4 with pinned random bytes; the same account
// and version must be given to open it.
constexpr std::string_view HANDOFF =
    R"({"alg":"X25519-HKDF-SHA256-A256GCM","ct":"GerVTI+ilPa/t7GQa6Q4+gg0M8A/JVlX8hVAHr9K005PUw2X6DCJYXJYjoRL+Ar8",)"
    R"("epk":"nM7XUbMBu9FsT7je3dgvGJJdce2QyET6AVj4RbD6f0s=","nonce":"0NHS09TV1tfY2drb","v":1})";

std::string raw(std::string_view b64) { return *cipher::_unb64(Value(b64), "bad"); }

TEST(AccountKeyChecks, TakeNonEmptyIdsAndWholeVersionsFromOne) {
  EXPECT_EQ(cipher::_account_version(Value(1)), 1);
  // Neither true nor 1.0 passes for version 1: the type is checked, not just the value.
  for (const Value& bad : {Value(true), Value(0), Value("1"), Value(1.0), Value(nullptr)}) {
    EXPECT_EQ(error_text<std::invalid_argument>([&] { cipher::_account_version(bad); }),
              "a version of the account key is a number from 1");
  }
  // Ids are not trimmed, so a single space is a valid one; empty text and values that are no text
  // are refused.
  EXPECT_EQ(cipher::_account_id(Value(" ")), " ");
  for (const Value& bad : {Value(""), Value(5), Value(nullptr)}) {
    EXPECT_EQ(error_text<std::invalid_argument>([&] { cipher::_account_id(bad); }), "an account is named by its id");
  }
  EXPECT_EQ(cipher::account_public(raw(ACCOUNT_PRIVATE)), ACCOUNT_PUBLIC);
  EXPECT_EQ(error_text<std::invalid_argument>([&] { cipher::account_public(std::string(31, 'k')); }),
            "a key of the account is 32 bytes");
  // The box key, account and version are all bound into the seal, so a handoff opened with another
  // of them fails in decryption.
  EXPECT_EQ(
      cipher::_handoff_context(Value("acct-1"), Value(4), account_test::BOX_KEY),
      R"({"account":"acct-1","kind":"account-handoff","to_box":"B6N8vBQgk8i3VdwbEOhstCY3StFqqFPtC9/AsrhtHHw=","v":1,"version":4})");
}

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(file(), account_test::DEVICE_FILE);
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::filesystem::path file() const { return m_folder / "device.keys"; }

  // Declared before m_keyring, whose initialiser uses the folder's path; members are built in this
  // order.
  platform_test::TempFolder m_folder;
  // Built before SetUp writes the file, so the tests rely on the keyring reading device.keys when
  // it is asked and not at construction.
  cipher::Keyring m_keyring{std::nullopt, m_folder / "device.keys"};
};

TEST_F(Handoff, OpensTheProjectVectorAndStoresNothing) {
  {
    account_test::FixedRandom fixed(counting(0x91) + counting(0xd0, 12));
    EXPECT_EQ(handoff(account_test::BOX_KEY, "acct-1", 4, raw(ACCOUNT_PRIVATE)), HANDOFF);
  }
  EXPECT_EQ(m_keyring.open_handoff(HANDOFF, "acct-1", 4), raw(ACCOUNT_PRIVATE));
  EXPECT_EQ(read_text(file()), account_test::DEVICE_FILE);
}

TEST_F(Handoff, TellsEachFaultInTheOrderOfTheChecks) {
  const std::string sound(HANDOFF);
  const auto with = [&](const char* member, std::optional<std::string_view> json) {
    return account_test::with_member(sound, member, json);
  };
  // Valid base64 of 16 bytes where the seal uses 12, so the length is what gets refused.
  const std::string nonce16 = "\"" + cipher::_b64(counting(1, 16)) + "\"";
  cipher::Keyring other(std::nullopt, m_folder / "other.keys");
  struct Case {
    std::string sealed;
    Value account, version;
    cipher::Keyring* keyring;
    std::string want;
  };
  // The rows follow the checks: form, version of the packet, the account and version asked for,
  // the bytes, and at last decryption. A wrong account, version or keyring shares one message, as
  // decryption cannot tell them apart. The last row is sealed soundly around 33 bytes, so its
  // fault shows up only after opening.
  const Case cases[] = {
      {with("extra", "1"), "acct-1", 4, &m_keyring, "not a handoff"},
      {with("nonce", std::nullopt), "acct-1", 4, &m_keyring, "not a handoff"},
      {"[]", "acct-1", 4, &m_keyring, "not a handoff"},
      {with("extra", "1"), "", 4, &m_keyring, "not a handoff"},  // the handoff is judged first
      {with("v", "true"), "acct-1", 4, &m_keyring, "a handoff of another version"},
      {with("v", "1.0"), "acct-1", 4, &m_keyring, "a handoff of another version"},
      {sound, "", 4, &m_keyring, "a handoff is asked for with an account or a version that is not named right"},
      {sound, nullptr, 4, &m_keyring, "a handoff is asked for with an account or a version that is not named right"},
      {sound, "acct-1", 0, &m_keyring, "a handoff is asked for with an account or a version that is not named right"},
      {with("nonce", nonce16), "acct-1", 4, &m_keyring, "a handoff bytes"},
      {with("epk", "7"), "acct-1", 4, &m_keyring, "a handoff bytes"},
      {sound, "acct-1", 5, &m_keyring, "a handoff is not for this key or is changed"},
      {sound, "acct-2", 4, &m_keyring, "a handoff is not for this key or is changed"},
      {sound, "acct-1", 4, &other, "a handoff is not for this key or is changed"},
      {handoff(account_test::BOX_KEY, "acct-1", 4, counting(1, 33)), "acct-1", 4, &m_keyring,
       "the handoff holds no key of the account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sealed + " " + base::json::dump(c.account) + " " + base::json::dump(c.version));
    EXPECT_EQ(error_text([&] { c.keyring->open_handoff(c.sealed, c.account, c.version); }), c.want);
  }
}

TEST_F(Handoff, GivesTheHighestSoundVersionHeld) {
  const std::string key1 = cipher::_b64(counting(1)), key9 = cipher::_b64(counting(9)),
                    key10 = cipher::_b64(counting(10));
  const auto write_held = [&](const std::string& section) {
    write_text(file(), R"({"box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", "account": )" + section +
                           R"(, "sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
  };
  const auto entry = [](const std::string& account, const std::string& key) {
    return R"({"account": ")" + account + R"(", "private": ")" + key + R"("})";
  };
  // Text order would put "9" above "10"; versions are compared as numbers, so 10 wins.
  write_held("{\"9\": " + entry("a", key9) + ", \"10\": " + entry("a", key10) + "}");
  EXPECT_EQ(m_keyring.account_key()->version, 10);
  EXPECT_EQ(m_keyring.account_key(9)->private_key, key9);
  EXPECT_EQ(m_keyring.account_key(true), std::nullopt);

  // Version 2 holds 31 bytes and is skipped, so the highest sound version is 1.
  write_held("{\"2\": " + entry("a", cipher::_b64(counting(2, 31))) + ", \"1\": " + entry("a", key1) + "}");
  const auto held = m_keyring.account_key();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->version, 1);
  EXPECT_EQ(held->account, "a");
  // The entry stores no public key; it is derived from the private one.
  EXPECT_EQ(held->public_key, cipher::account_public(counting(1)));
  EXPECT_EQ(m_keyring.account_key(3), std::nullopt);  // no fall-back to another version

  // Each section holds one flaw and reads as no key at all, without an exception: a version
  // spelled "01", "0" or " 1", an empty account, a newline after the key's base64, or an entry or
  // section that is no object.
  for (const std::string& section :
       {"{\"01\": " + entry("a", key1) + "}", "{\"0\": " + entry("a", key1) + "}", "{\" 1\": " + entry("a", key1) + "}",
        "{\"1\": " + entry("", key1) + "}", "{\"1\": " + entry("a", key1 + "\\n") + "}", std::string("{\"1\": 5}"),
        std::string("[1]")}) {
    SCOPED_TRACE(section);
    write_held(section);
    EXPECT_EQ(m_keyring.account_key(), std::nullopt);
  }
}

TEST_F(Handoff, RemembersAndForgetsAccountKeysWritingOnlyChanges) {
  const auto stamp = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    // Inode and modification time together reveal both a replaced file and one written in place.
    return std::make_pair(st.st_ino, st.st_mtim.tv_nsec);
  };
  const auto untouched = stamp();
  m_keyring.forget_account_keys();  // nothing held: nothing written
  EXPECT_EQ(stamp(), untouched);

  {
    // Stays alive to the end of the block, so reading and remembering keys must both work while
    // the trust is held.
    const auto trust = m_keyring.trust();
    ASSERT_TRUE(trust);
    EXPECT_EQ(m_keyring.account_key(), std::nullopt);
    m_keyring.remember_account_key("acct-1", 1, counting(1));
  }
  const auto once = stamp();
  m_keyring.remember_account_key("acct-1", 1, counting(1));
  EXPECT_EQ(stamp(), once);
  // A second version is added beside the first, which stays readable by its number.
  m_keyring.remember_account_key("acct-1", 2, counting(2));
  EXPECT_EQ(m_keyring.account_key(1)->private_key, cipher::_b64(counting(1)));
  EXPECT_EQ(m_keyring.account_key()->version, 2);
  EXPECT_EQ(platform_test::mode_of(file()), 0600u);

  m_keyring.forget_account_keys();
  EXPECT_EQ(m_keyring.account_key(), std::nullopt);
  EXPECT_EQ(base::json::parse(read_text(file())).find("account"), nullptr);

  write_text(file(), R"({"account": null, "box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", )"
                     R"("sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
  const std::string with_null = read_text(file());
  // An account member of null holds nothing to forget, so the file keeps its exact text, unlike
  // the empty object below, which is removed.
  m_keyring.forget_account_keys();
  EXPECT_EQ(read_text(file()), with_null);
  write_text(file(), R"({"account": {}, "box": "AAIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH2A=", )"
                     R"("sign": "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="})");
  m_keyring.forget_account_keys();
  EXPECT_EQ(read_text(file()), account_test::DEVICE_FILE);
}

TEST_F(Handoff, RefusesABadAccountKeyBeforeTouchingTheFile) {
  cipher::Keyring fresh(std::nullopt, m_folder / "fresh.keys");
  EXPECT_EQ(error_text<std::invalid_argument>([&] { fresh.remember_account_key("", 1, counting(1)); }),
            "an account is named by its id");
  EXPECT_EQ(error_text<std::invalid_argument>([&] { fresh.remember_account_key("a", 0, counting(1)); }),
            "a version of the account key is a number from 1");
  EXPECT_EQ(error_text<std::invalid_argument>([&] { fresh.remember_account_key("a", 1, counting(1, 31)); }),
            "a key of the account is 32 bytes");
  // Each refusal comes before the keyring makes its file, so bad arguments leave no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "fresh.keys"));
}

}  // namespace
