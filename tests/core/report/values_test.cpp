// The report screen's value formatters and failure kinds: sizes, ages, counted words, time
// stamps, what stands at a path, and the kind words failures are named by.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/connect/install_texts.hpp"
#include "core/report/report.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::report;

// Checks the functions that turn raw values into the report's words, mostly with tables that hold
// the edges of each range. The formatters are called directly with values, while the path checks
// look at real files, folders, a link and a FIFO in a temporary folder. Failures go through one
// naming function that reduces an exception to a kind word, so the paths and messages inside it do
// not reach the text.
TEST(ReportValues, SizesInWholeKilobytesOrMegabytes) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // Kilobytes are rounded up and are at least 1, so 1025 bytes are 2 KB. From 1024 KB on,
  // megabytes are made from the whole kilobytes: 1535 KB gives 1 MB, and one byte more makes 1536
  // KB, or 1.5 MB, told as 2 MB.
  const Case cases[] = {{0, "1 KB"},
                        {1, "1 KB"},
                        {1024, "1 KB"},
                        {1025, "2 KB"},
                        {1023 * 1024, "1023 KB"},
                        {1023 * 1024 + 1, "1 MB"},
                        {1535 * 1024, "1 MB"},
                        {1535 * 1024 + 1, "2 MB"},
                        {10 * 1024 * 1024, "10 MB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(_size(c.bytes), c.want);
  }
}

TEST(ReportValues, AgesInOneUnitWithStrictThresholds) {
  struct Case {
    double seconds;
    std::string_view want;
  };
  // A unit is left only when two of the next one are full: 119.99 s stays in seconds, 120 s
  // becomes 2 min. Fractions are cut, not rounded, so 7199 s, just under 120 min, is 119 min. A
  // negative age is told as 0 s.
  const Case cases[] = {{-5, "0 s ago"},        {0, "0 s ago"},        {59.9, "59 s ago"}, {119.99, "119 s ago"},
                        {120, "2 min ago"},     {7199, "119 min ago"}, {7200, "2 h ago"},  {172799, "47 h ago"},
                        {172800, "2 days ago"}, {259200, "3 days ago"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(_ago(c.seconds), c.want);
  }
  // Neither value can be cut to a whole number of a unit, so an exception is expected instead of a
  // text.
  EXPECT_ANY_THROW(_ago(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_ANY_THROW(_ago(std::numeric_limits<double>::infinity()));
}

TEST(ReportValues, CountsPutTheLastWordLastThenByCountThenByWord) {
  // The ? goes last in spite of having the highest count, 7; error and no-hits tie at 3 and are
  // ordered by the word.
  EXPECT_EQ(_counts({{"?", 7}, {"no-hits", 3}, {"off", 5}, {"error", 3}}), "off 5, error 3, no-hits 3, ? 7");
  EXPECT_EQ(_counts({{"other", 9}, {"OSError", 1}}, "other"), "OSError 1, other 9");
  EXPECT_EQ(_counts({}), "");
}

TEST(ReportValues, MomentsAreCutToTheSecondAndKeepOnlyAZ) {
  struct Case {
    base::json::Value ts;
    std::string_view want;
  };
  // A full date and time with a T is cut after the seconds, and a Z at the end is put back. An
  // offset is dropped without converting, so 10:20:30+02:00 stays 10:20:30.
  const Case cases[] = {
      {base::json::Value("2026-03-01T10:20:30.123456Z"), "2026-03-01T10:20:30Z"},
      {base::json::Value("2026-03-01T10:20:30+02:00"), "2026-03-01T10:20:30"},
      {base::json::Value("2026-03-01T10:20:30"), "2026-03-01T10:20:30"},
      {base::json::Value("2026-03-01 10:20:30"), "?"},
      {base::json::Value("2026-03-01T10:20"), "?"},
      {base::json::Value(""), "?"},
      {base::json::Value(), "?"},
      {base::json::Value(20260301), "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::json::dump(c.ts));
    EXPECT_EQ(_moment(c.ts), c.want);
  }
}

TEST(ReportValues, RulesAreOneUpToTheHintsVersion) {
  const std::set<std::string> rules = _rules();
  // The sizes are fixed by hand here, so adding a rule or a reason means changing these numbers
  // too.
  EXPECT_EQ(rules.size(), 23u);
  EXPECT_TRUE(rules.contains("1"));
  EXPECT_TRUE(rules.contains("23"));
  EXPECT_FALSE(rules.contains("24"));
  EXPECT_EQ(reasons().size(), 26u);
}

TEST(ReportValues, WhatStandsAtAPath) {
  platform_test::TempFolder dir;
  const fs::path file = dir.path() / "file";
  platform_test::write_text(file, "x");
  fs::create_directory(dir.path() / "folder");
  // The target is missing but the link itself stands there, so the answer is "other" and not
  // "nothing".
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(_what(file.string()), "file");
  EXPECT_EQ(_what((dir.path() / "folder").string()), "folder");
  EXPECT_EQ(_what((dir.path() / "dangling").string()), "other");
  EXPECT_EQ(_what((dir.path() / "fifo").string()), "other");
  EXPECT_EQ(_what((dir.path() / "no" / "such").string()), "nothing");
  // A file used as a folder counts as absence, just like a missing parent.
  EXPECT_EQ(_what((file / "below").string()), "nothing");
  // A name too long for the system is no absence: the look fails and the caller is told.
  EXPECT_THROW(_what((dir.path() / std::string(300, 'n')).string()), platform::OsError);

  platform_test::write_text(dir.path() / "empty", "");
  // No value means that the file could be read, even when it is empty; otherwise the kind of the
  // failure comes back.
  EXPECT_EQ(_unread((dir.path() / "empty").string()), std::nullopt);
  EXPECT_EQ(_unread((dir.path() / "missing").string()), "FileNotFoundError");
  // A FIFO is opened without waiting for a writer, and refused as no regular file.
  EXPECT_EQ(_unread((dir.path() / "fifo").string()), "OSError");
}

TEST(ReportValues, FailuresAreNamedByTheirKind) {
  // The auto parameter keeps each error's concrete class. Taking a common base by value would
  // slice the error, and its kind would be lost.
  const auto kind_of = [](auto error) { return _kind(std::make_exception_ptr(error)); };
  EXPECT_EQ(kind_of(platform::OsError("open", "/x", ENOENT)), "FileNotFoundError");
  EXPECT_EQ(kind_of(platform::OsError("open", "/x", EACCES)), "PermissionError");
  EXPECT_EQ(kind_of(platform::OsError("stat", "/x", ENOTDIR)), "NotADirectoryError");
  // An error number without a kind word of its own falls back to OSError.
  EXPECT_EQ(kind_of(platform::OsError("stat", "/x", ENAMETOOLONG)), "OSError");
  // Both SQLite errors have the same C++ class, so the class alone cannot decide the word: code 5,
  // a locked database, and code 26, no database, are named differently.
  EXPECT_EQ(kind_of(core::store::sqlite::Error(5, "database is locked")), "OperationalError");
  EXPECT_EQ(kind_of(core::store::sqlite::Error(26, "file is not a database")), "DatabaseError");
  EXPECT_EQ(kind_of(core::config::ConfigError("x: bad")), "ConfigError");
  EXPECT_EQ(kind_of(core::connect::InstallError("unreadable", {"/x"})), "InstallError");
  EXPECT_EQ(kind_of(std::runtime_error("anything")), "RuntimeError");
  try {
    (void)base::json::parse("{nope");
  } catch (...) {
    // current_exception gives the error only while it is being handled, so the check has to stand
    // inside the catch block.
    EXPECT_EQ(_kind(std::current_exception()), "JSONDecodeError");
  }
  // _told turns only an operating-system failure into words.
  EXPECT_EQ(_told([]() -> std::string { throw platform::OsError("stat", "/x", EACCES); }),
            "cannot be told (PermissionError)");
  // Other failures pass through, so a caller of _told must still expect exceptions.
  EXPECT_THROW(_told([]() -> std::string { throw std::runtime_error("no"); }), std::runtime_error);
}

}  // namespace
