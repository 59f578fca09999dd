/*
 * Checks the small keys made from index rows and questions: a row's short address, its sort
 * position, the days a set of stamps covers, and the normalised text of words and states. The day
 * tests set TZ first, because a stamp is turned into a day of the local zone.
 */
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
using core::hint::_key;
using core::hint::_order;
using core::hint::_scope;
using core::hint::_span;
using core::hint::DaySpan;
using core::index::Row;

// An address is the start of the path's SHA-1, a dash and the line, then a dot and the sub number
// unless that is 0. Six hex digits serve until those six are in the clash set, then twelve; a
// clash on another prefix changes nothing.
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
  // The stamp counts before path and line: the empty one sorts first, and b comes last although
  // its line is 1.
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
  // These are views into unreadable, which must stay unchanged while they are in use.
  std::vector<std::string_view> stamps(unreadable.begin(), unreadable.end());
  stamps.push_back("2024-05-02T01:00Z");
  // From the low end the twenty tries go to !100 through !119, so the readable stamp in place 21
  // is not reached.
  EXPECT_FALSE(_span(stamps));
  stamps.erase(stamps.begin());  // nineteen unreadable ones leave room for the stamp
  EXPECT_EQ(_span(stamps), (DaySpan{"2024-05-02", "2024-05-02"}));
}

TEST(RecordKeys, DaySpanSortsItsTwoDays) {
  // The latest stamp's local day comes before the earliest one's: the two are swapped.
  talks_test::EnvVar zone("TZ");
  zone.set("UTC");
  // As text the first stamp is the smaller. In UTC it falls at 10:00 on May 10 and the second at
  // 11:00 on May 9.
  const std::vector<std::string_view> stamps = {"2024-05-10T00:00:00-10:00", "2024-05-10T01:00:00+14:00"};
  EXPECT_EQ(_span(stamps), (DaySpan{"2024-05-09", "2024-05-10"}));
}

TEST(RecordKeys, WordAndScopeKeys) {
  EXPECT_EQ(_key({"Server", "deploy"}), "deploy server");
  // Lowering and sorting make the key independent of case and order, but a repeated word stays.
  EXPECT_EQ(_key({"b", "A", "a"}), "a a b");
  EXPECT_EQ(_key({}), "");
  EXPECT_EQ(_key({"\u0421\u0415\u0420\u0412\u0415\u0420", "api"}), "api \u0441\u0435\u0440\u0432\u0435\u0440");
  EXPECT_EQ(_scope({{"fix", "breakage"}, true}), "breakage,fix");
  EXPECT_EQ(_scope({{"fix", "breakage"}, false}), "breakage,fix");
  // The flag matters when there are no states to list.
  EXPECT_EQ(_scope({{}, true}), "status");
  EXPECT_EQ(_scope({{}, false}), "");
}

}  // namespace
