/*
 * Compares base::py_repr and base::append_py_repr with what Python's repr shows. A table written
 * by hand covers quoting and escaping, and recorded answers read through python_expectations cover
 * further sample texts. The remaining tests check appending to a string that already has content
 * and the overloads for bool, null, integers and strings.
 */
#include "base/repr.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "python_expectations.hpp"

namespace {

namespace pe = python_expectations;

TEST(PyRepr, QuotesAndEscapesLikePython) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"a\tb\nc\rd\\e", "'a\\tb\\nc\\rd\\\\e'"},
      {std::string_view("\x00\x1b\x7f", 3), "'\\x00\\x1b\\x7f'"},
      {"\u00e9\u4e00\U0001F600", "'\u00e9\u4e00\U0001F600'"},          // printable: kept
      {"\u0085\u00a0\u00ad", "'\\x85\\xa0\\xad'"},                     // Cc, Zs, Cf
      {"\u2028\u200b\ue000\u0378", "'\\u2028\\u200b\\ue000\\u0378'"},  // Zl, Cf, Co, Cn
      {"\U000E0001\U0010FFFF", "'\\U000e0001\\U0010ffff'"},
      {"\xED\xA0\x80", "'\\ud800'"},  // lone surrogate kept from a JSON escape
      {"a\xFF"
       "b",
       "'a\\udcffb'"},  // stray byte, as surrogateescape shows it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(base::py_repr(c.in), c.want);
  }
}

TEST(PyRepr, MatchesPythonOnSampleTexts) {
  std::size_t checked = 0;
  // A record reads "F repr input argument answer", with input and answer in hex. The tag and
  // function name are tested first, since records of other kinds may have fewer fields than the
  // r[4] read below.
  for (const auto& r : pe::read_records("text_python.txt", 5)) {
    if (r[0] != "F" || r[1] != "repr") continue;
    const std::string want = pe::unhex(r[4]);
    SCOPED_TRACE(want);
    EXPECT_EQ(base::py_repr(pe::unhex(r[2])), want);
    ++checked;
  }
  // Without this the test would pass with nothing compared if no record were selected.
  EXPECT_GT(checked, 0u);
}

TEST(PyRepr, AppendsToWhatIsThere) {
  std::string out = "[";
  base::append_py_repr(out, "a");
  out += ", ";
  base::append_py_repr(out, "b'");
  EXPECT_EQ(out, "['a', \"b'\"");
}

TEST(PyRepr, WritesScalarsLikePython) {
  EXPECT_EQ(base::py_repr(true), "True");
  EXPECT_EQ(base::py_repr(false), "False");
  EXPECT_EQ(base::py_repr(nullptr), "None");
  EXPECT_EQ(base::py_repr(0), "0");
  EXPECT_EQ(base::py_repr(-42), "-42");
  // The magnitude of this value does not fit in int64_t, so code that negates before printing
  // would overflow.
  EXPECT_EQ(base::py_repr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // Forced through a signed 64-bit type this would print as -1.
  EXPECT_EQ(base::py_repr(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // A literal is a string, never the bool a pointer converts to.
  EXPECT_EQ(base::py_repr("True"), "'True'");
  const std::string owned = "x";
  EXPECT_EQ(base::py_repr(owned), "'x'");
}

}  // namespace
