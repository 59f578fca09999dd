/*
 * Calls background::start on a profile in a temporary folder and judges it by two traces: the log
 * a shell script appends to when it is started, and the stamp file with its modification time. The
 * script runs on its own after start returns, so log lines are waited for, while the stamp can be
 * checked at once. Dating the stamp back or ahead takes the place of waiting for the throttle to
 * run out. An unchanged modification time therefore tells that a call started nothing.
 */
#include "vuziru/linked/background.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace background = vuziru::linked::background;
namespace fs = std::filesystem;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

constexpr std::int64_t SECOND_NS = 1'000'000'000;

// A profile in a folder of its own and a stand-in for the program that writes the words it
// was started with into a log, one line per start.
class Watcher : public testing::Test {
 protected:
  // The cache folder is named here but not created, so the first start has to make it and a test
  // can read the mode it was given. The profile names no cache_dir, for which the tests expect
  // profile.cache beside it.
  Watcher() {
    fs::create_directories(dir / "vuziru");
    profile = (dir / "vuziru" / "profile.json").string();
    cache = dir / "vuziru" / "profile.cache";
    program = (dir / "program").string();
    write_text(program, "#!/bin/sh\necho \"$@\" >> '" + log().string() + "'\n");
    ::chmod(program.c_str(), 0755);
    write_text(profile, R"({"url": "http://127.0.0.1:1", "project": "p1"})");
  }

  fs::path log() const { return dir / "started.log"; }
  fs::path stamp() const { return cache / background::STAMP_NAME; }
  void start() const { background::start(profile, {program}); }

  // The log once `lines` starts are in it (or after ten seconds of waiting).
  std::string log_of(std::size_t lines) const {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = read_text(log());
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      platform::sleep_ms(10);
    }
    return read_text(log());
  }
  void date_stamp(std::int64_t offset_ns) const {
    const std::int64_t when = platform::wall_ns() + offset_ns;
    platform::set_times(stamp(), when, when);
  }
  std::int64_t stamp_mtime() const { return platform::file_info(stamp()).mtime_ns; }

  TempFolder dir;
  std::string profile, program;
  fs::path cache;
};

TEST_F(Watcher, StartsOnceAndWritesTheStampIntoANewPrivateCacheFolder) {
  const std::int64_t before = platform::wall_ns();
  start();
  EXPECT_EQ(log_of(1), "watch --once --profile " + profile + "\n");
  EXPECT_EQ(platform_test::mode_of(cache), 0700u);
  EXPECT_TRUE(fs::is_regular_file(cache / background::LOCK_NAME));
  EXPECT_EQ(read_text(cache / background::LOCK_NAME), "");
  // A file's time can be coarser than the clock, so it may lie a little before the reading taken
  // first.
  EXPECT_GE(stamp_mtime(), before - SECOND_NS);
  // The stamp holds the time of the start in seconds with its fraction.
  const double written = std::stod(read_text(stamp()));
  EXPECT_NEAR(written, static_cast<double>(before) / 1e9, 5.0);
  EXPECT_NE(read_text(stamp()).find('.'), std::string::npos);

  // At once again: the stamp is fresh, so nothing starts and the stamp stays.
  const std::int64_t first = stamp_mtime();
  start();
  // The log is not asked here, since a line from an unwanted start could still be on its way.
  EXPECT_EQ(stamp_mtime(), first);
}

TEST_F(Watcher, TheStampThrottlesByItsAgeButNotWhenDatedInTheFuture) {
  start();
  ASSERT_EQ(log_of(1), "watch --once --profile " + profile + "\n");
  struct Case {
    const char* name;
    std::int64_t offset_ns;
    bool starts;
  };
  const Case cases[] = {
      {"119 s old", -119 * SECOND_NS, false},
      {"just written", 0, false},
      {"121 s old", -121 * SECOND_NS, true},
      {"an hour old", -3600 * SECOND_NS, true},
      // A clock set back must not stop the sync until it catches up again.
      {"5 min ahead", 300 * SECOND_NS, true},
  };
  // The start before the loop counts as the first; three cases start again, so four lines are
  // expected at the end.
  std::size_t starts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    date_stamp(c.offset_ns);
    // Read back from the file, which may hold the time less finely than it was set.
    const std::int64_t dated = stamp_mtime();
    start();
    if (c.starts) {
      ++starts;
      EXPECT_NE(stamp_mtime(), dated);
      EXPECT_LE(std::abs(stamp_mtime() - platform::wall_ns()), 5 * SECOND_NS);
    } else {
      EXPECT_EQ(stamp_mtime(), dated);
    }
  }
  const std::string all = log_of(starts);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(starts));
}

TEST_F(Watcher, ABusyLockIsNotWaitedFor) {
  fs::create_directories(cache);
  const auto other = platform::open_lock_file(cache / background::LOCK_NAME);
  ASSERT_TRUE(platform::try_lock(other.get()));
  const std::int64_t started = platform::monotonic_ns();
  start();
  EXPECT_LT(platform::monotonic_ns() - started, SECOND_NS / 2);
  EXPECT_FALSE(fs::exists(stamp()));  // the stamp comes before every start
  platform::unlock(other.get());
  // The call that found the lock taken left no stamp, so this one is not throttled.
  start();
  EXPECT_EQ(log_of(1), "watch --once --profile " + profile + "\n");
}

TEST_F(Watcher, AProgramThatCannotStartStillCountsForTheThrottle) {
  background::start(profile, {(dir / "missing").string()});
  ASSERT_TRUE(fs::exists(stamp()));
  const std::int64_t written = stamp_mtime();
  start();
  EXPECT_EQ(stamp_mtime(), written);
  // The age of 121 s lifts the throttle, and the single log line comes from the call after it
  // alone: the missing program wrote none and the second call was held back.
  date_stamp(-121 * SECOND_NS);
  start();
  EXPECT_EQ(log_of(1), "watch --once --profile " + profile + "\n");
}

TEST_F(Watcher, ARelativeCacheFolderBelongsToTheProfile) {
  write_text(profile, R"({"project": "p1", "cache_dir": "mine/cache"})");
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path was = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call.
  fs::current_path(elsewhere);
  start();
  fs::current_path(was);
  EXPECT_EQ(log_of(1), "watch --once --profile " + profile + "\n");
  EXPECT_TRUE(fs::exists(dir / "vuziru" / "mine" / "cache" / background::STAMP_NAME));
  EXPECT_FALSE(fs::exists(elsewhere / "mine"));
}

TEST_F(Watcher, AnUnreadableProfileEndsTheCallSilently) {
  const std::string profiles[] = {"{broken", "[1]", "\xEF\xBB\xBF{\"project\": \"p1\"}", "{\"a\": \"\xFF\"}"};
  for (const auto& text : profiles) {
    SCOPED_TRACE(text);
    write_text(profile, text);
    start();
    // No cache folder means the profile is read and refused before the folder is made.
    EXPECT_FALSE(fs::exists(cache));
  }
  fs::remove(profile);
  start();
  fs::create_directories(profile);  // a folder where the profile should be
  start();
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
