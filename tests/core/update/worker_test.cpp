// The worker's side of the hand-over: the cleanup of finished runner folders, and the fixed
// script, run for real with a stand-in entry, removing its runner folder and never leaving
// "scheduled" behind when the worker did not record a run.
#include "core/update/worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/update/updates.hpp"
#include "platform/owned_folder.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::update;

TEST(UpdateWorker, CleanupRemovesTheRunnerFoldersNoLiveScriptHolds) {
  platform_test::TempFolder temp;
  core::config::Config cfg;
  cfg.data_dir = (temp.path() / "data").string();
  const fs::path updates = folder(cfg);
  cleanup_workers(cfg);  // no updates folder yet: nothing to do
  fs::create_directories(updates / "runner-a" / "talvonix");
  platform_test::write_text(updates / "runner-a" / ".finished", "");
  // Mend: a runner whose script was killed never gets the marker, and stayed an hour or more.
  fs::create_directories(updates / "runner-b" / "talvonix");
  fs::create_directories(updates / "runner-c" / ".finished");
  fs::create_directories(temp.path() / "elsewhere");
  platform_test::write_text(temp.path() / "elsewhere" / ".finished", "");
  fs::create_directory_symlink(temp.path() / "elsewhere", updates / "runner-d");
  platform_test::write_text(updates / "runner-e", "");
  fs::create_directories(updates / "package-f");
  platform_test::write_text(updates / "package-f" / ".finished", "");
  const platform::OwnedFolder filling(updates, RUNNER_PREFIX);  // a scheduling still filling its own

  cleanup_workers(cfg);
  for (const char* gone : {"runner-a", "runner-b", "runner-c"}) EXPECT_FALSE(fs::exists(updates / gone)) << gone;
  for (const char* kept : {"runner-d", "runner-e", "package-f"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(updates / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(filling.path()));
  EXPECT_TRUE(fs::exists(temp.path() / "elsewhere" / ".finished"));
}

// The script started as the scheduling starts it holds its runner after the scheduling has let
// go, through the worker it runs; killed, both leave the runner to the next cleanup at once.
TEST(UpdateWorker, ARunnerGoesAsSoonAsItsScriptIsKilled) {
  platform_test::TempFolder temp;
  core::config::Config cfg;
  cfg.data_dir = (temp.path() / "data").string();
  const fs::path updates = folder(cfg);
  fs::create_directories(updates);
  std::optional<platform::OwnedFolder> scheduling(std::in_place, updates, RUNNER_PREFIX);
  const fs::path runner = scheduling->path();
  const fs::path entry = runner / "talvonix" / "talvonix-core";
  const fs::path pid_file = temp.path() / "worker.pid";
  fs::create_directories(entry.parent_path());
  platform_test::write_text(entry, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 120\n");
  ::chmod(entry.c_str(), 0755);
  const int script =
      platform::spawn_detached_holding({"/bin/sh", "-c", std::string(WORKER_SCRIPT), "talvonix-worker", "999999999",
                                        runner.string(), entry.string(), "install", (updates / "last.json").string()},
                                       scheduling->descriptor());
  scheduling.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string pid_text;
  while (pid_text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pid_text = platform_test::read_text(pid_file);
  }
  ASSERT_NE(pid_text.find('\n'), std::string::npos);
  const int worker = std::stoi(pid_text);

  cleanup_workers(cfg);
  EXPECT_TRUE(fs::exists(runner)) << "a live script's runner stays";
  ::kill(script, SIGKILL);
  cleanup_workers(cfg);
  EXPECT_TRUE(fs::exists(runner)) << "the worker it runs holds it too";
  ::kill(worker, SIGKILL);
  // Both ended: the kernel lets the hold go once the last of them is gone.
  while (fs::exists(runner) && std::chrono::steady_clock::now() < until) {
    cleanup_workers(cfg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(runner));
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
