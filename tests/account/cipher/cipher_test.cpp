/*
 * Checks the cipher's building blocks against published vectors, then the project's own formats
 * built on them: Base64, canonical JSON, the commit message, the recovery writer and the reading
 * of numbers. Vector tests mostly keep their inputs as hex, turn them into bytes with from_hex and
 * compare the result as hex, so a mismatch can be read in the output. Failures are told apart by
 * type: a misshapen argument gives std::invalid_argument, while data that fails its check gives
 * InvalidSignature, InvalidTag or Unreadable. The random source is the one piece of shared state;
 * the last test swaps it inside a block and uses the real one again after it.
 */
#include "account/cipher/cipher.hpp"

#include <gtest/gtest.h>

#include "account/fixed_random.hpp"
#include "base/errors.hpp"
#include "support/python.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::from_hex;
using base::json::Value;
using support::to_hex;

// RFC 7748 5.2: scalars and u-coordinates as given there (the function clamps the scalar).
TEST(X25519, MatchesTheFunctionVectorsOfRfc7748) {
  struct Case {
    std::string_view scalar, u, out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar);
    EXPECT_EQ(to_hex(cipher::_x25519_shared(from_hex(c.scalar), from_hex(c.u))), c.out);
  }
  // The iterated form: k and u start as 9, then k, u = X25519(k, u), k.
  std::string k = from_hex("0900000000000000000000000000000000000000000000000000000000000000");
  // Both start as the same 32 bytes. The number 9 stands in the first byte because X25519 numbers
  // are little-endian.
  std::string u = k;
  for (int i = 1; i <= 1000; ++i) {
    // The result has to be computed before either string is moved: the call still needs the old k,
    // which then becomes u, while the result becomes the new k.
    std::string next = cipher::_x25519_shared(k, u);
    u = std::move(k);
    k = std::move(next);
    // The value after one round shows whether a single step is right. The value after 1000 rounds
    // catches arithmetic slips that few inputs reach, since every round feeds on the one before.
    if (i == 1) {
      EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// RFC 7748 6.1: both sides' public keys and the one shared secret.
TEST(X25519, AgreesOnTheSharedSecretOfRfc7748) {
  const std::string alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::string bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(cipher::_x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(cipher::_x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key. Both orders must give the
  // same bytes, or two devices could not agree on a key.
  EXPECT_EQ(to_hex(cipher::_x25519_shared(alice, cipher::_x25519_public(bob))), shared);
  EXPECT_EQ(to_hex(cipher::_x25519_shared(bob, cipher::_x25519_public(alice))), shared);
}

// A secret of zeros would come out the same whatever the private key is, so anyone could know it.
// The call has to throw instead of handing such a secret on to key derivation.
TEST(X25519, RefusesAnAllZeroSecretAndKeysOfAnotherLength) {
  const std::string own = account_test::counting(1);
  // The zero key, the point of order 4 (u = 1) and a point of order 8: each gives zeros.
  for (std::string_view low : {"0000000000000000000000000000000000000000000000000000000000000000",
                               "0100000000000000000000000000000000000000000000000000000000000000",
                               "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    SCOPED_TRACE(low);
    EXPECT_THROW(cipher::_x25519_shared(own, from_hex(low)), std::invalid_argument);
  }
  // One byte too few and one too many: keys are neither padded nor cut to 32 bytes, and the
  // private key is checked as well as the public one.
  EXPECT_THROW(cipher::_x25519_shared(own, std::string(31, 'x')), std::invalid_argument);
  EXPECT_THROW(cipher::_x25519_public(std::string(33, 'x')), std::invalid_argument);
}

// RFC 8032 7.1, tests 1 to 3.
TEST(Ed25519, SignsAsRfc8032Tests1To3) {
  struct Case {
    std::string_view seed, pub, message, sig;
  };
  // The messages are hex too: they are zero, one and two bytes long, so signing an empty message
  // is covered.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string seed = from_hex(c.seed);
    const std::string message = from_hex(c.message);
    EXPECT_EQ(to_hex(cipher::_ed25519_public(seed)), c.pub);
    const std::string sig = cipher::_ed25519_sign(seed, message);
    EXPECT_EQ(to_hex(sig), c.sig);
    EXPECT_NO_THROW(cipher::_ed25519_verify(from_hex(c.pub), sig, message));
    std::string flipped = sig;
    // Flips the lowest bit of byte 10. An Ed25519 signature is two halves of 32 bytes, so this
    // damages the first half and leaves the length at 64.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_THROW(cipher::_ed25519_verify(from_hex(c.pub), flipped, message), cipher::InvalidSignature);
    // A signature of 63 bytes counts as one that does not hold, so a caller handles it like any
    // forged one. A public key of 31 bytes, on the next line, is a wrong argument and gives
    // another exception type.
    EXPECT_THROW(cipher::_ed25519_verify(from_hex(c.pub), sig.substr(1), message), cipher::InvalidSignature);
    EXPECT_THROW(cipher::_ed25519_verify(from_hex(c.pub).substr(1), sig, message), std::invalid_argument);
  }
}

// RFC 5869 A.1 to A.3 (SHA-256); A.3 has neither salt nor info, as the cipher's own uses.
TEST(Hkdf, DerivesTheOutputOfRfc5869) {
  std::string a2_ikm, a2_salt, a2_info;
  // Fills the long inputs of the second case: ikm runs from 0x00 to 0x4f, salt from 0x60 to 0xaf
  // and info from 0xb0 to 0xff. The last info byte is 0xb0 + 79 = 255, so no value wraps.
  for (int i = 0; i < 80; ++i) {
    a2_ikm += static_cast<char>(i);
    a2_salt += static_cast<char>(0x60 + i);
    a2_info += static_cast<char>(0xb0 + i);
  }
  struct Case {
    std::string ikm, salt, info;
    size_t length;
    std::string_view okm;
  };
  // SHA-256 gives 32 bytes a block, so 42 bytes need two blocks and 82 need three. The lengths are
  // no multiple of 32, which also tests the cutting of the last block.
  const Case cases[] = {
      {std::string(22, '\x0b'), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {a2_ikm, a2_salt, a2_info, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(to_hex(cipher::_hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm);
  }
  // A context longer than the 1024 bytes some OpenSSL releases allow HKDF is still taken.
  EXPECT_EQ(cipher::_hkdf_sha256("k", "", std::string(5000, 'i'), 32).size(), 32u);
}

TEST(AesGcm, SealsAndOpensTheStandardVectorsWithAssociatedData) {
  // `sealed` is the ciphertext with the 16-byte tag behind it. The first case gives 16 + 16 = 32
  // bytes, the second 60 + 16 = 76.
  struct Case {
    std::string_view key, nonce, plain, associated, sealed;
  };
  const Case cases[] = {
      // NIST CAVP gcmEncryptExtIV256, PTlen 128, AADlen 128, count 0.
      {"92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b", "ac93a1a6145299bde902f21a",
       "2d71bcfa914e4ac045b2aa60955fad24", "1e0889016f67601c8ebea4943bc23ad6",
       "8995ae2e6df3dbf96fac7b7137bae67feca5aa77d51d4a0a14d9c51e1da474ab"},
      // Test case 16 of the original GCM paper by McGrew and Viega (AES-256, 60 bytes, 20 bytes
      // of associated data).
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key = from_hex(c.key), nonce = from_hex(c.nonce), aad = from_hex(c.associated);
    const std::string sealed = cipher::_aesgcm_encrypt(key, nonce, from_hex(c.plain), aad);
    EXPECT_EQ(to_hex(sealed), c.sealed);
    EXPECT_EQ(to_hex(cipher::_aesgcm_decrypt(key, nonce, sealed, aad)), c.plain);
    std::string changed = sealed;
    // The last byte belongs to the tag, so the ciphertext itself is intact here and the call must
    // still refuse to return any text.
    changed.back() = static_cast<char>(changed.back() ^ 1);
    EXPECT_THROW(cipher::_aesgcm_decrypt(key, nonce, changed, aad), cipher::InvalidTag);
    // The associated data is not part of the sealed bytes. Whoever opens them has to supply
    // exactly the same data, and one extra byte is enough to fail.
    EXPECT_THROW(cipher::_aesgcm_decrypt(key, nonce, sealed, aad + "x"), cipher::InvalidTag);
  }
  const std::string key(32, 'k'), nonce(12, 'n');
  // With nothing to encrypt, the output is the tag alone. It still binds the associated data, and
  // it opens to an empty string, which is a valid result and no error.
  EXPECT_EQ(cipher::_aesgcm_encrypt(key, nonce, "", "ctx").size(), 16u);
  EXPECT_EQ(cipher::_aesgcm_decrypt(key, nonce, cipher::_aesgcm_encrypt(key, nonce, "", "ctx"), "ctx"), "");
  // Fifteen bytes cannot even hold a tag. This is reported as a tag that does not match, so
  // callers need no length check of their own before opening.
  EXPECT_THROW(cipher::_aesgcm_decrypt(key, nonce, std::string(15, 'x'), ""), cipher::InvalidTag);
  EXPECT_THROW(cipher::_aesgcm_encrypt(std::string(31, 'k'), nonce, "x", ""), std::invalid_argument);
}

// RFC 4648 section 10, through the cipher's own encoder and strict member decoder.
TEST(CipherBase64, EncodesTheRfc4648VectorsAndDecodesMembersStrictly) {
  struct Case {
    std::string_view data, text;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cipher::_b64(c.data), c.text);
    // The strict decoder has three outcomes: the bytes, no value when the JSON value is not text,
    // and Unreadable when the text is not proper Base64.
    EXPECT_EQ(cipher::_unb64(Value(c.text), "bad"), std::string(c.data));
    EXPECT_EQ(cipher::_unb64_lenient(Value(c.text)), c.data);
  }
  // The faults are a space inside, missing or incomplete padding, a trailing line break, padding
  // too many, a character of the URL alphabet and a letter outside ASCII.
  for (std::string_view bad : {"Zm9v YmFy", "Zm9vYg", "Zm9vYg=", "Zm9v\n", "Zm9vYmFy=", "Zm-9", "Zm9vYmFé"}) {
    SCOPED_TRACE(bad);
    try {
      (void)cipher::_unb64(Value(bad), "envelope bytes");
      ADD_FAILURE() << "decoded";
    } catch (const cipher::Unreadable& e) {
      // The second argument of _unb64 becomes the whole error text, which lets a caller say which
      // part of its input was bad.
      EXPECT_STREQ(e.what(), "envelope bytes");
    }
  }
  // For values that are not text the two decoders differ: the strict one returns none and leaves
  // the error to its caller, the lenient one throws TypeError.
  for (const Value& not_text : {Value(nullptr), Value(5), Value(true), Value::array(), Value::object()}) {
    EXPECT_EQ(cipher::_unb64(not_text, "x"), std::nullopt);
    EXPECT_THROW(cipher::_unb64_lenient(not_text), base::json::TypeError);
  }
  // The program's own files are read forgivingly, as Python's b64decode reads them.
  EXPECT_EQ(cipher::_unb64_lenient(Value("Zm9v\nYmFy")), "foobar");
}

TEST(Canonical, IsSortedCompactAsciiOverAstralAndControlCharacters) {
  // The emoji goes in as four UTF-8 bytes and must come out as the surrogate pair d83d, de00. The
  // slash stays unescaped, 0x7f is escaped although it is ASCII, and -0 becomes 0.
  const Value value = base::json::parse(
      "{\"z\": \"\xF0\x9F\x98\x80\\u0001\\u001f\\u007f\\n\\t\\\"\\\\/\xE2\x80\xA8\", "
      "\"a\": [\"\xC3\xA9\", 1, null, true, false], \"\xC3\xA9\": -0, \"A\": {\"b\": [], \"a\": {}}}");
  EXPECT_EQ(
      cipher::_canonical(value),
      R"({"A":{"a":{},"b":[]},"a":["\u00e9",1,null,true,false],"z":"\ud83d\ude00\u0001\u001f\u007f\n\t\"\\/\u2028","\u00e9":0})");
  // A member named "sig" is kept: the cipher's objects carry their own.
  EXPECT_EQ(cipher::_canonical(base::json::parse(R"({"sig": 1, "a": 2})")), R"({"a":2,"sig":1})");
}

TEST(CommitMessage, IsThePrefixTheTwoIdsAndTheHashBytes) {
  const std::string hash = "1f58b9145b24d108d7ac38887338b3ea3229833b9c1e418250343f907bfd1047";
  // The prefix ends in a zero byte. Both ids follow as 16 raw bytes each, not as text, and then
  // the bytes that the hash spells.
  const std::string want =
      "74616c766f6e69782d636f6d6d69742d7632000f8fad5bd9cb469fa16570867728950e7c9e6679742540de944be07fc1f90ae7" + hash;
  EXPECT_EQ(to_hex(cipher::commit_message("0f8fad5b-d9cb-469f-a165-70867728950e",
                                          "7c9e6679-7425-40de-944b-e07fc1f90ae7", hash)),
            want);
  // Other spellings of the same ids, and white space between hex pairs, give the same bytes.
  EXPECT_EQ(to_hex(cipher::commit_message("{0F8FAD5BD9CB469FA16570867728950E}", "7c9e6679742540de944be07fc1f90ae7",
                                          "1f58 b9145b24d108d7ac38887338b3ea3229833b9c1e418250343f907bfd1047")),
            want);
  // 19 bytes of prefix, 16 for each id and 32 for the hash make 83.
  EXPECT_EQ(cipher::commit_message("0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7", hash)
                .size(),
            83u);
  struct Case {
    std::string_view project, device, hash;
  };
  // The first two cases spoil an id: one is no UUID, the other lacks its last digit. The other two
  // spoil the hash, with an odd number of digits and with letters that are not hex.
  const Case bad[] = {{"x", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "00"},
                      {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae", "00"},
                      {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "abc"},
                      {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "zz"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.project) + " " + std::string(c.hash));
    EXPECT_THROW(cipher::commit_message(c.project, c.device, c.hash), std::invalid_argument);
  }
}

// The label is provisional; this vector makes any change of it a visible one.
TEST(RecoveryWriter, DerivesOneKeyFromEpochOneAndTheProject) {
  // Two epochs are given here and epoch 1 alone further down, with the same seed expected. So
  // adding later epochs leaves the writer key of a project as it is.
  const cipher::EpochKeys epochs = {{1, std::string(32, '\x31')}, {2, std::string(32, '\x32')}};
  const std::string seed = cipher::_recovery_writer(epochs, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(cipher::_b64(cipher::_ed25519_public(seed)), "nLVQJE6vd4FjdLxnd8NS+dYgIVfVCC+3veMDIpKTIyE=");
  // The id is spelled without dashes and in capitals. It has to be read as a UUID before it enters
  // the derivation, or two spellings would give two keys.
  EXPECT_EQ(cipher::_recovery_writer({{1, std::string(32, '\x31')}}, "0F8FAD5BD9CB469FA16570867728950E"), seed);
  try {
    (void)cipher::_recovery_writer({{2, std::string(32, '\x32')}}, "0f8fad5b-d9cb-469f-a165-70867728950e");
    ADD_FAILURE() << "derived without epoch 1";
  } catch (const cipher::NoKey& e) {
    // The error carries the missing epoch as a number too, so a caller can act on it without
    // taking the text apart.
    EXPECT_EQ(e.epoch(), 1);
    EXPECT_STREQ(e.what(), "no key of epoch 1");
  }
  EXPECT_THROW(cipher::_recovery_writer(epochs, "not a uuid"), std::invalid_argument);
}

TEST(PythonValues, IntegersAndTheNumberOne) {
  // JSON true and 1.0 are no integers for _is_int, though _is_one below accepts both because they
  // equal 1. The two checks cannot stand in for each other.
  EXPECT_FALSE(cipher::_is_int(Value(true)));
  EXPECT_FALSE(cipher::_is_int(Value(1.0)));
  EXPECT_TRUE(cipher::_is_int(Value(-3)));
  for (const char* one : {"1", "1.0", "true"}) EXPECT_TRUE(cipher::_is_one(base::json::parse(one))) << one;
  for (const char* other : {"2", "\"1\"", "false", "null"})
    EXPECT_FALSE(cipher::_is_one(base::json::parse(other))) << other;

  struct Case {
    const char* json;
    std::int64_t want;
  };
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Text may have spaces around it, a
  // sign, and underscores between digits; the last case is the lowest value that fits in 64 bits.
  const Case ints[] = {{"7", 7},
                       {"true", 1},
                       {"2.9", 2},
                       {"-2.9", -2},
                       {"\" 12 \"", 12},
                       {"\"+1_000\"", 1000},
                       {"\"-9223372036854775808\"", INT64_MIN}};
  for (const auto& c : ints) EXPECT_EQ(cipher::_int_of(base::json::parse(c.json)), c.want) << c.json;
  // 9223372036854775808 is one more than the highest 64-bit value. Such input has to give
  // ValueError and not a wrapped number, and an underscore at either end of the digits is refused
  // too.
  for (const char* bad : {"\"1.5\"", "\"\"", "\"_1\"", "\"1_\"", "\"9223372036854775808\"", "NaN", "1e300",
                          "123456789012345678901234567890"}) {
    EXPECT_THROW(cipher::_int_of(base::json::parse(bad)), base::ValueError) << bad;
  }
  // Null, arrays and objects have no reading as a number at all and give TypeError, which sets
  // them apart from text or numbers with a bad value.
  for (const char* bad : {"null", "[1]", "{}"})
    EXPECT_THROW(cipher::_int_of(base::json::parse(bad)), base::json::TypeError) << bad;
}

TEST(RandomSource, NewKeysComeFromTheSwappableSource) {
  {
    // Supplies exactly 64 bytes: new_key takes the first 32 (0 to 31) and _x25519_new the next 32
    // (32 to 63). The order of the two calls therefore decides what each returns.
    account_test::FixedRandom fixed(account_test::counting(0, 32 + 32));
    EXPECT_EQ(cipher::new_key(), account_test::counting(0));
    // Clamped as OpenSSL stores a key it makes itself.
    std::string want = account_test::counting(32);
    // Clamping clears the low three bits of the first byte: 32 has none of them set and stays 32.
    // In the last byte it clears the top bit and sets the next one, so 63 becomes 127.
    want[0] = static_cast<char>(32 & 248);
    want[31] = static_cast<char>((63 & 127) | 64);
    EXPECT_EQ(cipher::_x25519_new(), want);
    // The 64 bytes are used up. One more byte must throw, which also shows that the calls above
    // drew no more and no less than expected.
    EXPECT_THROW(cipher::random_bytes(1), std::runtime_error);
  }
  // The block has ended and the real source is back, so two keys in a row have to differ.
  EXPECT_NE(cipher::new_key(), cipher::new_key());
}

}  // namespace
