// The map review's state file under a dying or failing process and a competing one, through
// maps_probe review-state: after a kill at any write step the old or the new state loads; a
// failed write, sync or rename leaves the old file and no temporary file; a transaction meets
// a lock held by another process with the busy error at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "support/sandbox.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;

// What `review-state load` prints for a state holding the sources of `keys` as `add` made them.
std::string loaded_keys(Sandbox& box) {
  const auto r = box.run_program(PROBE, {"review-state", "load"});
  if (r.exit_code != 0) return "error: " + r.err;
  std::string keys;
  for (const std::string key : {"a", "b"}) {
    if (r.out.find("\"" + key + "\": {") != std::string::npos) keys += key;
  }
  return keys;
}

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != ".lock" && name != "state2.json") names.push_back(name);
  }
  return names;
}

TEST(MapReviewState, KilledOrFailingSavesLeaveTheOldOrTheNewState) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  for (const std::string call : {"open", "write", "fsync", "rename"}) {
    for (const std::string fault : {":1", ":2", ":1:ENOSPC", ":1:EIO"}) {
      SCOPED_TRACE(call + fault);
      Sandbox box{platform_test::memory_folder()};
      ASSERT_EQ(box.run_program(PROBE, {"review-state", "add", "a"}).exit_code, 0);
      box.set_env("TALVONIX_FAULT", call + fault);
      const auto r = box.run_program(PROBE, {"review-state", "add", "b"});
      box.unset_env("TALVONIX_FAULT");
      const std::string keys = loaded_keys(box);
      EXPECT_TRUE(keys == "a" || keys == "ab") << keys << " / " << r.err;
      const bool is_kill = fault.size() <= 3;
      if (is_kill) {
        EXPECT_TRUE(r.exit_code == -9 || r.exit_code == 0) << r.exit_code;  // 0: fewer hits than N
      } else {
        // The failed step ends the run (with write failing, even its own error line may not
        // get out).
        EXPECT_TRUE(r.exit_code != 0 && r.exit_code != -9) << r.exit_code;
      }
      if (!is_kill) {
        // A failed step names itself and leaves nothing behind.
        EXPECT_EQ(keys, "a");
        EXPECT_EQ(leftovers(box.home() / ".talvonix/map_review"), std::vector<std::string>{});
      }
    }
  }
}

// A save killed after writing its temporary file and before the rename leaves that file; a
// backup made then does not copy it, and the next save clears it away.
TEST(MapReviewState, AKilledSavesTemporaryFileIsLeftOutOfABackupAndClearedByTheNextSave) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  Sandbox box;
  const fs::path review = box.home() / ".talvonix/map_review";
  ASSERT_EQ(box.run_program(PROBE, {"review-state", "add", "a"}).exit_code, 0);
  box.set_env("TALVONIX_FAULT", "rename:1");
  EXPECT_EQ(box.run_program(PROBE, {"review-state", "add", "b"}).exit_code, -9);
  box.unset_env("TALVONIX_FAULT");
  const std::vector<std::string> left = leftovers(review);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".state2.json.") && left[0].ends_with(".tmp")) << left[0];
  EXPECT_EQ(loaded_keys(box), "a");

  const fs::path copy = box.root() / "copy";
  const auto made = box.run_core({"backup", copy.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string manifest = box.read(copy / "manifest.json");
  EXPECT_NE(manifest.find("map_review/state2.json"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find(left[0]), std::string::npos) << manifest;

  ASSERT_EQ(box.run_program(PROBE, {"review-state", "add", "b"}).exit_code, 0);
  EXPECT_EQ(leftovers(review), std::vector<std::string>{});
  EXPECT_EQ(loaded_keys(box), "ab");
}

TEST(MapReviewState, ALockHeldByAnotherProcessIsBusyAtOnce) {
  Sandbox box;
  ASSERT_EQ(box.run_program(PROBE, {"review-state", "add", "a"}).exit_code, 0);
  const fs::path lock = box.home() / ".talvonix/map_review/.lock";
  {
    const platform::UniqueFd held = platform::open_and_lock(lock, platform::Wait::no);
    ASSERT_TRUE(held.is_open());
    box.set_time_limit_ms(5000);  // busy means no waiting
    const auto r = box.run_program(PROBE, {"review-state", "add", "b"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "maps_probe: busy: " + lock.string() + "; retry later\n");
  }
  EXPECT_EQ(loaded_keys(box), "a");
  EXPECT_EQ(box.run_program(PROBE, {"review-state", "add", "b"}).exit_code, 0);
  EXPECT_EQ(loaded_keys(box), "ab");
}

// A version-1 state is read migrated and stays untouched; a damaged version 2 is reported,
// never reset, even with a good legacy file beside it.
TEST(MapReviewState, LegacyAndDamagedFilesThroughTheProbe) {
  Sandbox box;
  box.write(box.home() / ".talvonix/map_review/state.json",
            R"({"version": 1, "sources": {}, "request": null, "last": null, "intro": "x"})");
  auto r = box.run_program(PROBE, {"review-state", "load"});
  EXPECT_EQ(r.out, R"({"state": {"version": 2, "sources": {}, "retired": {}, "requests": [], "last": []}})"
                   "\n");
  box.write(box.home() / ".talvonix/map_review/state2.json", "{\"version\": 2}");
  r = box.run_program(PROBE, {"review-state", "add", "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "maps_probe: damaged review state: missing member 'sources'; restore the state backup, do not "
            "silently reset\n");
  EXPECT_EQ(box.read(box.home() / ".talvonix/map_review/state2.json"), "{\"version\": 2}");
}

}  // namespace
