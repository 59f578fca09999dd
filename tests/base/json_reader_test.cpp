#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.hpp"
#include "support/python.hpp"

namespace base::json {
namespace {

using support::to_hex;

// "k<i>"; built by appending, as GCC 12 gives a false -Wrestrict for "k" + std::string at -O3.
std::string numbered_key(int i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line per document, in the form the oracle script below prints: the value written back
// by dumps() with ensure_ascii on and off, or the error with Python's message and position.
std::string describe(std::string_view doc) {
  try {
    const Value v = parse(doc);
    return "OK " + to_hex(dump(v)) + " " + to_hex(dump(v, {.ensure_ascii = false}));
  } catch (const ParseError& e) {
    return "ERR " + to_hex(e.msg()) + " " + to_hex(e.what()) + " " + std::to_string(e.lineno()) + " " +
           std::to_string(e.colno()) + " " + std::to_string(e.char_pos());
  }
}

// Reads hex-encoded documents (one per line, after a marker so that the empty document is a
// line too), decoding lone surrogates the way our WTF-8 keeps them.
constexpr std::string_view LOADS_ORACLE = R"py(
import json, sys
for line in sys.stdin.read().splitlines():
    doc = bytes.fromhex(line[1:]).decode('utf-8', 'surrogatepass')
    wtf8 = lambda s: s.encode('utf-8', 'surrogatepass').hex()
    try:
        v = json.loads(doc)
        print('OK', wtf8(json.dumps(v)), wtf8(json.dumps(v, ensure_ascii=False)))
    except json.JSONDecodeError as e:
        print('ERR', wtf8(e.msg), wtf8(str(e)), e.lineno, e.colno, e.pos)
)py";

void expect_like_python(const std::vector<std::string_view>& docs) {
  std::string input;
  for (std::string_view doc : docs) {
    input += 'D';
    input += to_hex(doc);
    input += '\n';
  }
  const auto out = support::run_python(LOADS_ORACLE, input);
  if (!out) GTEST_SKIP() << "python3 is missing";
  const std::vector<std::string> want = split_lines(*out);
  ASSERT_EQ(want.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE("document: " + std::string(docs[i]));
    EXPECT_EQ(describe(docs[i]), want[i]);
  }
}

TEST(JsonParse, ValuesReadLikePython) {
  expect_like_python({
      // integers of any size, "-0" being the integer 0
      "0",
      "-0",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "-9223372036854775809",
      "12345678901234567890123456789012345678901234567890",
      // floats of every layout, overflow to inf and underflow to zero like float()
      "1.0",
      "1E2",
      "-0.0",
      "0.1",
      "1e16",
      "1e15",
      "0.0001",
      "0.00001",
      "1.5e300",
      "5e-324",
      "2.4e-324",
      "1e400",
      "-1e400",
      "1e-400",
      "-1e-400",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "123456789012345678901234567890e-10",
      "0.000000001e+309",
      "-1.5E-7",
      "1e0000000000000000000000000009",
      "[NaN, Infinity, -Infinity]",
      // literals and white space
      "true",
      "false",
      "null",
      " \t\n\r[ 1 ,\n2 ]\r\n",
      "{}",
      "[]",
      "[[]]",
      R"({"":{}})",
      // escapes of every kind, lone and paired surrogates
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000\u001f\u007f\u0080\u00e9\u20AC\uffff")",
      R"("\ud800")",
      R"("\udfff")",
      R"("\ud83d\ude00")",
      R"("\udc00\ud800")",
      R"("\ud800\ud800\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      // raw non-ASCII, a raw encoded lone surrogate, raw U+2028 and DEL
      "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
      "\"\xED\xA0\x80\"",
      "\"\xE2\x80\xA8\"",
      // a repeated key keeps its first place and takes the last value; order kept when nested
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"z": {"y": 1, "x": [{"b": 1, "a": 2}]}, "a": null})",
      R"({"é": 1, "\u00e9": 2, "e": 3})",
  });
}

TEST(JsonParse, ErrorsLikePython) {
  expect_like_python({
      "",
      " ",
      "x",
      "nul",
      "tru",
      "fals",
      "Nan",
      "Infinit",
      "-Infinit",
      "-",
      "-a",
      "+1",
      ".5",
      "01",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "1 2",
      "[1]x",
      "true false",
      "{} {}",
      // arrays and objects cut or malformed at every step
      "[",
      "[ ",
      "[1",
      "[1 ",
      "[1,",
      "[1, ",
      "[1,]",
      "[1 2]",
      "[1,\n2,,3]",
      "{",
      "{ ",
      "{\"a\"",
      "{\"a\" ",
      "{\"a\":",
      "{\"a\": ",
      "{\"a\":1",
      "{\"a\":1 ",
      "{\"a\":1,",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      // strings: unterminated, raw controls, bad escapes, cut \u escapes
      "\"abc",
      "\"ab\x01"
      "c\"",
      "\"\t\"",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\",
      "\"\\\"",
      "\"\\u12\"",
      "\"\\u123",
      "\"\\u1234",
      "\"\\u12345",
      "\"\\uzzzz\"",
      "\"\\ud800",
      "\"\\ud800\\u",
      "\"\\ud800\\udc0",
      "\"\\ud800\\udc00",
      "\"\\ud800\\uzzzz\"",
      "\"\\ud800\\u12\"",
      "\"\\ud800\\\"",
      // a BOM is refused up front; after white space it is just an unexpected character
      "\xEF\xBB\xBF"
      "1",
      " \xEF\xBB\xBF"
      "1",
      // positions count code points, lines end at \n only
      "\xC3\xA9 x",
      "\"\xC3\xA9\" x",
      "\n\n  \"a\xC3\xA9\" x",
      "[\n\"\xE2\x82\xAC\xF0\x9F\x98\x80\", x]",
      "{\"\xF0\x9F\x98\x80\":1,}",
      "[1,\r\n\xE2\x82\xAC]",
      "[1,\r2,\r\n3,\n4 x]",
      "\"\xED\xA0\x80\" x",
      "\xC2\xA0 1",
      "1\xC2\xA0",
  });
}

TEST(JsonParse, FloatsRoundLikePython) {
  // Random decimal texts of 1 to 25 digits and wide exponents, read by float() and by us.
  std::mt19937_64 random(20240611);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(random());
    digits += std::to_string(random());
    digits.resize(1 + random() % 25);
    if (digits.size() > 1 && digits[0] == '0') digits[0] = '7';
    // Appends only: GCC 12 gives a false -Wrestrict for "literal" + std::string at -O3.
    std::string text = random() % 2 ? "-" : "";
    text += digits[0];
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += 'e';
    text += std::to_string(static_cast<int>(random() % 700) - 350);
    texts.push_back(text);
  }
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  const auto out = support::run_python(R"py(
import struct, sys
for line in sys.stdin.read().splitlines():
    print(struct.pack('>d', float(line)).hex())
)py",
                                       input);
  if (!out) GTEST_SKIP() << "python3 is missing";
  const std::vector<std::string> want = split_lines(*out);
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(parse(texts[i]).as_float())));
    EXPECT_EQ(hex, want[i]);
  }
}

TEST(JsonParse, NestingDeeperThanTheLimitIsAnError) {
  const auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += open;
    doc += "0";
    for (int i = 0; i < depth; ++i) doc += close;
    return doc;
  };
  EXPECT_NO_THROW(parse(nested(MAX_DEPTH, "[", "]")));
  EXPECT_NO_THROW(parse(nested(MAX_DEPTH, "{\"a\":", "}")));
  EXPECT_NO_THROW(parse(nested(MAX_DEPTH / 2, "[{\"a\":", "}]")));
  try {
    parse(nested(MAX_DEPTH + 1, "[", "]"));
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.msg(), "maximum recursion depth exceeded while decoding a JSON array from a unicode string");
    EXPECT_EQ(e.pos(), static_cast<std::size_t>(MAX_DEPTH));
  }
  EXPECT_THROW(parse(nested(MAX_DEPTH + 1, "{\"a\":", "}")), ParseError);
  // Megabytes of openers end in the same error, never in a stack overflow.
  EXPECT_THROW(parse(std::string(8 << 20, '[')), ParseError);
  EXPECT_THROW(parse(nested(1 << 20, "[{\"a\":", "}]")), ParseError);
}

TEST(JsonParse, HostileSizesStayExactAndLinear) {
  const std::string digits = "9" + std::string(1 << 20, '1');
  EXPECT_EQ(parse(digits).int_text(), digits);
  EXPECT_EQ(parse("-" + digits).int_text(), "-" + digits);
  EXPECT_DOUBLE_EQ(parse("0." + std::string(1 << 20, '1')).as_float(), 0.11111111111111111);
  EXPECT_EQ(parse("1" + std::string(1 << 20, '0') + ".5").as_float(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse("0." + std::string(1 << 20, '0') + "1").as_float(), 0.0);

  std::string text;
  for (int i = 0; i < 200000; ++i) text += "ab\\n\\u00e9\\\"";
  EXPECT_EQ(parse("\"" + text + "\"").as_string().size(), 200000u * 6);

  // Two hundred thousand keys, every one given twice: a scan per key would take minutes.
  std::string doc = "{";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200000; ++i) {
      doc += '"';
      doc += numbered_key(i);
      doc += "\":";
      doc += std::to_string(i + round);
      doc += ',';
    }
  }
  doc.back() = '}';
  const Value v = parse(doc);
  ASSERT_EQ(v.size(), 200000u);
  EXPECT_EQ(v.as_object().key_at(123456), "k123456");
  for (int i = 0; i < 200000; i += 997) EXPECT_EQ(v.int_at(numbered_key(i)), i + 1);
  EXPECT_THROW(parse(doc, {.duplicate_keys = DuplicateKeys::refuse}), DuplicateKey);
}

// Every array of `v` holds exactly the room its elements take.
void expect_exact_arrays(const Value& v) {
  if (v.is_array()) {
    EXPECT_EQ(v.as_array().capacity(), v.as_array().size());
    for (const Value& item : v.as_array()) expect_exact_arrays(item);
  } else if (v.is_object()) {
    for (const Member& m : v.as_object()) expect_exact_arrays(m.value);
  }
}

// A text from SIZED_FROM bytes on is counted first and built in place: it reads as the same
// text does below that size, to the same value in the same order or the same refusal at the
// same place, with no container given more room than its items take. Brackets, commas and
// escaped quotes inside strings and keys must not be counted.
TEST(JsonParse, ALargeDocumentReadsAsASmallOneWithEachContainerAtItsSize) {
  const std::string_view docs[] = {
      R"([1, [2, 3], {"a": [], "b": {}}, "x,]}\"[", [[[]]], -0.5e3, null, true, false, NaN])",
      R"({"a]": "x,\"]", "b,": [[1, 2], {"c}": "\\"}], "c": "\\\"", "d": [{}, [], "{[,"]})",
      R"({"k": 1, "k": [1, 2, 3], "j": {"k": 2, "k": 3}})",
      R"([1, 2,])",
      R"({"a": 1,})",
      R"([1 2])",
      R"({"a" 1})",
      R"(["open)",
      R"([[1, 2], {"a": [3, ]}])",
      R"({"a": [1, {"b": "c"}, "]"], "d"})",
  };
  for (const std::string_view doc : docs) {
    SCOPED_TRACE(doc);
    const std::string big = std::string(doc) + std::string(SIZED_FROM, ' ');
    try {
      const Value small = parse(doc);
      const Value large = parse(big);
      EXPECT_EQ(dump(large), dump(small));
      expect_exact_arrays(large);
    } catch (const ParseError& expected) {
      try {
        parse(big);
        ADD_FAILURE() << "no error";
      } catch (const ParseError& e) {
        EXPECT_EQ(e.msg(), expected.msg());
        EXPECT_EQ(e.pos(), expected.pos());
      }
    }
  }
  // Twins refused in the same order, the inner object's first.
  const std::string twins = std::string(R"({"a": 1, "b": {"c": 1, "c": 2}, "a": 2})") + std::string(SIZED_FROM, ' ');
  try {
    parse(twins, {.duplicate_keys = DuplicateKeys::refuse});
    ADD_FAILURE() << "no DuplicateKey";
  } catch (const DuplicateKey& e) {
    EXPECT_EQ(e.key(), "c");
    EXPECT_EQ(e.pos(), 23u);
  }
  // A map of a million tiny values: one array at exactly its size, beside its siblings.
  std::string many = R"({"name": "Root", "children": [0)";
  for (int i = 1; i < 1000000; ++i) many += ",0";
  many += R"(], "more": [[1], [2, 3]]})";
  const Value tree = parse(many);
  ASSERT_EQ(tree.find("children")->size(), 1000000u);
  expect_exact_arrays(tree);
  // The counting pass answers a caller at its deadline too.
  ParseOptions stop;
  stop.should_stop = [] { return true; };
  EXPECT_THROW(parse(many, stop), Stopped);
}

TEST(JsonParse, InvalidUtf8InsideStringsIsKeptAsItIs) {
  // Callers decode first; a stray byte must neither crash the reader nor change the value.
  EXPECT_EQ(parse("\"a\xFF\xC3(\xED\xA0\"").as_string(), "a\xFF\xC3(\xED\xA0");
  EXPECT_THROW(parse("\xFF"), ParseError);
  EXPECT_THROW(parse("[1,\xC3]"), ParseError);
}

TEST(JsonParse, RepeatedKeysRefusedInnerObjectFirst) {
  struct Case {
    std::string_view doc;
    std::string_view key;  // empty: no twin to report
    std::size_t pos;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "a", 7},
      {R"({"a":1,"a":{"b":1,"b":2}})", "b", 18},
      {R"({"a":{"b":1},"a":2})", "a", 13},
      {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"e":0})", "e", 62},
      {"{\"\xC3\xA9\":1,\n \"\xC3\xA9\":2}", "\xC3\xA9", 10},
      {R"({"a":1,"a":2} x)", "a", 7},  // the object closes before the extra data is seen
      {R"([{"x":1},{"x":2}])", "", 0},
      {R"({"\u0061":1,"a":2})", "a", 12},  // the same key once decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    if (c.key.empty()) {
      EXPECT_NO_THROW(parse(c.doc, {.duplicate_keys = DuplicateKeys::refuse}));
      continue;
    }
    try {
      parse(c.doc, {.duplicate_keys = DuplicateKeys::refuse});
      ADD_FAILURE() << "no DuplicateKey";
    } catch (const DuplicateKey& e) {
      EXPECT_EQ(e.key(), c.key);
      EXPECT_EQ(e.pos(), c.pos);
    }
  }
  // A syntax error before the twin's object closes wins, as Python's hook never runs then.
  EXPECT_THROW(parse(R"({"a":1,"a":2)", {.duplicate_keys = DuplicateKeys::refuse}), ParseError);
  try {
    parse("{\"a\":1,\n  \"a\":2}", {.duplicate_keys = DuplicateKeys::refuse});
  } catch (const DuplicateKey& e) {
    EXPECT_EQ(e.lineno(), 2u);
    EXPECT_EQ(e.colno(), 3u);
  }
}

// The checks see every real and every non-finite word exactly as written, in the order of the
// text, and integers never; what they throw is the fault of the parse, ahead of faults met later.
TEST(JsonParse, ChecksSeeRealsAndWordsAsWritten) {
  std::vector<std::string> seen;
  ParseOptions options;
  options.check_float = [&](std::string_view text, double value) {
    seen.push_back(std::string(text) + "=" + format_float(value));
  };
  options.check_constant = [&](std::string_view word) { seen.push_back(std::string(word)); };
  const Value v = parse(R"([1.50, 10, -0.0, 2.5E-3, 1e400, -1e-400, NaN, {"k": -Infinity}, Infinity, -0])", options);
  EXPECT_EQ(seen, (std::vector<std::string>{"1.50=1.5", "-0.0=-0.0", "2.5E-3=0.0025", "1e400=inf", "-1e-400=-0.0",
                                            "NaN", "-Infinity", "Infinity"}));
  EXPECT_EQ(dump(v), "[1.5, 10, -0.0, 0.0025, Infinity, -0.0, NaN, {\"k\": -Infinity}, Infinity, 0]");

  struct Refused {
    std::string what;
  };
  options.duplicate_keys = DuplicateKeys::refuse;
  options.check_float = [](std::string_view text, double) {
    if (text == "0.5") throw Refused{std::string(text)};
  };
  options.check_constant = [](std::string_view word) { throw Refused{std::string(word)}; };
  const auto fault = [&](std::string_view doc) -> std::string {
    try {
      parse(doc, options);
    } catch (const Refused& e) {
      return e.what;
    } catch (const DuplicateKey& e) {
      return "twin " + e.key();
    } catch (const ParseError& e) {
      return e.msg();
    }
    return "none";
  };
  EXPECT_EQ(fault(R"({"a": [0.5], "a": 1})"), "0.5");
  EXPECT_EQ(fault(R"({"a": 1, "a": [0.5]})"), "0.5");  // the twin counts when its object closes
  EXPECT_EQ(fault(R"({"a": {"b": 1, "b": 2}, "c": NaN})"), "twin b");
  EXPECT_EQ(fault(R"([-Infinity, 0.5])"), "-Infinity");
  EXPECT_EQ(fault(R"([0.5 0.25])"), "0.5");
  EXPECT_EQ(fault(R"([0.25 0.5])"), "Expecting ',' delimiter");
  EXPECT_EQ(fault(R"([0.25, -1])"), "none");
}

TEST(JsonRawDecode, ReadsOneValueAtAByteOffset) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::string_view value;  // dumped; empty when an error is expected
    std::size_t end;         // or the error's byte offset
  };
  const Case cases[] = {
      {"[1] x", 0, "[1]", 3},
      {"xx{\"a\": 1}yy", 2, "{\"a\": 1}", 10},
      {"\"\xC3\xA9\" 1", 0, "\"\\u00e9\"", 4},
      {"\"\xC3\xA9\" 1", 5, "1", 6},
      {"12e", 0, "12", 2},
      {" 1", 0, "", 0},  // no white space skipped, as in Python
      {"\xEF\xBB\xBF"
       "1",
       0, "", 0},
      {"[1]", 3, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value.empty()) {
      try {
        raw_decode(c.text, c.pos);
        ADD_FAILURE() << "no error";
      } catch (const ParseError& e) {
        EXPECT_EQ(e.msg(), "Expecting value");
        EXPECT_EQ(e.pos(), c.end);
      }
      continue;
    }
    const auto [value, end] = raw_decode(c.text, c.pos);
    EXPECT_EQ(dump(value), c.value);
    EXPECT_EQ(end, c.end);
  }
  EXPECT_THROW(raw_decode("[1]", 4), std::out_of_range);
}

// should_stop is asked once per STOP_CHECK_VALUES values, at any depth; its first true gives
// up the parse with Stopped, and a document that ends before the next question is whole.
TEST(JsonParse, AParseGivesUpWhenItsCallerSaysStop) {
  std::string flat = "[0";
  for (unsigned i = 1; i < 3 * STOP_CHECK_VALUES; ++i) flat += ",0";
  flat += "]";
  const std::string nested = "{\"a\": [" + flat + ", {\"b\": " + flat + "}]}";
  for (const std::string& text : {flat, nested}) {
    int asked = 0;
    ParseOptions options;
    options.should_stop = [&asked] { return ++asked == 2; };
    EXPECT_THROW(parse(text, options), Stopped);
    EXPECT_EQ(asked, 2);
  }
  int asked = 0;
  ParseOptions never;
  never.should_stop = [&asked] { return ++asked > 1000; };
  EXPECT_EQ(parse(nested, never).find("a")->size(), 2U);
  EXPECT_EQ(asked, 6);  // 24,581 values: the object, "a", two arrays of 12,289 and {"b"}
}

}  // namespace
}  // namespace base::json
