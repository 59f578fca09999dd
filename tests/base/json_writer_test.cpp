/*
 * Holds the JSON writer to the text Python gives. Floats are compared with repr() and whole
 * documents with json.dumps(), by sending hex to a python3 process and reading back one line for
 * each case; without python3 those two tests are skipped. The remaining tests need no Python: they
 * use fixed texts for cases json.dumps() is not asked about, check that NaN and the infinities can
 * be refused, and parse written text back. LAYOUTS and DOCUMENTS are shared by the comparison and
 * the round trip.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "support/python.hpp"

namespace base::json {
namespace {

using support::to_hex;

// The newline that ends the last line adds no empty entry, so the result has as many entries as
// Python printed lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FormatFloat, MatchesPythonRepr) {
  std::vector<double> values = {
      0.0,
      -0.0,
      1.0,
      -1.5,
      0.1,
      1.0 / 3,
      100000.0,
      1e15,
      1e16,
      123456789012345680.0,
      9999999999999998.0,
      0.0001,
      0.00001,
      0.00012345,
      1.5e300,
      1e22,
      1e-7,
      5e-324,
      2.2250738585072014e-308,
      std::numeric_limits<double>::max(),
      0.1 + 0.2,
      1e-5 * 3,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every exponent; random "round" decimals cover the fixed range.
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(static_cast<double>(random() % 100000000) / std::pow(10.0, static_cast<double>(random() % 24)) *
                     std::pow(10.0, static_cast<double>(random() % 20)));
  }
  std::string input;
  for (double d : values) {
    char hex[17];
    // Sixteen hex digits, highest first, and a terminating null fill the 17 bytes. Sending the
    // bits instead of decimal text keeps the input free of any rounding; '>d' in the script reads
    // the same big-endian order.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
    input += std::string(hex) + "\n";
  }
  const auto out = support::run_python(R"py(
import struct, sys
for line in sys.stdin.read().splitlines():
    print(repr(struct.unpack('>d', bytes.fromhex(line))[0]))
)py",
                                       input);
  if (!out) GTEST_SKIP() << "python3 is missing";
  const std::vector<std::string> want = split_lines(*out);
  ASSERT_EQ(want.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An input line is 16 digits and a newline, 17 characters, so value 2 starts at offset 34.
    ASSERT_EQ(format_float(values[i]), want[i]) << "bits " << input.substr(i * 17, 16);
  }
}

// One layout told twice, once for Python and once for dump(). Both members must mean the same, or
// the comparison fails for a reason that is not in the writer.
struct Layout {
  std::string_view python;  // keyword arguments for json.dumps
  DumpOptions options;
};

const Layout LAYOUTS[] = {
    {"", {}},
    {"indent=2", {.indent = 2}},
    {"indent=0", {.indent = 0}},
    {"indent=4, sort_keys=True", {.indent = 4, .sort_keys = true}},
    {"sort_keys=True, ensure_ascii=False", {.ensure_ascii = false, .sort_keys = true}},
    {"separators=(',', ':')", {.item_separator = ",", .key_separator = ":"}},
    {"indent=2, separators=(', ', ' = ')", {.indent = 2, .item_separator = ", ", .key_separator = " = "}},
    {"indent=2, ensure_ascii=False", {.indent = 2, .ensure_ascii = false}},
};

const std::string_view DOCUMENTS[] = {
    R"({"b": [1, 2.5, -0.0, 1e16, 1e-05, 123456789012345678901234567890], "a": {}, "c": [],
        "d": {"z": null, "y": [true, false, [[]], [{}]]}, "e": [NaN, Infinity, -Infinity]})",
    R"(["\"\\\/\b\f\n\r\t\u0000\u0001\u001f\u007f\u0080\u00e9\u20ac\uffff",
        "\ud83d\ude00", "\ud800", "\udfff\ud800", "\u2028\u2029"])",
    "{\"\xC3\xA9\": 1, \"e\": 2, \"\\ud800\": 3, \"\\ue000\": 4, \"\\ud83d\\ude00\": 5, \"\": 6,"
    " \"E\": 7, \"\xED\xA0\x80\xC3\xA9\": 8}",
    "\"raw \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F and an encoded lone \xED\xA0\x80\"",
    "[[[1, [2, {\"deep\": {\"er\": [3]}}]]], 4]",
    "[]",
    "{}",
    "0",
    "-12",
    "\"\"",
    "null",
    "3.0",
};

// Reads one document per line (hex, lone surrogates as WTF-8) and writes it back with each
// layout, one output line per document and layout.
std::string dumps_oracle() {
  std::string script = R"py(
import json, sys
layouts = [
)py";
  // The keyword text is pasted into a dict(...) call, so it must be valid Python; the empty one
  // becomes dict(), the defaults of json.dumps().
  for (const Layout& layout : LAYOUTS) script += "    dict(" + std::string(layout.python) + "),\n";
  script += R"py(]
for line in sys.stdin.read().splitlines():
    v = json.loads(bytes.fromhex(line).decode('utf-8', 'surrogatepass'))
    for kwargs in layouts:
        print(json.dumps(v, **kwargs).encode('utf-8', 'surrogatepass').hex())
)py";
  return script;
}

TEST(JsonDump, LayoutsMatchPython) {
  std::string input;
  for (std::string_view doc : DOCUMENTS) input += to_hex(doc) + "\n";
  const auto out = support::run_python(dumps_oracle(), input);
  if (!out) GTEST_SKIP() << "python3 is missing";
  const std::vector<std::string> want = split_lines(*out);
  ASSERT_EQ(want.size(), std::size(DOCUMENTS) * std::size(LAYOUTS));
  std::size_t line = 0;
  for (std::string_view doc : DOCUMENTS) {
    const Value v = parse(doc);
    for (const Layout& layout : LAYOUTS) {
      SCOPED_TRACE(std::string(doc) + " with " + std::string(layout.python));
      // Documents are the outer loop and layouts the inner one, as in the script, so with 8
      // layouts document 1 with layout 2 is answer 10, both counted from 0. Hex keeps an indented
      // text, which has newlines, on one answer line.
      EXPECT_EQ(to_hex(dump(v, layout.options)), want[line++]);
    }
  }
}

TEST(JsonDump, WhatPythonCannotSay) {
  struct Case {
    Value value;
    DumpOptions options;
    std::string_view want;
  };
  const Case cases[] = {
      // escape_del: a canonical form writes DEL escaped even with raw non-ASCII
      {Value("a\x7f\xC3\xA9"), {.ensure_ascii = false, .escape_del = true}, "\"a\\u007f\xC3\xA9\""},
      {Value("a\x7f"), {.ensure_ascii = false}, "\"a\x7f\""},
      // bytes that are not WTF-8 (a caller that skipped decoding): one \ufffd each, or as is
      {Value("a\xFF\xC3(\xF0\x9F\x98"), {}, "\"a\\ufffd\\ufffd(\\ufffd\\ufffd\\ufffd\""},
      {Value("\xC0\xAF\xE0\x80\x80\xF4\x90\x80\x80"),
       {},
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {Value("a\xFF"), {.ensure_ascii = false}, "\"a\xFF\""},
      {Value(std::numeric_limits<std::uint64_t>::max()), {}, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(dump(c.value, c.options), c.want);
  }
}

TEST(JsonDump, NanRefusedWhenAsked) {
  for (std::string_view doc : {"NaN", "[1, [Infinity]]", "{\"a\": -Infinity}"}) {
    SCOPED_TRACE(doc);
    // Written out instead of using EXPECT_THROW because the message is part of the check as well.
    try {
      dump(parse(doc), {.allow_nan = false});
      ADD_FAILURE() << "no DumpError";
    } catch (const DumpError& e) {
      EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
    }
  }
  // A large but finite float must still pass when NaN and the infinities are refused.
  EXPECT_EQ(dump(parse("[1e308]"), {.allow_nan = false}), "[1e+308]");
}

TEST(JsonDump, ParsingTheTextGivesTheValueBack) {
  for (std::string_view doc : DOCUMENTS) {
    const Value v = parse(doc);
    for (const Layout& layout : LAYOUTS) {
      if (layout.options.key_separator.find(':') == std::string::npos) continue;  // not JSON
      SCOPED_TRACE(std::string(doc) + " with " + std::string(layout.python));
      const Value back = parse(dump(v, layout.options));
      EXPECT_EQ(back, v);
      // Order survives too (== ignores it for objects), unless the keys were sorted.
      if (!layout.options.sort_keys) {
        // Compares member order by writing both in the default layout. Sorted layouts are left out
        // because back then holds the keys in sorted order and v in the order read.
        EXPECT_EQ(dump(back), dump(v));
      }
    }
  }
}

}  // namespace
}  // namespace base::json
