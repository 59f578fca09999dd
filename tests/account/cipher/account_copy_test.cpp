/*
 * Exercises sealing, opening, signing and remembering account copies against fixed packets, keys
 * and fingerprints. The tests share one key pair and one context (the test project, "acct-1",
 * version 3), so changing either invalidates COPY and what is derived from it. Tables of faults
 * pin the order of checks as well as the messages, which is why some rows carry two faults.
 * copy_holding puts a valid seal around arbitrary text, so that the checks after decryption can be
 * reached.
 */
#include "account/cipher/account_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/cipher/checks.hpp"
#include "account/cipher/keyring.hpp"
#include "account/cipher/sealed_box.hpp"
#include "account/cipher/vectors.hpp"
#include "support/python.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::counting;
using account_test::error_text;
using base::json::Value;
using platform_test::read_text;
using platform_test::write_text;
using support::to_hex;

// Kept as raw bytes, since opening takes the private key undecoded while sealing takes the public
// key in base64.
const std::string ACCOUNT_PRIVATE = *cipher::_unb64(Value("UFJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3A="), "k");
constexpr std::string_view ACCOUNT_PUBLIC = "AjPwBu9L7RROoKW7RscGfHwqzsX4zIEfPfWf3NWsdhQ=";
// Epochs 2 and 10 sort differently as numbers and as text ("10" comes before "2"), so the
// byte-exact vector also fixes the order of keys inside the packet.
const cipher::EpochKeys EPOCHS = {
    {1, std::string(32, '\x31')}, {2, std::string(32, '\x32')}, {10, std::string(32, '\x3a')}};
// "Проект ☃ 😀": a name beyond ASCII and beyond the BMP.
const std::string NAME = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82 \xE2\x98\x83 \xF0\x9F\x98\x80";
// What sealing EPOCHS and NAME gives with the random bytes pinned in the first test. The text is
// compared byte for byte, so spacing and member order count too.
constexpr std::string_view COPY =
    R"({"account_version":3,"alg":"X25519-HKDF-SHA256-A256GCM","ct":"FjkblSoqlE3D5S6LEl3rhM8JWPBO0eRt734gtg38H9YE5ot6NO5H3+0mlWRTrjrNufg++hJ3GexOhYp68xVvJRoYqC4xVw07eyvaF/3965UpR/hor/AnhYxUD43FLKz7csS/lHfyg0Zq0Am4zemFmbL0wxKk1znVc2+/PsFwuwEAYXxXRBRr56JxR+uCbY3E9E0ZGwxkkF5ivmIRu/sZNTLSaFJvVnSyTRi2gXoJAphS5EYDmYasKc6p/dfDRvVj4vkQBzihfHZzMAcEmhqWDs2U7ec/5lGv7cn0igF0fG6fOS2pcAW8OJ5e/Lgr6AGIa7YaHzLJiS0=",)"
    R"("epk":"rUOL+uMfbAk9YdQzklXqeYCSyfrdB7l4J/Swrp3ufBw=","nonce":"4OHi4+Tl5ufo6err","v":1})";
constexpr std::string_view COPY_SHA256 = "67cf26a6835fd2c8dec52efc8197df1165e1750eff97e5eba8f9a7932ed5db4a";

// A copy whose inside is `inside` exactly, sealed as a sound copy is.
std::string copy_holding(std::string_view inside) {
  const cipher::SealedBox box =
      cipher::_seal_to(ACCOUNT_PUBLIC, cipher::_copy_context(account_test::PROJECT, "acct-1", 3), inside);
  // The version here must equal the 3 in the sealing context above; otherwise decryption fails and
  // the inside is not judged at all.
  Value out = base::json::parse(R"({"v": 1, "alg": "X25519-HKDF-SHA256-A256GCM", "account_version": 3})");
  out.set("epk", box.epk);
  out.set("nonce", box.nonce);
  out.set("ct", box.ct);
  return cipher::_canonical(out);
}

TEST(AccountCopy, SealsTheProjectVectorAndOpensItWithAnySpellingOfTheProject) {
  // Braces, capitals and missing hyphens are normalised away in the context, which is what lets
  // other spellings of the project open the same packet.
  EXPECT_EQ(
      cipher::_copy_context("{0F8FAD5BD9CB469FA16570867728950E}", "acct-1", 3),
      R"({"account":"acct-1","kind":"account-copy","project":"0f8fad5b-d9cb-469f-a165-70867728950e","v":1,"version":3})");
  {
    // Pins 32 and then 12 random bytes, so sealing is repeatable. Drawing them in another order or
    // amount would give a different packet.
    account_test::FixedRandom fixed(counting(0xa1) + counting(0xe0, 12));
    EXPECT_EQ(cipher::seal_account_copy(ACCOUNT_PUBLIC, EPOCHS, NAME, account_test::PROJECT, "acct-1", 3), COPY);
  }
  for (std::string_view project : {account_test::PROJECT, std::string_view("0F8FAD5BD9CB469FA16570867728950E"),
                                   std::string_view("{0f8fad5b-d9cb-469f-a165-70867728950e}")}) {
    SCOPED_TRACE(project);
    const auto [epochs, name] = cipher::open_account_copy(ACCOUNT_PRIVATE, COPY, project, "acct-1");
    EXPECT_EQ(epochs, EPOCHS);
    EXPECT_EQ(name, NAME);
  }
}

TEST(AccountCopy, OpeningTellsEachFaultInTheOrderOfItsChecks) {
  const auto with = [](const char* member, std::string_view json) {
    return account_test::with_member(COPY, member, json);
  };
  const std::string sound(COPY);
  struct Case {
    std::string packet;
    std::string key;
    std::string project;
    Value account;
    std::string want;
  };
  // Rows with two faults show which check wins: "{}" beats a 31-byte key, and a bad
  // account_version beats project "x" with an empty account. Version 4 is well formed but not what
  // was sealed, so it fails in decryption with the same message as a wrong account or key.
  const Case cases[] = {
      {"{}", counting(1, 31), std::string(account_test::PROJECT), "acct-1", "not an account copy"},
      {with("v", "true"), ACCOUNT_PRIVATE, std::string(account_test::PROJECT), "acct-1",
       "an account copy of another version"},
      {with("account_version", "0"), ACCOUNT_PRIVATE, "x", "", "the version of the account key of a copy"},
      {with("account_version", "true"), ACCOUNT_PRIVATE, "x", "", "the version of the account key of a copy"},
      {with("account_version", "1.5"), ACCOUNT_PRIVATE, "x", "", "the version of the account key of a copy"},
      {sound, ACCOUNT_PRIVATE, std::string(account_test::PROJECT), "",
       "a copy is asked for with a project or an account that is not named right"},
      {sound, ACCOUNT_PRIVATE, "x", "acct-1",
       "a copy is asked for with a project or an account that is not named right"},
      {sound, counting(1, 31), std::string(account_test::PROJECT), "acct-1", "the account key is 32 bytes"},
      {with("nonce", "\"AAAA\""), ACCOUNT_PRIVATE, std::string(account_test::PROJECT), "acct-1",
       "an account copy bytes"},
      {with("account_version", "4"), ACCOUNT_PRIVATE, std::string(account_test::PROJECT), "acct-1",
       "an account copy is not for this key or is changed"},
      {sound, ACCOUNT_PRIVATE, std::string(account_test::PROJECT), "acct-2",
       "an account copy is not for this key or is changed"},
      {sound, counting(9), std::string(account_test::PROJECT), "acct-1",
       "an account copy is not for this key or is changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet.substr(0, 40) + " " + c.project + " " + base::json::dump(c.account));
    EXPECT_EQ(error_text([&] { cipher::open_account_copy(c.key, c.packet, c.project, c.account); }), c.want);
  }
}

TEST(AccountCopy, AnInsideOfTheWrongShapeHoldsNoKeys) {
  const std::string key = cipher::_b64(std::string(32, 'k'));
  // Each inside decrypts, so the refusal comes from its content: an epoch spelled "01", a key that
  // is not base64 or has 31 bytes, an extra member, no epochs, a name that is no text, or
  // something that is no JSON object. All share one message.
  for (const std::string& inside : std::vector<std::string>{
           R"({"epochs":{"01":")" + key + R"("},"name":"n"})", R"({"epochs":{"1":"not base64"},"name":"n"})",
           R"({"epochs":{"1":")" + key + R"("},"name":"n","x":1})", R"({"epochs":{},"name":"n"})",
           R"({"epochs":{"1":")" + cipher::_b64(std::string(31, 'k')) + R"("},"name":"n"})",
           R"({"epochs":{"1":")" + key + R"("},"name":5})", std::string("[]"), std::string("not json")}) {
    SCOPED_TRACE(inside);
    EXPECT_EQ(error_text([&] {
                cipher::open_account_copy(ACCOUNT_PRIVATE, copy_holding(inside), account_test::PROJECT, "acct-1");
              }),
              "the account copy holds no keys");
  }
  // The limits of that refusal: an empty name is accepted, and so is a set of keys that lacks
  // epoch 1.
  const auto [epochs, name] = cipher::open_account_copy(
      ACCOUNT_PRIVATE, copy_holding(R"({"epochs":{"7":")" + key + R"("},"name":""})"), account_test::PROJECT, "acct-1");
  EXPECT_EQ(epochs.at(7), std::string(32, 'k'));
  EXPECT_EQ(name, "");
}

TEST(AccountCopy, SealingRefusesBadArgumentsInOrder) {
  struct Case {
    cipher::EpochKeys epochs;
    Value name;
    std::string public_key, want;
  };
  const std::string pub(ACCOUNT_PUBLIC);
  // The row with no epochs and the name 5 gets the name's message, so the name is judged before
  // the epochs. Cutting four base64 characters takes off three bytes and leaves valid base64 of
  // 29, so the length is what fails there.
  const Case cases[] = {
      {{}, "n", pub, "a copy holds the keys of epochs from 1, 32 bytes each"},
      {{{0, std::string(32, 'k')}}, "n", pub, "a copy holds the keys of epochs from 1, 32 bytes each"},
      {{{1, std::string(31, 'k')}}, "n", pub, "a copy holds the keys of epochs from 1, 32 bytes each"},
      {{}, 5, pub, "the name of a project is text"},
      {EPOCHS, "n", pub.substr(4), "the key to seal to is a public key of X25519, 32 bytes in base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text<std::invalid_argument>([&] {
                cipher::seal_account_copy(c.public_key, c.epochs, c.name, account_test::PROJECT, "acct-1", 3);
              }),
              c.want);
  }
  EXPECT_EQ(error_text<std::invalid_argument>(
                [&] { cipher::seal_account_copy(pub, EPOCHS, "n", account_test::PROJECT, "", 3); }),
            "an account is named by its id");
  EXPECT_EQ(error_text<std::invalid_argument>(
                [&] { cipher::seal_account_copy(pub, EPOCHS, "n", account_test::PROJECT, "acct-1", true); }),
            "a version of the account key is a number from 1");
  EXPECT_THROW(cipher::seal_account_copy(pub, EPOCHS, "n", "x", "acct-1", 3), std::invalid_argument);
}

TEST(AccountCopy, IsSignedByTheProjectWriterOverItsMessage) {
  const std::string message = cipher::account_copy_message(COPY, account_test::PROJECT);
  // The message is 25 fixed bytes, the 16 bytes of the project and the 32 of the packet's sha256,
  // 73 in all.
  EXPECT_EQ(to_hex(message), "74616c766f6e69782d6163636f756e742d636f70792d7631000f8fad5bd9cb469fa16570867728950e" +
                                 std::string(COPY_SHA256));
  const std::string other = cipher::account_copy_message(COPY, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  // Stops the test on a mismatch, because with a much shorter message the substr calls below would
  // throw instead of reporting a difference.
  ASSERT_EQ(other.size(), 73u);
  EXPECT_EQ(other.substr(0, 25), message.substr(0, 25));
  EXPECT_NE(other.substr(25, 16), message.substr(25, 16));
  EXPECT_EQ(other.substr(41), message.substr(41));

  const cipher::CopySignature sig = cipher::sign_account_copy(EPOCHS, COPY, account_test::PROJECT);
  EXPECT_EQ(sig.writer_key, "nLVQJE6vd4FjdLxnd8NS+dYgIVfVCC+3veMDIpKTIyE=");
  EXPECT_EQ(sig.signature_b64,
            "ZGxKeoA0oT4u0mRwIIwM90oD1JK65W7NFBRh8FVGK2+nCz5uor12dk9e9EUA0oaLfwcQuF3e/7VSYjMPjG8VBg==");
  // Signing needs epoch 1 even when a later epoch is held, and NoKey names the epoch that is
  // missing.
  try {
    (void)cipher::sign_account_copy({{2, std::string(32, '\x32')}}, COPY, account_test::PROJECT);
    ADD_FAILURE() << "signed without epoch 1";
  } catch (const cipher::NoKey& e) {
    EXPECT_EQ(e.epoch(), 1);
  }
}

TEST(CopyMark, IsCheckedAndNormalised) {
  const std::string hex(COPY_SHA256);
  // The epochs come out sorted and without duplicates, so [3, 1, 3] becomes {1, 3} and marks can
  // be compared directly.
  const cipher::CopyMark mark = cipher::_copy_mark(1, base::json::parse("[3, 1, 3]"), hex);
  EXPECT_EQ(mark, (cipher::CopyMark{1, {1, 3}, hex}));
  struct Case {
    Value version;
    const char* epochs;
    Value sha256;
    std::string want;
  };
  // Upper-case and 63-digit fingerprints are refused instead of being normalised like the epochs,
  // and true does not pass for epoch 1.
  const Case cases[] = {
      {0, "[1]", hex, "a version of the account key is a number from 1"},
      {1, "[]", hex, "the epochs of a copy are a list of numbers from 1"},
      {1, R"({"1": 1})", hex, "the epochs of a copy are a list of numbers from 1"},
      {1, "\"1\"", hex, "the epochs of a copy are a list of numbers from 1"},
      {1, "[0]", hex, "the epochs of a copy are a list of numbers from 1"},
      {1, "[true]", hex, "the epochs of a copy are a list of numbers from 1"},
      {1, "[1]", "67CF26A6835FD2C8DEC52EFC8197DF1165E1750EFF97E5EBA8F9A7932ED5DB4A",
       "the fingerprint of a copy is the sha256 of its packet, 64 lower-case hex digits"},
      {1, "[1]", hex.substr(1), "the fingerprint of a copy is the sha256 of its packet, 64 lower-case hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epochs);
    EXPECT_EQ(error_text<std::invalid_argument>(
                  [&] { cipher::_copy_mark(c.version, base::json::parse(c.epochs), c.sha256); }),
              c.want);
  }
}

TEST(CopyMark, TheKeyringKeepsOneMarkAndReadsOnlySoundOnes) {
  platform_test::TempFolder folder;
  const std::filesystem::path file = folder / "project.keys";
  cipher::Keyring keyring(file);
  EXPECT_EQ(keyring.account_copy(), std::nullopt);
  const std::string hex(COPY_SHA256);
  keyring.remember_account_copy(3, base::json::parse("[2, 1]"), hex);
  EXPECT_EQ(keyring.account_copy(), (cipher::CopyMark{3, {1, 2}, hex}));
  EXPECT_EQ(read_text(file), R"({"account_copy": {"epochs": [1, 2], "sha256": ")" + hex + R"(", "version": 3}})");
  EXPECT_EQ(platform_test::mode_of(file), 0600u);

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // [1, 2, 2] normalises to the mark already held, so nothing should be written. The unchanged
  // inode shows that no new file was moved into place.
  keyring.remember_account_copy(3, base::json::parse("[1, 2, 2]"), hex);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  EXPECT_THROW(keyring.remember_account_copy(3, base::json::parse("[]"), hex), std::invalid_argument);
  // A stored mark without a fingerprint, with version 0 or of the wrong shape reads as no mark
  // rather than as an error. The same keyring object has to see each rewritten file, so it must
  // not answer from what it read earlier.
  for (const std::string& stored :
       std::vector<std::string>{R"({"account_copy": {"version": 1, "epochs": [2, 1]}})",
                                R"({"account_copy": {"version": 0, "epochs": [1], "sha256": ")" + hex + "\"}}",
                                std::string(R"({"account_copy": [1]})")}) {
    SCOPED_TRACE(stored);
    write_text(file, stored);
    EXPECT_EQ(keyring.account_copy(), std::nullopt);
  }
  // Reading is lenient where the mark stays usable: an extra member is ignored and unsorted epochs
  // are put in order.
  write_text(file, R"({"account_copy": {"version": 1, "epochs": [2, 1], "sha256": ")" + hex + R"(", "extra": 1}})");
  EXPECT_EQ(keyring.account_copy(), (cipher::CopyMark{1, {1, 2}, hex}));
}

}  // namespace
