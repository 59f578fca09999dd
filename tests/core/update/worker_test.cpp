// The worker's side of the hand-over: the cleanup of finished runner folders, and the fixed
// script, run for real with a stand-in entry, removing its runner folder and never leaving
// "scheduled" behind when the worker did not record a run.
#include "core/update/worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/update/updates.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::update;

TEST(UpdateWorker, CleanupRemovesFinishedAndAbandonedRunnerFolders) {
  platform_test::TempFolder temp;
  core::config::Config cfg;
  cfg.data_dir = (temp.path() / "data").string();
  const fs::path updates = folder(cfg);
  cleanup_workers(cfg);  // no updates folder yet: nothing to do
  fs::create_directories(updates / "runner-a" / "talvonix");
  platform_test::write_text(updates / "runner-a" / ".finished", "");
  fs::create_directories(updates / "runner-b" / "talvonix");
  fs::create_directories(updates / "runner-c" / ".finished");
  fs::create_directories(temp.path() / "elsewhere");
  platform_test::write_text(temp.path() / "elsewhere" / ".finished", "");
  fs::create_directory_symlink(temp.path() / "elsewhere", updates / "runner-d");
  platform_test::write_text(updates / "runner-e", "");
  fs::create_directories(updates / "package-f");
  platform_test::write_text(updates / "package-f" / ".finished", "");
  // Mend: a runner whose script was killed (with the scheduling, or by itself) never gets the
  // marker; once older than any live script keeps one, it goes too.
  fs::create_directories(updates / "runner-g" / "talvonix");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(updates / "runner-g", now - std::chrono::seconds(ABANDONED_AFTER_S + 60));
  fs::create_directories(updates / "runner-h" / "talvonix");
  fs::last_write_time(updates / "runner-h", now - std::chrono::seconds(ABANDONED_AFTER_S - 600));

  cleanup_workers(cfg);
  EXPECT_FALSE(fs::exists(updates / "runner-a"));
  EXPECT_FALSE(fs::exists(updates / "runner-g"));
  for (const char* kept : {"runner-b", "runner-c", "runner-d", "runner-e", "package-f", "runner-h"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(updates / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(temp.path() / "elsewhere" / ".finished"));
}

struct ScriptRun {
  platform_test::TempFolder temp;
  fs::path runner = temp.path() / "it's a runner";
  fs::path last = temp.path() / "last.json";
  fs::path entry = runner / "talvonix" / "talvonix-core";
  fs::path said = temp.path() / "said";

  // Runs the script for a stand-in entry made of `body`, as the scheduler starts it, and
  // waits for it to end.
  void run(const std::string& body) {
    fs::create_directories(entry.parent_path());
    platform_test::write_text(entry, "#!/bin/sh\necho \"$@\" > '" + said.string() + "'\n" + body);
    ::chmod(entry.c_str(), 0755);
    const platform::RunResult ran =
        platform::run({"/bin/sh", "-c", std::string(WORKER_SCRIPT), "talvonix-worker", "999999999", runner.string(),
                       entry.string(), "install", last.string()},
                      "", 60'000);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
  }
};

TEST(UpdateWorker, ScriptRunsTheWorkerAndRemovesItsFolder) {
  ScriptRun s;
  platform_test::write_text(s.last, R"({"state": "scheduled", "next": "talvonix update status", "scheduled_at": 1.0})");
  s.run("printf '%s' '{\"checked_at\": 2.0, \"state\": \"checking\"}' > '" + s.last.string() + "'\n");
  EXPECT_EQ(platform_test::read_text(s.said), "update install --worker\n");
  EXPECT_FALSE(fs::exists(s.runner));
  EXPECT_EQ(platform_test::read_text(s.last), R"({"checked_at": 2.0, "state": "checking"})");
}

TEST(UpdateWorker, AWorkerThatRecordedNothingDoesNotLeaveScheduled) {
  ScriptRun s;
  platform_test::write_text(s.last, R"({"state": "scheduled", "next": "talvonix update status", "scheduled_at": 1.0})");
  s.run("exit 0\n");
  const std::string left = platform_test::read_text(s.last);
  EXPECT_TRUE(left.starts_with(R"({"state": "failed", "error": "WorkerNotRun", "next": "Check the connection, or )"
                               R"(reconnect updates from your account on the site.", "checked_at": )"))
      << left;
  EXPECT_TRUE(left.ends_with(".0}")) << left;
  EXPECT_FALSE(fs::exists(s.runner));
  EXPECT_EQ(std::distance(fs::directory_iterator(s.temp.path()), fs::directory_iterator()), 2);  // last.json, said
}

}  // namespace
