#include "core/net/signatures.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace {

namespace sig = core::net::signatures;
using base::json::Value;

TEST(Canonical, SortsDropsSigAndEscapesToAscii) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {R"({"sig": "x", "b": 1, "a": "é"})", R"({"a":"\u00e9","b":1})"},
      {R"({"b": {"sig": 1, "B": [1.0, 1e16, 1e-05]}, "A": null})", R"({"A":null,"b":{"B":[1.0,1e+16,1e-05],"sig":1}})"},
      {"{\"t\": \"a\\nb\\tc\\u007f/\\\"\\\\\"}", R"({"t":"a\nb\tc\u007f/\"\\"})"},
      {R"({"e": "😀", "k": true, "z": -0})", R"({"e":"\ud83d\ude00","k":true,"z":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(sig::canonical(base::json::parse(c.json)), c.want);
  }
  EXPECT_EQ(sig::canonical(base::json::parse(R"({"a": 1})")),
            sig::canonical(base::json::parse(R"({"a": 1, "sig": "AAAA"})")));
  EXPECT_THROW(sig::canonical(Value(1)), base::ValueError);
}

TEST(Base64, RoundTripsAndRefusesAnythingLoose) {
  for (std::string_view data : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    const std::string text = sig::b64(data);
    const auto back = sig::unb64(text);
    EXPECT_EQ(std::string(back.begin(), back.end()), data);
  }
  EXPECT_EQ(sig::b64(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(sig::b64(std::string_view("fo")), "Zm8=");
  for (std::string_view bad :
       {"Zm8", "Zm8=\n", "Zm 8=", "Zm8==", "Z===", "Zm=8", "Zm8=Zm8=", "Zm-_", "Zm9=", "A", "é==="}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(sig::unb64(bad), base::ValueError);
  }
}

TEST(Base64, PaddingBeforeTheLastCharacterIsRefused) {
  using namespace std::string_view_literals;  // "\0"sv keeps its NUL bytes
  struct Case {
    std::string_view text;
    bool is_valid;
    std::string_view data;
  };
  const Case cases[] = {
      {"AA=A", false, ""},    {"AA=!", false, ""},      {"AAAAAA=Z", false, ""},    {"AAA=A===", false, ""},
      {"AA==", true, "\0"sv}, {"AAA=", true, "\0\0"sv}, {"AAAA", true, "\0\0\0"sv}, {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.is_valid) {
      EXPECT_THROW(sig::unb64(c.text), base::ValueError);
      continue;
    }
    const auto back = sig::unb64(c.text);
    EXPECT_EQ(std::string(back.begin(), back.end()), c.data);
  }
}

// The forgiving decoding, against Python's base64.b64decode.
TEST(Base64, ForgivingDecodingMatchesPythonsB64decode) {
  struct Case {
    std::string_view text, data;
  };
  const Case cases[] = {{"Zm9v YmFy", "foobar"},
                        {"Zm9v\nYmFy\n", "foobar"},
                        {"Zm9vYg==trailing", "foob"},
                        {"=Zm9v", "foo"},
                        {"Zm=9v", "foo"},
                        {"Zm9vYmFy====", "foobar"},
                        {"Zm-9_v", "foo"},
                        {"", ""},
                        {"Zg==", "f"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sig::unb64_lenient(c.text), c.data);
  }
  struct Bad {
    std::string_view text, message;
  };
  const Bad bad[] = {
      {"Zm9vYg", "Incorrect padding"},
      {"Zg=", "Incorrect padding"},
      {"Zm9vY", "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a multiple of 4"},
      {"Zm9v\xc3\xa9", "string argument should contain only ASCII characters"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      (void)sig::unb64_lenient(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const base::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Ed25519, SignsAndVerifiesOverCanonicalBytes) {
  const auto pair = sig::ed25519_generate();
  EXPECT_EQ(sig::ed25519_public_of(pair.private_key), pair.public_key);
  const std::string message = sig::canonical(base::json::parse(R"({"files": {"a": "1"}, "release": "0.19.24"})"));
  const auto signature = sig::ed25519_sign(pair.private_key, message);
  const std::string pub(pair.public_key.begin(), pair.public_key.end());
  const std::string s(signature.begin(), signature.end());
  EXPECT_EQ(sig::b64(pub).size(), 44u);
  EXPECT_EQ(sig::b64(s).size(), 88u);
  EXPECT_TRUE(sig::ed25519_verify(pub, s, message));
  EXPECT_FALSE(sig::ed25519_verify(pub, s, message + " "));
  EXPECT_FALSE(sig::ed25519_verify(pub.substr(1), s, message));
  std::string flipped = s;
  flipped[0] = static_cast<char>(flipped[0] ^ 1);
  EXPECT_FALSE(sig::ed25519_verify(pub, flipped, message));
}

}  // namespace
