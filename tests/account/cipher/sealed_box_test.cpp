/*
 * Checks sealing to an X25519 public key, opening with the private key, and the test of a packet's
 * JSON text that looks at its member names, version and algorithm. Sealing returns a struct while
 * opening takes a JSON body, so a helper copies the three members across. Most failures are
 * compared by their whole message, so the wording is part of what these tests fix.
 */
#include "account/cipher/sealed_box.hpp"

#include <gtest/gtest.h>

#include "account/cipher/checks.hpp"
#include "account/fixed_random.hpp"

namespace {

namespace cipher = account::cipher;
using account_test::counting;
using account_test::error_text;
using base::json::Value;

const std::string RECIPIENT = counting(0x61);  // an X25519 private key
// The caller's name for the packet; the error messages are built around it, as in "a thing bytes".
const std::string WHAT = "a thing";

std::string recipient_public() { return cipher::_b64(cipher::_x25519_public(RECIPIENT)); }

// Holds just the three members that opening reads. "v" and "alg" are left out, as they belong to
// the check of the packet text.
Value body_of(const cipher::SealedBox& box) {
  Value body = Value::object();
  body.set("epk", box.epk);
  body.set("nonce", box.nonce);
  body.set("ct", box.ct);
  return body;
}

TEST(SealedBox, OpensWithTheSameKeyAndContextOnly) {
  const cipher::SealedBox box = cipher::_seal_to(recipient_public(), "ctx", "the plain bytes");
  EXPECT_EQ(cipher::_open_sealed(RECIPIENT, body_of(box), "ctx", WHAT), "the plain bytes");
  // A wrong context and a wrong private key give the same message, so the error does not tell
  // which of them was wrong.
  EXPECT_EQ(error_text([&] { cipher::_open_sealed(RECIPIENT, body_of(box), "ctx2", WHAT); }),
            "a thing is not for this key or is changed");
  EXPECT_EQ(error_text([&] { cipher::_open_sealed(counting(0x62), body_of(box), "ctx", WHAT); }),
            "a thing is not for this key or is changed");

  // Two seals of one plaintext share nothing, and both open.
  const cipher::SealedBox again = cipher::_seal_to(recipient_public(), "ctx", "the plain bytes");
  // Each seal makes a new one-time key and nonce, so the ciphertext differs too, even for equal
  // input.
  EXPECT_NE(again.epk, box.epk);
  EXPECT_NE(again.nonce, box.nonce);
  EXPECT_NE(again.ct, box.ct);
  EXPECT_EQ(cipher::_open_sealed(RECIPIENT, body_of(again), "ctx", WHAT), "the plain bytes");

  const cipher::SealedBox empty = cipher::_seal_to(recipient_public(), "ctx", "");
  // With no plaintext only the 16-byte GCM tag is left, so the ciphertext is that much longer than
  // its input.
  EXPECT_EQ(cipher::_unb64(Value(empty.ct), "x")->size(), 16u);
  EXPECT_EQ(cipher::_open_sealed(RECIPIENT, body_of(empty), "ctx", WHAT), "");
}

TEST(SealedBox, NamesWhatIsWrongWithAMember) {
  const cipher::SealedBox box = cipher::_seal_to(recipient_public(), "ctx", "plain");
  struct Case {
    const char* member;
    Value value;
    std::string want;
  };
  // A wrong type or a wrong length of "epk" or "nonce" is told apart from a failed opening. "ct"
  // has no length of its own: as long as it is base64 text, even 15 bytes, too few for the tag,
  // count as a box that does not open.
  const Case cases[] = {
      {"epk", cipher::_b64(counting(1, 31)), "a thing bytes"},
      {"epk", cipher::_b64(counting(1, 33)), "a thing bytes"},
      {"epk", box.epk.substr(0, 20) + "\n" + box.epk.substr(20), "a thing bytes"},
      {"nonce", cipher::_b64(counting(1, 16)), "a thing bytes"},
      {"nonce", Value(12), "a thing bytes"},
      {"ct", Value(nullptr), "a thing bytes"},
      {"ct", "", "a thing is not for this key or is changed"},
      {"ct", cipher::_b64(counting(1, 15)), "a thing is not for this key or is changed"},
      {"ct", cipher::_b64(counting(1, 40)), "a thing is not for this key or is changed"},
      // A low-order one-time key gives an all-zero secret, which is refused, not used.
      {"epk", cipher::_b64(std::string(32, '\0')), "a thing is not for this key or is changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + base::json::dump(c.value));
    // A new body for each row, so that a single member is wrong at a time.
    Value body = body_of(box);
    body.set(c.member, c.value);
    EXPECT_EQ(error_text([&] { cipher::_open_sealed(RECIPIENT, body, "ctx", WHAT); }), c.want);
  }
}

TEST(SealedBox, RefusesAKeyToSealToThatIsNoStrictX25519Key) {
  // 32 bytes make 44 base64 characters, the last of them padding, so keeping 43 and adding "!"
  // spoils just the padding. A leading space is refused as well, not trimmed.
  for (const std::string& bad :
       {cipher::_b64(counting(1, 31)), cipher::_b64(counting(1, 33)), recipient_public().substr(0, 43) + "!",
        " " + recipient_public(), cipher::_b64(std::string(32, '\0'))}) {
    SCOPED_TRACE(bad);
    try {
      (void)cipher::_seal_to(bad, "ctx", "plain");
      // Without this, a call that does not throw would pass unnoticed.
      ADD_FAILURE() << "sealed";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "the key to seal to is a public key of X25519, 32 bytes in base64");
    }
  }
}

TEST(PacketBody, ChecksNamesThenVersionAndAlgorithm) {
  static constexpr std::array<std::string_view, 5> FIELDS = cipher::HANDOFF_FIELDS;
  struct Case {
    std::string raw, want;
  };
  const std::string box = R"("epk": "", "nonce": "", "ct": "")";
  // Names are checked first, so an extra member gives "not a thing" even with the right version.
  // The version must be the integer 1: 1.0, true and "1" are refused. The 2000 nested arrays must
  // end in the same plain refusal and not exhaust the stack.
  const Case cases[] = {
      {"null", "not a thing"},
      {"[]", "not a thing"},
      {"{}", "not a thing"},
      {"{\"v\": 1, ", "not a thing"},
      {"\xff", "not a thing"},
      {R"({"v": 1, "alg": "X25519-HKDF-SHA256-A256GCM", )" + box + R"(, "x": 1})", "not a thing"},
      {R"({"v": 1.0, "alg": "X25519-HKDF-SHA256-A256GCM", )" + box + "}", "a thing of another version"},
      {R"({"v": true, "alg": "X25519-HKDF-SHA256-A256GCM", )" + box + "}", "a thing of another version"},
      {R"({"v": 2, "alg": "X25519-HKDF-SHA256-A256GCM", )" + box + "}", "a thing of another version"},
      {R"({"v": "1", "alg": "X25519-HKDF-SHA256-A256GCM", )" + box + "}", "a thing of another version"},
      {R"({"v": 1, "alg": "X25519-HKDF-SHA256-A256GCM-Ed25519", )" + box + "}", "a thing of another version"},
      {std::string(2000, '[') + std::string(2000, ']'), "not a thing"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because the nested row is 4000 long.
    SCOPED_TRACE(c.raw.substr(0, 80));
    EXPECT_EQ(error_text([&] { cipher::_packet_body(c.raw, FIELDS, WHAT); }), c.want);
  }
  // Any order, any spacing; a twin member counts once, with its last value.
  const Value body = cipher::_packet_body(
      "{ \"ct\" : \"a\",\n\"nonce\":\"b\", \"epk\":\"x\", \"epk\":\"c\", \"alg\":\"X25519-HKDF-SHA256-A256GCM\", \"v\":1 }",
      FIELDS, WHAT);
  // The values "a", "b" and "c" are accepted, so this step does not look at what the members hold;
  // their form is checked at opening.
  EXPECT_EQ(*body.string_at("epk"), "c");
}

}  // namespace
