/*
 * Checks write_log by its effect on real files in temporary folders. A row becomes one JSON line
 * with the time at its head in recall/log.jsonl under the data folder, and a file found above the
 * limit is first moved to log.1.jsonl. Most tests lay out the files, write a row and read the
 * result back, with after_ts cutting off the changing time. Since write_log gives no error back,
 * failures too are judged by what is or is not on disk.
 */
#include "core/hook/hint_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using core::hook::LOG_LIMIT;
using core::hook::write_log;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;
namespace fs = std::filesystem;

core::config::Config config_in(const fs::path& data) {
  core::config::Config cfg;
  cfg.data_dir = data.string();
  return cfg;
}

Value row_of(std::string_view json) { return base::json::parse(json); }

// The line without its "ts" member: what the row itself gave.
std::string after_ts(const std::string& line) {
  // Needs the comma and space after the time, so it matches only when another member follows; a
  // row with nothing but "ts" has to be compared whole.
  static const std::regex head(R"(^\{"ts": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", )");
  std::smatch m;
  // Returns the problem as text instead of asserting, so the caller's comparison fails and prints
  // the line.
  if (!std::regex_search(line, m, head)) return "no ts at the head: " + line;
  // Puts back the brace that the pattern consumed. The line end is part of the suffix and is kept,
  // so expected strings end in a newline.
  return "{" + m.suffix().str();
}

// Keeps the permission bits without the file type. A path that cannot be read gives 0, which never
// equals the expected 0700.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Sets TZ for one scope. The environment belongs to the whole process, so the old state must come
// back even when an assertion leaves the test early.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", zone, 1);
  }
  ~TimeZone() {
    // An unset variable and an empty one are different states, hence the optional: the first is
    // unset again, the second set to "".
    if (m_old)
      ::setenv("TZ", m_old->c_str(), 1);
    else
      ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> m_old;
};

TEST(HintLog, FirstRowMakesThePrivateFolderAndTheCurrentFileOnly) {
  TempFolder dir;
  // The data folder does not exist yet, so write_log has to create two levels, each closed to
  // group and others.
  const auto cfg = config_in(dir / "data");
  write_log(&cfg, row_of(R"({"result": "silent"})"));
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  EXPECT_EQ(mode_of(dir / "data" / "recall"), 0700u);
  EXPECT_EQ(after_ts(read_text(dir / "data" / "recall" / "log.jsonl")), "{\"result\": \"silent\"}\n");
  EXPECT_FALSE(fs::exists(dir / "data" / "recall" / "log.1.jsonl"));
}

TEST(HintLog, WritesTheRowInItsOwnOrderAfterTheLocalTime) {
  struct Case {
    std::string_view name, row, want;
  };
  // A lone surrogate has no UTF-8 form, so each becomes "?", in a key as in a value. Valid
  // non-ASCII text stays as it is and is not turned into escapes.
  const Case cases[] = {
      {"key order and separators", R"({"v": "23", "a": [1, {"b": null}], "ms": 5})",
       R"({"v": "23", "a": [1, {"b": null}], "ms": 5})"},
      {"non-ASCII kept", R"({"terms": {"prompt": ["журнал", "日本"]}})",
       R"({"terms": {"prompt": ["журнал", "日本"]}})"},
      {"lone surrogates", R"({"w": "a\ud800b", "\udc00": 1})", R"({"w": "a?b", "?": 1})"},
      {"escapes", R"({"q": "x\"y\\z\n\u0001"})", R"({"q": "x\"y\\z\n\u0001"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto cfg = config_in(dir.path());
    const Value row = row_of(c.row);
    const Value before = row;
    write_log(&cfg, row);
    EXPECT_EQ(after_ts(read_text(dir / "recall" / "log.jsonl")), std::string(c.want) + "\n");
    // Neither the added time nor the replaced surrogates may show up in the caller's row.
    EXPECT_EQ(row, before);
  }
}

TEST(HintLog, TimeIsLocalToTheSecondWithoutZone) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  // POSIX counts the offset westward, so minus five means ahead of UTC. The guard needs a name: an
  // unnamed temporary would restore the old zone before the row is written.
  const TimeZone zone("XYZ-5");  // five hours east of UTC
  // The program's own clock: time() reads a coarse copy of it that lags by up to a tick, so
  // that a row written just past a second's turn seemed to come from after the call.
  const std::time_t before = platform::wall_ns() / 1'000'000'000;
  write_log(&cfg, Value::object());
  const std::time_t after = platform::wall_ns() / 1'000'000'000;
  const std::string line = read_text(dir / "recall" / "log.jsonl");
  bool matched = false;
  // The call may cross the turn of a second, so any second from before to after is accepted.
  for (std::time_t t = before; t <= after; ++t) {
    // Shifts by 18000 seconds and formats as UTC, so the expected text does not depend on the
    // local time conversion under test: t = 0 would read 05:00:00.
    const std::time_t shifted = t + 5 * 3600;
    std::tm tm{};
    ::gmtime_r(&shifted, &tm);
    char want[64];
    std::strftime(want, sizeof want, "{\"ts\": \"%Y-%m-%dT%H:%M:%S\"}\n", &tm);
    matched = matched || line == want;
  }
  EXPECT_TRUE(matched) << line;
}

TEST(HintLog, RowsOwnTsKeepsTheFirstPlaceAndItsValue) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  // "ts" stands second in the row but first in the line, with its value "then" in place of the
  // clock's time.
  write_log(&cfg, row_of(R"({"a": 1, "ts": "then"})"));
  EXPECT_EQ(read_text(dir / "recall" / "log.jsonl"), "{\"ts\": \"then\", \"a\": 1}\n");
}

TEST(HintLog, RotatesOnlyAboveTheLimit) {
  struct Case {
    std::string_view name;
    std::size_t size;
    bool rotated;
  };
  // The size is that of the file before the new row. At 100 the row is appended, although the file
  // then ends above the limit; at 101 the file is moved first.
  const Case cases[] = {{"at the limit", 100, false}, {"one byte above", 101, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto cfg = config_in(dir.path());
    fs::create_directories(dir / "recall");
    // One byte less than the size, because the newline added below counts too.
    const std::string old(c.size - 1, 'x');
    write_text(dir / "recall" / "log.jsonl", old + "\n");
    write_text(dir / "recall" / "log.1.jsonl", "older\n");
    write_log(&cfg, row_of(R"({"n": 1})"), 100);
    const std::string current = read_text(dir / "recall" / "log.jsonl");
    if (c.rotated) {
      EXPECT_EQ(read_text(dir / "recall" / "log.1.jsonl"), old + "\n");  // the older one is gone
      EXPECT_EQ(after_ts(current), "{\"n\": 1}\n");
    } else {
      EXPECT_EQ(read_text(dir / "recall" / "log.1.jsonl"), "older\n");
      EXPECT_EQ(current.substr(0, c.size), old + "\n");
      // The old content fills exactly c.size bytes, so the new row starts at that offset.
      EXPECT_EQ(after_ts(current.substr(c.size)), "{\"n\": 1}\n");
    }
  }
}

TEST(HintLog, DefaultLimitIsTwoMebibytes) {
  EXPECT_EQ(LOG_LIMIT, 2'097'152u);
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  fs::create_directories(dir / "recall");
  write_text(dir / "recall" / "log.jsonl", std::string(LOG_LIMIT - 1, 'x') + "\n");
  // The file is exactly at the limit, so this row is appended and takes it over. The next call
  // then moves the old bytes and row 1 together, and row 2 starts a new file.
  write_log(&cfg, row_of(R"({"n": 1})"));
  EXPECT_FALSE(fs::exists(dir / "recall" / "log.1.jsonl"));
  write_log(&cfg, row_of(R"({"n": 2})"));
  const std::string previous = read_text(dir / "recall" / "log.1.jsonl");
  EXPECT_EQ(previous.substr(0, LOG_LIMIT), std::string(LOG_LIMIT - 1, 'x') + "\n");
  EXPECT_EQ(after_ts(previous.substr(LOG_LIMIT)), "{\"n\": 1}\n");
  EXPECT_EQ(after_ts(read_text(dir / "recall" / "log.jsonl")), "{\"n\": 2}\n");
}

// Two hooks that both find the file too large must not both move it: the second would throw
// away the generation the first had just kept. One that finds the rotation lock held appends.
TEST(HintLog, WriterThatDoesNotGetTheRotationLockJustAppends) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  fs::create_directories(dir / "recall");
  write_text(dir / "recall" / "log.jsonl", std::string(200, 'x') + "\n");
  write_text(dir / "recall" / "log.1.jsonl", "kept\n");
  {
    // Holds the lock in the same process as the writer, so the test works only if two descriptors
    // of one process exclude each other.
    const platform::UniqueFd holder = platform::open_lock_file(dir / "recall" / "log.jsonl.lock");
    ASSERT_TRUE(platform::try_lock(holder.get()));
    write_log(&cfg, row_of(R"({"n": 1})"), 100);
    EXPECT_EQ(read_text(dir / "recall" / "log.1.jsonl"), "kept\n");
    // The offset 201 is the 200 filler bytes and their newline. The row landed after them although
    // the file was already above the limit of 100.
    const std::string current = read_text(dir / "recall" / "log.jsonl");
    EXPECT_EQ(after_ts(current.substr(201)), "{\"n\": 1}\n");
  }
  // The earlier append was only a delay: the file is still too large, so this call moves it and
  // "kept" is replaced.
  write_log(&cfg, row_of(R"({"n": 2})"), 100);  // the lock is free again: now it rotates
  EXPECT_EQ(read_text(dir / "recall" / "log.1.jsonl").substr(0, 201), std::string(200, 'x') + "\n");
  EXPECT_EQ(after_ts(read_text(dir / "recall" / "log.jsonl")), "{\"n\": 2}\n");
}

TEST(HintLog, CutLastLineIsEndedBeforeTheNewRow) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  fs::create_directories(dir / "recall");
  write_text(dir / "recall" / "log.jsonl", "{\"half\": ");
  write_log(&cfg, row_of(R"({"n": 1})"));
  const std::string text = read_text(dir / "recall" / "log.jsonl");
  // The nine bytes of the cut line and the added newline make ten. Without that newline the new
  // row would be glued to the fragment and lost to a line-by-line reader. ASSERT, because
  // substr(10) throws on a shorter text.
  ASSERT_EQ(text.substr(0, 10), "{\"half\": \n");
  EXPECT_EQ(after_ts(text.substr(10)), "{\"n\": 1}\n");
}

TEST(HintLog, StartLogLivesBesideAndRotatesOnItsOwn) {
  TempFolder dir;
  const auto cfg = config_in(dir.path());
  fs::create_directories(dir / "recall");
  write_text(dir / "recall" / "log.jsonl", std::string(200, 'x') + "\n");
  // The last argument picks the folder. The recall log is above the limit of 100, but the size
  // that counts is that of the start log, which does not exist yet, so neither is rotated.
  write_log(&cfg, row_of(R"({"start": 1})"), 100, "start");
  EXPECT_EQ(after_ts(read_text(dir / "start" / "log.jsonl")), "{\"start\": 1}\n");
  EXPECT_FALSE(fs::exists(dir / "recall" / "log.1.jsonl"));
  EXPECT_FALSE(fs::exists(dir / "start" / "log.1.jsonl"));
}

// An exception leaving write_log would fail the test, so each call also checks that nothing is
// thrown, whichever step cannot be done.
TEST(HintLog, FailuresAreSwallowed) {
  TempFolder dir;
  // no configuration: nothing anywhere
  write_log(nullptr, row_of(R"({"n": 1})"));
  // the data folder is a file: no folder, no error
  write_text(dir / "data", "not a folder");
  auto cfg = config_in(dir / "data");
  write_log(&cfg, row_of(R"({"n": 1})"));
  EXPECT_EQ(read_text(dir / "data"), "not a folder");
  // the current file is a folder: the row is lost, nothing else happens
  cfg = config_in(dir / "other");
  // Makes a folder where the log file belongs, so it cannot be opened for writing.
  fs::create_directories(dir / "other" / "recall" / "log.jsonl");
  write_log(&cfg, row_of(R"({"n": 1})"));
  EXPECT_TRUE(fs::is_directory(dir / "other" / "recall" / "log.jsonl"));
  // a row that is no object leaves no line
  cfg = config_in(dir / "third");
  // An array has no members, so there is no place for "ts"; the row is dropped and not even an
  // empty file is left.
  write_log(&cfg, row_of("[1, 2]"));
  EXPECT_FALSE(fs::exists(dir / "third" / "recall" / "log.jsonl"));
}

}  // namespace
