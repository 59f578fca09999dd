/*
 * Drives the daily check and its one-line note against a temporary data folder. The first test
 * lets the check write its record, then replaces that record and sets its modification time by
 * hand, so the age seen by the next call is exact. The second writes records of its own and
 * compares the note made from them.
 */
#include "core/release/daily.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "base/json.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// Sets access and modification time alike with zero nanoseconds, so the fraction in a test's `now`
// decides the age. A failed ASSERT_EQ leaves this helper, not the test that called it.
void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(Daily, ChecksAtMostOnceADay) {
  TempFolder temp;
  config::Config cfg;
  cfg.data_dir = (temp / "data").string();
  // The data folder does not exist yet: the first call has to make it before the record can be
  // written.
  const std::filesystem::path record = temp / "data" / STATE;
  // The tests run from a folder without a signed list: the record says so, without the folder.
  const auto first = daily(cfg, 2'000'000'000.75);
  ASSERT_TRUE(first);
  EXPECT_EQ(base::json::dump(*first), R"({"state": "unsigned", "checked_at": 2000000000})");
  EXPECT_EQ(read_text(record), base::json::dump(*first));

  struct Case {
    std::time_t written;
    double now;
    bool checks;
  };
  const Case cases[] = {
      {1'000'000, 1'000'000 + 86399.9, false},
      {1'000'000, 1'000'000 + 86400.0, true},
      {2'000'000'000, 1'000'000, false},  // written in the future: recent until a day after it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // The check does not write this text itself, so finding another one afterwards proves that it
    // ran.
    write_text(record, "{}");
    set_mtime(record, c.written);
    EXPECT_EQ(daily(cfg, c.now).has_value(), c.checks);
    EXPECT_EQ(read_text(record) != "{}", c.checks);
  }
}

TEST(Daily, NoteSpeaksOnlyOfAChangedOrUnofficialProgram) {
  TempFolder temp;
  config::Config cfg;
  cfg.data_dir = temp.path().string();
  struct Case {
    std::string_view record;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"state": "changed", "changed": ["a"], "missing": ["b", "c", "d"]})",
       "files of the program differ from the release (4: a, b, c, ...) - run: talvonix repair"},
      {R"({"state": "unofficial", "why": "key"})",
       "not an official Talvonix bundle: its list of files is not signed by Talvonix (key)"},
      {R"({"state": "intact", "release": "1"})", std::nullopt},
      {R"({"state": "unsigned"})", std::nullopt},
      {R"(["changed"])", std::nullopt},
      {"not json", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    write_text(temp / STATE, c.record);
    EXPECT_EQ(note(cfg), c.line);
  }
  std::filesystem::remove(temp / STATE);
  EXPECT_EQ(note(cfg), std::nullopt);
}

}  // namespace
}  // namespace core::release
