#include "platform/owned_folder.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/copy_file.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using platform_test::TempFolder;
using platform_test::write_text;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// What the sweep takes: only our own name, only a folder, only one no live run holds; the
// folder of a run that died (here a child that made it and exited) goes, whatever it holds.
TEST(OwnedFolder, OnlyAnUnheldFolderOfOurNameIsTakenAway) {
  TempFolder temp;
  const fs::path parent = temp.path();
  const OwnedFolder held(parent, "work-");
  write_text(held.path() / "inside", "live");
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      const OwnedFolder dying(parent, "work-");
      write_text(dying.path() / "inside", "dead");
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const fs::path unheld = make_unique_folder(parent, "work-");  // a kill before the hold, or an earlier build's
  write_text(parent / "work-file", "a file of our name");
  fs::create_directories(parent / "other-abc123");
  fs::create_directories(parent / "work-with.dot");
  fs::create_symlink(held.path(), parent / "work-link");
  ASSERT_EQ(names(parent).size(), 7u);

  std::vector<std::string> taken;
  remove_abandoned_folders(parent, "work-", [&](const fs::path& path) {
    taken.push_back(path.filename().string());
    fs::remove_all(path);
  });
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(fs::exists(held.path() / "inside"));
  EXPECT_FALSE(fs::exists(unheld));
  // names() gives them sorted; the held folder's random part decides where its name falls.
  std::vector<std::string> kept{"other-abc123", held.path().filename().string(), "work-file", "work-link",
                                "work-with.dot"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(parent), kept);
}

// A folder held by a live run keeps its hold across a rename (a stage put in place), and
// gives it up with release().
TEST(OwnedFolder, TheHoldGoesWithTheFolderUntilReleased) {
  TempFolder temp;
  OwnedFolder held(temp.path(), "work-");
  const fs::path moved = temp.path() / "work-moved1";
  fs::rename(held.path(), moved);
  int calls = 0;
  remove_abandoned_folders(temp.path(), "work-", [&](const fs::path&) { ++calls; });
  EXPECT_EQ(calls, 0);
  held.release();
  remove_abandoned_folders(temp.path(), "work-", [&](const fs::path& path) {
    ++calls;
    fs::remove_all(path);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fs::exists(moved));
}

}  // namespace
}  // namespace platform
