/*
 * Checks that a parsed JSON value gets the same canonical text and SHA-256 digest as Python's
 * json.dumps with sorted keys and compact separators. One case table feeds two tests: the first
 * compares with stored strings, the second pipes the same inputs through python3. The last test
 * shows that spacing and member order leave the digest unchanged.
 */
#include "maps/mapfile/record_history.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/python.hpp"

namespace {

struct Case {
  // Must hold no raw line break, since the live test sends one case per line and Python uses
  // splitlines.
  const char* json;
  // Number kinds matter: 1e2 is a float and gives 100.0, the integer -0 gives 0, but -0.0 keeps
  // its sign.
  const char* canonical;
  const char* sha;  // hashlib.sha256 of json.dumps(sort_keys=True, separators=(",", ":"))
};

// The expected columns were made with python3 once.
const Case CASES[] = {
    {R"({"b":1,"a":2})", R"({"a":2,"b":1})", "d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772"},
    {"{\"a\":12345678901234567890,\"b\":1e2,\"c\":-0,\"d\":\"\\u007f\",\"e\":\"\xF0\x9F\x98\x80\",\"f\":\"/\xC3\xA9\\t\"}",
     R"({"a":12345678901234567890,"b":100.0,"c":0,"d":"\u007f","e":"\ud83d\ude00","f":"/\u00e9\t"})",
     "3a0764c6f609379056ec034d8b4fe06ec358c191e8470533628c39b2c949e545"},
    {"{\"Z\":1,\"a\":2,\"\xC3\xA9\":3,\"B\":[1.5,1e16,1e-05,0.0001,-0.0]}",
     R"({"B":[1.5,1e+16,1e-05,0.0001,-0.0],"Z":1,"a":2,"\u00e9":3})",
     "a13eded742e2ea27408a391e6df5a77e26ef4292761ce9bee5d1e32dee15641d"},
    {R"([null,true,false,"\ud800",{"x":{}}])", R"([null,true,false,"\ud800",{"x":{}}])",
     "e8a9a2a7e6e348e75ce92d7cfebc1d80f5342f962a9b789513a1b5c5133d1e0f"},
    {R"({"n":NaN,"i":Infinity,"m":-Infinity})", R"({"i":Infinity,"m":-Infinity,"n":NaN})",
     "95d375456607c10f29e29703638ee8a4fe661559266abbf7e18b6c20fb60c76a"},
};

TEST(RecordHistory, CanonicalBytesAndDigestMatchPython) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.json);
    const base::json::Value value = base::json::parse(c.json);
    EXPECT_EQ(maps::mapfile::record_history::encoded(value), c.canonical);
    EXPECT_EQ(maps::mapfile::record_history::digest(value), c.sha);
  }
}

TEST(RecordHistory, LiveComparisonWithPython) {
  std::string input;
  std::string ours;
  for (const Case& c : CASES) {
    input += std::string(c.json) + "\n";
    // Python's print ends each digest with a newline, so this side adds one too.
    ours += maps::mapfile::record_history::digest(base::json::parse(c.json)) + "\n";
  }
  const auto theirs = support::run_python(
      "import sys, json, hashlib\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    text = json.dumps(json.loads(line), sort_keys=True, separators=(',', ':'))\n"
      "    print(hashlib.sha256(text.encode()).hexdigest())\n",
      input);
  if (!theirs) GTEST_SKIP() << "no python3";
  EXPECT_EQ(ours, *theirs);
}

TEST(RecordHistory, SameRecordInOtherSpacingAndOrderGivesTheSameDigest) {
  // Both sides reduce to {"id":"F1","n":[1,2],"name":"x"}; only object members are sorted, array
  // items keep their order.
  EXPECT_EQ(maps::mapfile::record_history::digest(base::json::parse(R"({"id": "F1",  "name":"x", "n": [1, 2]})")),
            maps::mapfile::record_history::digest(base::json::parse("{\n\"n\":[1,2],\"name\":\"x\",\"id\":\"F1\"}")));
}

}  // namespace
