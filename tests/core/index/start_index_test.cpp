/*
 * Calls `start_index` with a shell script in place of the program and judges each call by the word
 * it returns, the time on the stamp file and the record the script leaves. A call that starts a
 * run leaves a new stamp, and for the next sixty seconds, or while another holder has the lock,
 * further calls answer "recent". A folder that cannot be used or a program that cannot start gives
 * "failed" and no stamp. The configuration and environment belong to the fixture, and tests change
 * them before they call `start`.
 */
#include "core/index/start_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/held_clock.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::index::fresh;
using core::index::index_command;
using core::index::start_index;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;
namespace fs = std::filesystem;

// A data folder, and a stand-in for the program that writes its first word, two variables of
// its environment and its working folder to a record file.
class StartIndex : public ::testing::Test {
 protected:
  StartIndex() {
    m_cfg.data_dir = (m_dir / "data").string();
    fs::create_directories(m_dir / "install" / "bin");
    // Writes to a temporary name and then renames it, so the record appears complete. The tests
    // wait for the file to exist and could otherwise read half a line.
    write_text(m_program,
               "#!/bin/sh\n"
               "printf '%s|%s|%s|%s' \"$1\" \"$TALVONIX_CONFIG\" \"$TALKS_CACHE\" \"$(pwd)\" > \"$RECORD.tmp\"\n"
               "mv \"$RECORD.tmp\" \"$RECORD\"\n");
    // Without the execute permission the script could not be started.
    fs::permissions(m_program, fs::perms::owner_all);
    // TALKS_CACHE is left unset, so the script prints nothing between its second and third bars.
    m_env = {{"PATH", "/usr/bin:/bin"}, {"RECORD", m_record.string()}, {"TALVONIX_CONFIG", "/x/config.json"}};
  }

  std::string start() { return start_index(m_cfg, m_env, m_program.string()); }
  fs::path stamp() const { return m_dir / "data" / "recall" / "index.stamp"; }

  // What the stand-in recorded, waiting for it up to 10 s; "" when it never ran.
  std::string record() const {
    // The run is detached and `start` does not wait for it, so the record has to be polled for.
    for (int i = 0; i < 500 && !fs::exists(m_record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read_text(m_record);
  }

  void age_stamp(double seconds) {
    fs::create_directories(stamp().parent_path());
    if (!fs::exists(stamp())) write_text(stamp(), "");
    const auto now = fs::file_time_type::clock::now();
    // A negative age puts the stamp ahead of the clock: -30 means thirty seconds in the future.
    fs::last_write_time(stamp(), now - std::chrono::duration_cast<fs::file_time_type::duration>(
                                           std::chrono::duration<double>(seconds)));
  }

  double stamp_age() const {
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(stamp());
    return std::chrono::duration<double>(age).count();
  }

  // Comes first because the paths below are built from it, and members are initialised in the
  // order they are declared.
  TempFolder m_dir;
  core::config::Config m_cfg;
  fs::path m_program = m_dir / "install" / "bin" / "fake-program";
  fs::path m_record = m_dir / "record";
  platform::Environment m_env;
};

TEST_F(StartIndex, StartsTheIndexRunDetachedWithTheGivenEnvironment) {
  EXPECT_FALSE(fresh(stamp().string()));
  EXPECT_EQ(start(), "started");
  // The last part shows that the run works in the folder above "bin". The expected path is made
  // canonical because `pwd` may report it with links resolved.
  EXPECT_EQ(record(), "index|/x/config.json||" + fs::canonical(m_dir / "install").string());
  EXPECT_TRUE(fresh(stamp().string()));
  EXPECT_LT(stamp_age(), 5);
  // The folder made for the stamp is open to its owner alone.
  EXPECT_EQ(fs::status(m_dir / "data" / "recall").permissions() & fs::perms::all, fs::perms::owner_all);

  // Within the minute nothing more is started.
  fs::remove(m_record);
  EXPECT_EQ(start(), "recent");
}

TEST_F(StartIndex, TheStampsAgeDecides) {
  struct Case {
    double age_seconds;
    const char* want;
  };
  // Real time passes during this test, so the ages stay one second clear of the limit on both
  // sides. A stamp from the future does not hold a run back.
  const Case cases[] = {{59, "recent"}, {61, "started"}, {3600, "started"}, {-30, "started"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_seconds);
    // Otherwise the record of the previous case would pass for one of this run.
    fs::remove(m_record);
    age_stamp(c.age_seconds);
    EXPECT_EQ(start(), std::string(c.want));
    if (std::string(c.want) == "started") {
      EXPECT_EQ(record().substr(0, 6), "index|");
      // The absolute value matters for the case of -30: a stamp left in the future has a negative
      // age, which would pass a plain "less than 5".
      EXPECT_LT(std::abs(stamp_age()), 5);
    } else {
      // A call that starts nothing must not renew the stamp, or frequent calls could put off the
      // next run for ever.
      EXPECT_NEAR(stamp_age(), c.age_seconds, 2);
    }
  }
}

// The minute is the sixty seconds from the stamp's own moment on: a stamp exactly 60 s old, or
// dated a moment ahead of the clock, lets a run start.
TEST_F(StartIndex, TheMinuteRunsFromTheStampUpToSixtySeconds) {
  constexpr std::int64_t STAMPED_NS = 1'700'000'000'000'000'000;
  struct Case {
    std::int64_t age_ms;
    const char* want;
  };
  const Case cases[] = {{0, "recent"}, {59'999, "recent"}, {60'000, "started"}, {-1, "started"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age_ms);
    fs::remove(m_record);
    // Only makes sure that the file exists; the next line gives it its exact time.
    age_stamp(0);
    platform::set_times(stamp(), STAMPED_NS, STAMPED_NS);
    {
      // The clock is held just for the two calls, at the stamp's time plus the age: 60'000 ms
      // times 1'000'000 is sixty seconds in nanoseconds.
      const support::HeldClock clock(STAMPED_NS + c.age_ms * 1'000'000);
      // Asked before `start`, which renews the stamp when it starts a run.
      EXPECT_EQ(fresh(stamp().string()), std::string(c.want) == "recent");
      EXPECT_EQ(start(), std::string(c.want));
    }
    if (std::string(c.want) == "started") {
      EXPECT_EQ(record().substr(0, 6), "index|");
    } else {
      EXPECT_EQ(platform::file_info(stamp()).mtime_ns, STAMPED_NS);  // left as it was
    }
  }
}

TEST_F(StartIndex, TheIndexFolderMustBeAFolderWhenItExists) {
  write_text(m_dir / "plain", "");
  fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
  fs::create_directories(m_dir / "real");
  fs::create_symlink(m_dir / "real", m_dir / "linked");
  struct Case {
    const char* name;
    std::optional<std::string> cache;  // none: TALKS_CACHE unset
    const char* want;
  };
  // A link counts as what it leads to, so one to a real folder will do and one to nowhere will
  // not. A folder that does not exist yet is no obstacle, and an empty TALKS_CACHE means the same
  // as none.
  const Case cases[] = {
      {"in a regular file", (m_dir / "plain" / "talks.db").string(), "failed"},
      {"in a dangling link", (m_dir / "dangling" / "talks.db").string(), "failed"},
      {"in a link to a folder", (m_dir / "linked" / "talks.db").string(), "started"},
      {"in a folder not yet made", (m_dir / "later" / "talks.db").string(), "started"},
      {"empty: the default", "", "started"},
      {"unset: the default", std::nullopt, "started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the last case's stamp away too, which would otherwise make the next answer "recent".
    fs::remove_all(m_dir / "data");
    m_env.erase("TALKS_CACHE");
    if (c.cache) m_env["TALKS_CACHE"] = *c.cache;
    EXPECT_EQ(start(), std::string(c.want));
    EXPECT_EQ(fs::exists(stamp()), std::string(c.want) == "started");
  }
  // A file where the default cache folder belongs.
  fs::remove_all(m_dir / "data");
  m_env.erase("TALKS_CACHE");
  fs::create_directories(m_dir / "data");
  write_text(m_dir / "data" / "cache", "");
  EXPECT_EQ(start(), "failed");
  // The cache folder is checked before anything is made, so a refused call leaves no trace.
  EXPECT_FALSE(fs::exists(m_dir / "data" / "recall"));
}

TEST_F(StartIndex, TheChildSeesTalksCacheUnchanged) {
  m_env["TALKS_CACHE"] = (m_dir / "elsewhere" / "talks.db").string();
  EXPECT_EQ(start(), "started");
  EXPECT_EQ(record(), "index|/x/config.json|" + m_env["TALKS_CACHE"] + "|" + fs::canonical(m_dir / "install").string());
}

TEST_F(StartIndex, AHeldLockMeansRecentAndLeavesTheStampAlone) {
  // The lock file lies beside the stamp, so the folder has to exist before the lock can be taken.
  fs::create_directories(stamp().parent_path());
  // Must stay in scope while `start` runs, since the lock is given up with it.
  const auto held = platform::open_and_lock(stamp().string() + ".lock", platform::Wait::no);
  ASSERT_TRUE(held.is_open());
  EXPECT_EQ(start(), "recent");
  EXPECT_FALSE(fs::exists(stamp()));
}

TEST_F(StartIndex, AProgramThatCannotStartLeavesNoStamp) {
  const std::string missing = (m_dir / "install" / "bin" / "missing").string();
  // The failure to run the program is reported to the caller here, not just lost in the detached
  // child.
  EXPECT_EQ(start_index(m_cfg, m_env, missing), "failed");
  EXPECT_FALSE(fs::exists(stamp()));
  EXPECT_EQ(start(), "started");  // the next call tries again at once
}

TEST_F(StartIndex, ARecallFolderThatCannotBeMadeFails) {
  // A regular file stands where the data folder belongs, so nothing can be made beneath it.
  write_text(m_dir / "data", "");
  EXPECT_EQ(start(), "failed");
}

TEST_F(StartIndex, CallsAtTheSameMomentStartOneRun) {
  std::vector<std::future<std::string>> calls;
  // The async policy gives each call a thread of its own; the default could run them one after
  // another inside `get`.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [this] { return start(); }));
  int started = 0;
  for (auto& call : calls) {
    const std::string got = call.get();
    // A call that loses the race gets "recent", not "failed", whether it met the lock or the new
    // stamp.
    EXPECT_TRUE(got == "started" || got == "recent") << got;
    // The comparison adds 1 or 0, so four calls must come to one "started" and three "recent".
    started += got == "started";
  }
  EXPECT_EQ(started, 1);
}

TEST(IndexCommand, RunsThisProgramWithIndex) {
  const auto argv = index_command();
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[1], "index");
  // The program names itself by the resolved path of the running executable, which in this test is
  // the test binary.
  EXPECT_EQ(fs::path(argv[0]), fs::canonical("/proc/self/exe"));
}

}  // namespace
