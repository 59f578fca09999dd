#include "core/hint/record_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "support/talks_env.hpp"

namespace {

using core::hint::_address;
using core::hint::_day;
using core::hint::_is_time;
using core::hint::_key;
using core::hint::_moment;
using core::hint::_order;
using core::hint::_scope;
using core::hint::_span;
using core::hint::DaySpan;
using core::hint::Moment;
using core::hint::Row;

TEST(RecordKeys, MomentsAgreeAcrossZonesAndForms) {
  const auto utc = _moment("2024-05-01T00:00:00Z");
  ASSERT_TRUE(utc);
  for (const std::string_view ts :
       {"2024-05-01T03:30:00+03:30", "2024-05-01 00:00", "2024-05-01", "2024-04-30T21:00-0300"}) {
    SCOPED_TRACE(ts);
    EXPECT_EQ(_moment(ts), utc);
  }
  EXPECT_EQ(_moment("1970-01-01T00:00:00Z"), (Moment{62'135'683'200, ""}));
  EXPECT_EQ(_moment("0001-01-01"), (Moment{86'400, ""}));
  EXPECT_EQ(_moment("2024-05-01T10:00+0300")->seconds, _moment("2024-05-01T07:00Z")->seconds);
  EXPECT_EQ(_moment("2024-05-01T10:00:00-03:00")->seconds, _moment("2024-05-01T13:00Z")->seconds);
  EXPECT_EQ(_moment("2024-05-01T10:00+14:00")->seconds, _moment("2024-04-30T20:00Z")->seconds);
}

TEST(RecordKeys, MomentFractions) {
  const auto half = _moment("2024-05-01T10:00:00.500Z");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->seconds, _moment("2024-05-01T10:00:00Z")->seconds);
  EXPECT_EQ(half->fraction, "5");
  EXPECT_EQ(half, _moment("2024-05-01T10:00:00.5Z"));
  EXPECT_GT(*half, *_moment("2024-05-01T10:00:00.25Z"));
  EXPECT_GT(*half, *_moment("2024-05-01T10:00:00Z"));
  EXPECT_EQ(_moment("2024-05-01T10:00:00.000")->fraction, "");
  EXPECT_LT(*_moment("2024-05-01T10:00:00.9Z"), *_moment("2024-05-01T10:00:01Z"));
}

TEST(RecordKeys, UnreadableStampsGiveNoMoment) {
  const std::string_view cases[] = {
      "2024-05-01T10:00:00+03",
      "2024-05-01t10:00",
      "2024-05-01T10:00:00,5",
      "2024-05-01T24:00",
      "2024-05-01T10:00:60",
      "2024-05-01Z",
      "2024-05-01T10:00:00Z ",
      "2024-05-01\n",
      "2024-05-01T10:00:00Z\n",
      "2023-02-29",
      "2024-04-31",
      "2024-13-01",
      "0000-01-01",
      "2024-00-10",
      "2024-05-00",
      "2024-05-01T10:00+14:01",
      "2024-05-01T10:00-15:00",
      "2024-05-01T10:00+03:60",
      "2024-05-01T10.5",
      "2024-05-01T10:00.5",
      "\u0662\u0660\u0662\u0664-05-01",
      "",
      "garbage",
      "2024-05-01T10:00:00\xff",
      "2024-5-01",
      "2024-05-01T10",
      "2024-05-01T10:00:00.",
  };
  for (const auto ts : cases) {
    SCOPED_TRACE(ts);
    EXPECT_FALSE(_moment(ts));
    EXPECT_FALSE(_is_time(ts));
  }
  EXPECT_TRUE(_is_time("2024-02-29"));
  EXPECT_TRUE(_is_time("2000-02-29T23:59:59.123456789+14:00"));
}

TEST(RecordKeys, DaysAreLocal) {
  talks_test::EnvVar zone("TZ");
  zone.set("Asia/Tokyo");  // UTC+9, no daylight saving
  struct Case {
    std::string_view ts, want;
  };
  const Case cases[] = {
      {"2024-05-01T23:30:00Z", "2024-05-02"},  // ahead of UTC: the next day
      {"2024-05-01T23:30:00", "2024-05-01"},   // no zone: local already
      {"2024-05-01 garbage", "2024-05-01"},    // the first ten characters
      {"", ""},
      {"garbage", ""},
      {"2024-13-01 x", ""},
      {"2024-05-01", "2024-05-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    EXPECT_EQ(_day(c.ts), c.want);
  }
}

TEST(RecordKeys, AddressesAreLongOnlyForClashes) {
  const std::string path = "/nonexistent-hint-archive/chat.jsonl";
  const std::string id = base::digest::hex_digest(base::digest::Algorithm::sha1, path);
  const Row plain{path, 41, 0, "", "", ""};
  const Row nested{path, 41, 2, "", "", ""};
  EXPECT_EQ(_address(plain, {}), id.substr(0, 6) + "-41");
  EXPECT_EQ(_address(nested, {}), id.substr(0, 6) + "-41.2");
  EXPECT_EQ(_address(plain, {id.substr(0, 6)}), id.substr(0, 12) + "-41");
  EXPECT_EQ(_address(plain, {"000000"}), id.substr(0, 6) + "-41");
}

TEST(RecordKeys, RowsOrderByStampPathLineAndSub) {
  std::vector<Row> rows = {
      {"b", 1, 0, "2024-05-02", "", ""},
      {"a", 2, 0, "2024-05-01", "", ""},
      {"a", 1, 3, "2024-05-01", "", ""},
      {"a", 1, 1, "2024-05-01", "", ""},
      {"", 9, 0, "", "", ""},
  };
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return _order(x) < _order(y); });
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> got;
  for (const auto& row : rows) got.emplace_back(row.path, row.idx, row.sub);
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> want = {
      {"", 9, 0}, {"a", 1, 1}, {"a", 1, 3}, {"a", 2, 0}, {"b", 1, 0}};
  EXPECT_EQ(got, want);
}

TEST(RecordKeys, DaySpans) {
  talks_test::EnvVar zone("TZ");
  zone.set("UTC");
  using Stamps = std::vector<std::string_view>;
  EXPECT_FALSE(_span({}));
  EXPECT_EQ(_span({"2024-05-03T10:00:00Z"}), (DaySpan{"2024-05-03", "2024-05-03"}));
  EXPECT_EQ(_span(Stamps{"2024-05-03T10:00Z", "2024-05-01T10:00Z", "2024-05-02"}),
            (DaySpan{"2024-05-01", "2024-05-03"}));
  // The smallest stamp is empty: the next distinct one answers.
  EXPECT_EQ(_span(Stamps{"", "", "2024-05-02T01:00Z", "2024-05-04T01:00Z"}), (DaySpan{"2024-05-02", "2024-05-04"}));
  // The largest is unreadable: the next one from the top answers.
  EXPECT_EQ(_span(Stamps{"2024-05-02T01:00Z", "zzz", "2024-05-04T01:00Z"}), (DaySpan{"2024-05-02", "2024-05-04"}));
  EXPECT_FALSE(_span(Stamps{"", "garbage"}));
}

TEST(RecordKeys, DaySpanTriesOnlyTwentyStampsAtAnEnd) {
  talks_test::EnvVar zone("TZ");
  zone.set("UTC");
  std::vector<std::string> unreadable;
  for (int i = 0; i < 20; ++i) unreadable.push_back("!" + std::to_string(100 + i));  // sort before digits
  std::vector<std::string_view> stamps(unreadable.begin(), unreadable.end());
  stamps.push_back("2024-05-02T01:00Z");
  EXPECT_FALSE(_span(stamps));
  stamps.erase(stamps.begin());  // nineteen unreadable ones leave room for the stamp
  EXPECT_EQ(_span(stamps), (DaySpan{"2024-05-02", "2024-05-02"}));
}

TEST(RecordKeys, DaySpanSortsItsTwoDays) {
  // The latest stamp's local day comes before the earliest one's: the two are swapped.
  talks_test::EnvVar zone("TZ");
  zone.set("UTC");
  const std::vector<std::string_view> stamps = {"2024-05-10T00:00:00-10:00", "2024-05-10T01:00:00+14:00"};
  EXPECT_EQ(_span(stamps), (DaySpan{"2024-05-09", "2024-05-10"}));
}

TEST(RecordKeys, WordAndScopeKeys) {
  EXPECT_EQ(_key({"Server", "deploy"}), "deploy server");
  EXPECT_EQ(_key({"b", "A", "a"}), "a a b");
  EXPECT_EQ(_key({}), "");
  EXPECT_EQ(_key({"\u0421\u0415\u0420\u0412\u0415\u0420", "api"}), "api \u0441\u0435\u0440\u0432\u0435\u0440");
  EXPECT_EQ(_scope({{"fix", "breakage"}, true}), "breakage,fix");
  EXPECT_EQ(_scope({{"fix", "breakage"}, false}), "breakage,fix");
  EXPECT_EQ(_scope({{}, true}), "status");
  EXPECT_EQ(_scope({{}, false}), "");
}

}  // namespace
