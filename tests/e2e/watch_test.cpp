// watch keeps a profile's cached snapshots in step with the server: one capabilities request
// per project and pass, a snapshot fetched only when nothing as new is cached, a further
// project the server no longer knows skipped, and a stop signal honoured at once while it
// waits between passes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/net/signatures.hpp"
#include "e2e/map_site.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using map_test::MapSite;
using support::Sandbox;

class Watch : public testing::Test {
 protected:
  Watch() {
    box.set_env("TALVONIX_CONFIG", (box.home() / "no-config.json").string());
    const fs::path pro = box.home() / "account" / "pro";
    fs::create_directories(pro);
    box.write(pro / "session.json", R"({"server": ")" + site.address() + R"(", "token": "tok-1", )" +
                                        R"("account_id": "acct-1", "device_id": ")" + std::string(map_test::DEVICE) +
                                        "\"}");
    // The profile reached through a link, with a relative cache folder: every reader must
    // find the same cache beside the real profile.
    fs::create_directories(box.home() / "real");
    fs::create_directory_symlink(box.home() / "real", box.home() / "via");
    box.write(box.home() / "real" / "profile.json",
              R"({"url": ")" + site.address() + R"(", "session_file": ")" + (pro / "session.json").string() +
                  R"(", "device_keys_file": ")" + (pro / "device.keys").string() + R"(", "project": ")" +
                  std::string(map_test::PROJECT) +
                  R"(", "cache_dir": "cache", "projects": [{"id": "gone", "alias": "old"}, {"id": ")" +
                  std::string(map_test::SECOND) + R"(", "alias": "web"}]})");
    profile = (box.home() / "via" / "profile.json").string();
  }
  std::size_t count(const std::string& op, const std::string& project = "") {
    std::size_t n = 0;
    for (const auto& r : site.rpcs(op)) n += project.empty() || r.project == project;
    return n;
  }

  MapSite site;
  Sandbox box;
  std::string profile;
};

TEST_F(Watch, OnePassFetchesOnlyWhatIsNotCachedAndSkipsAProjectTheServerForgot) {
  site.script("capabilities", {{200, R"({"revision": 4})"}});
  // The server no longer knows "gone": that project is passed over.
  site.forget("gone");
  auto r = box.run({"watch", "--once", "--profile", profile});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count("snapshot", std::string(map_test::PROJECT)), 1u);
  EXPECT_EQ(count("snapshot", std::string(map_test::SECOND)), 1u);
  EXPECT_TRUE(fs::exists(box.home() / "real" / "cache" / "client.sqlite3"));

  // Nothing newer on the server: one capabilities request each, no snapshot.
  r = box.run({"watch", "--once", "--profile", profile});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(count("snapshot"), 2u);
  EXPECT_EQ(count("capabilities", std::string(map_test::PROJECT)), 2u);

  // The map command reads the same cache: a write's base comes from it, without a fetch.
  site.script("map", {{200, R"({"code": 0})"}});
  box.write(box.home() / "account" / "pro" / "device.keys",
            R"({"id": ")" + std::string(map_test::DEVICE) + R"(", "sign": ")" + std::string(44 - 1, 'A') + "=\"}");
  r = box.run({"--profile", profile, "fact", "add", "x"});
  EXPECT_EQ(count("snapshot"), 3u) << r.err;  // only the refresh after the write
  ASSERT_EQ(site.rpcs("map").size(), 1u);
  EXPECT_EQ(*site.rpcs("map")[0].parsed.find("base_revision"), base::json::Value(4));
}

TEST_F(Watch, TheCurrentProjectUnknownToTheServerFailsThePass) {
  site.script("capabilities", {{404, R"({"error": "no-project"})"}});
  auto r = box.run({"watch", "--once", "--profile", profile});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"sync\": \"failed\", \"reason\": \"ApiError\"}\n");

  r = box.run({"watch", "--once", "--profile", (box.home() / "none.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"sync\": \"failed\", \"reason\": \"FileNotFoundError\"}\n");

  r = box.run({"watch", "--once", "--interval", "14"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("watch: error: interval must be at least 15 seconds"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("usage: watch", 0), 0u) << r.err;
}

TEST_F(Watch, AStopSignalWhileWaitingEndsAtOnce) {
  site.script("capabilities", {{200, R"({"revision": 4})"}});
  site.forget("gone");
  const int pid = box.start_program(TALVONIX_VUZIRU_EXE, {"watch", "--interval", "15", "--profile", profile});
  // Wait for the first pass to have fetched both snapshots, then signal during the wait.
  for (int i = 0; i < 200 && count("snapshot") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(count("snapshot"), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second is held in the Release pass: under the sanitizers on a busy machine the end of
  // the process alone can take longer.
  if (!support::IS_SANITIZER_BUILD) EXPECT_LT(took, std::chrono::seconds(1));
}

// The sync runner, which no command word reaches, run through the test probe: the probe is
// then the running program, so its child is the probe taking the launcher's map words.
TEST_F(Watch, TheSyncRunnerRunsTheProgramsOwnSyncForTheProfileAndEndsWithItsCode) {
  const fs::path log = box.home() / "probe.log";
  box.set_env("MAPS_PROBE_LOG", log.string());
  box.set_env("EXPERIMENT_PROFILE", profile);
  site.revision = 6;
  auto r = box.run_program(TALVONIX_MAPS_PROBE, {"sync-runner"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"revision\": 6, \"saved\": true}\n");  // the child's own output
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.read(log), "sync-runner\n--profile " + profile + " sync\n");
  EXPECT_EQ(count("snapshot", std::string(map_test::PROJECT)), 1u);
  EXPECT_EQ(count("snapshot"), 1u);
  EXPECT_TRUE(fs::exists(box.home() / "real" / "cache" / "client.sqlite3"));

  // The child's failure is the runner's.
  site.script("snapshot", {{503, R"({"error": "busy"})"}});
  r = box.run_program(TALVONIX_MAPS_PROBE, {"sync-runner"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "HTTP 503: busy\n");

  // Without EXPERIMENT_PROFILE the child is given the default profile, here not connected.
  box.unset_env("EXPERIMENT_PROFILE");
  fs::remove(log);
  r = box.run_program(TALVONIX_MAPS_PROBE, {"sync-runner"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(box.read(log),
            "sync-runner\n--profile " + (box.home() / ".talvonix" / "vuziru" / "profile.json").string() + " sync\n");
  EXPECT_EQ(count("snapshot"), 2u);
}

}  // namespace
