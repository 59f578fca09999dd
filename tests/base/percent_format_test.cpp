#include "base/percent_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace {

using base::fill_parts;
using base::percent_format;
using base::PercentArg;

TEST(PercentFormat, FillsLikePython) {
  EXPECT_EQ(percent_format("records: %d", {9}), "records: 9");
  EXPECT_EQ(percent_format("\"%s\"", {"backup"}), "\"backup\"");
  EXPECT_EQ(percent_format("%d record%s", {1, ""}), "1 record");
  EXPECT_EQ(percent_format("%s ms", {std::int64_t{-3}}), "-3 ms");  // %s takes a number too
  EXPECT_EQ(percent_format("«%s» → %s", {"a b", "F1"}), "«a b» → F1");
  // A doubled percent sign, as a command with a % in it comes out of the text tables.
  EXPECT_EQ(percent_format("/opt/a%%b find \"%s\"", {"x%sy"}), "/opt/a%b find \"x%sy\"");
  EXPECT_EQ(percent_format("no placeholder", {}), "no placeholder");
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(percent_format("[%s]", {with_nul}), "[" + with_nul + "]");
}

TEST(PercentFormat, TakesJsonIntegersOfAnySize) {
  const auto big = base::json::Value::integer("123456789012345678901234567890");
  EXPECT_EQ(percent_format("%d", {PercentArg::integer(big)}), "123456789012345678901234567890");
  EXPECT_THROW(PercentArg::integer(base::json::Value(true)), base::json::TypeError);
  EXPECT_THROW(PercentArg::integer(base::json::Value(1.5)), base::json::TypeError);
}

TEST(PercentFormat, RefusesWhatPythonRefuses) {
  EXPECT_THROW(percent_format("%d", {"9"}), base::PercentError);
  EXPECT_THROW(percent_format("%s %s", {"a"}), base::PercentError);
  EXPECT_THROW(percent_format("%s", {"a", "b"}), base::PercentError);
  EXPECT_THROW(percent_format("%x", {1}), base::PercentError);
  EXPECT_THROW(percent_format("100%", {}), base::PercentError);
}

// Text tables hand every language the same parts, and a language may leave some out: nothing is
// refused, and a part is put in as it stands, never read for placeholders again.
TEST(FillParts, FillsInOrderAndRefusesNothing) {
  struct Case {
    std::string_view text;
    std::vector<std::string> parts;
    std::string_view want;
  };
  const Case cases[] = {
      {"«%s» — %s", {"a b", "1 card"}, "«a b» — 1 card"},
      {"question", {"сообщение"}, "question"},   // a part the text does not use
      {"%s and %s", {"one"}, "one and %s"},      // a placeholder past the last part
      {"100% of %s", {"x%sy"}, "100% of x%sy"},  // a lone % and a part holding %s
      {"%d stays", {"9"}, "%d stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill_parts(c.text, c.parts), c.want);
  }
}

}  // namespace
