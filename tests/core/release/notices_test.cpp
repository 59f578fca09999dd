/*
 * Runs the notice functions on throwaway folders and compares what is on disk afterwards with a
 * text file loaded during static initialization. Placing and removing both answer with the paths
 * they touched, so the tests check that answer and the folder's contents side by side. Whether an
 * entry may be replaced or deleted hangs on the mark at its start, which the later tests probe
 * through links, foreign entries and near misses.
 */
#include "core/release/notices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace core::release {
namespace {

namespace fs = std::filesystem;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

using platform_test::mode_of;

// The bytes every notice file holds: sixteen lines, each ended by "\n", the mark first and the
// last line empty. On a change the lines that differ are shown.
const std::string WRITTEN = read_text(TALVONIX_SOURCE_DIR "/tests/core/release/data/notice.txt");

TEST(PlaceNotices, WritesBothReadOnlyAndAgainEachTime) {
  TempFolder dir;
  const std::vector<std::string> both = {dir / "AGENTS.md", dir / "CLAUDE.md"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // In the second round AGENTS.md is still the file the first round placed, while CLAUDE.md
    // starts with the mark but goes on differently. Both must be rewritten, as the mark alone
    // makes a file replaceable.
    if (round == 1) write_text(dir / "CLAUDE.md", std::string(NOTICE_MARK) + "\nan older text\n");
    EXPECT_EQ(place_notices(dir.path()), both);
    for (const auto& path : both) {
      EXPECT_EQ(read_text(path), WRITTEN);
      // 0222 holds the write bits of owner, group and others, so a zero result means nobody has
      // one.
      EXPECT_EQ(mode_of(path) & 0222, 0u);
    }
    // Comparing the whole listing also catches a temporary file left behind by the placing.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  }
  EXPECT_EQ(remove_notices(dir.path()), both);
  EXPECT_TRUE(names_in(dir.path()).empty());
  // Removing where nothing is left gives an empty answer, not an error.
  EXPECT_TRUE(remove_notices(dir.path()).empty());
}

// What stands under a notice's name and is not a notice is left alone by both operations.
TEST(Notices, LeaveForeignEntriesAlone) {
  struct Case {
    std::string name;
    void (*make)(const fs::path& path);
  };
  const Case cases[] = {
      {"foreign file", [](const fs::path& p) { write_text(p, "# my own notes\n"); }},
      {"mark after a byte-order mark", [](const fs::path& p) { write_text(p, "\xEF\xBB\xBF" + std::string(NOTICE)); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    c.make(dir / "AGENTS.md");
    // symlink_status looks at the entry itself; status would follow the dangling link and report
    // it as not found.
    const auto before = fs::symlink_status(dir / "AGENTS.md").type();
    const std::string bytes =
        fs::is_regular_file(fs::symlink_status(dir / "AGENTS.md")) ? read_text(dir / "AGENTS.md") : "";
    EXPECT_FALSE(is_notice(dir / "AGENTS.md"));
    EXPECT_EQ(place_notices(dir.path()), std::vector<std::string>{dir / "CLAUDE.md"});
    EXPECT_EQ(remove_notices(dir.path()), std::vector<std::string>{dir / "CLAUDE.md"});
    EXPECT_EQ(fs::symlink_status(dir / "AGENTS.md").type(), before);
    // For the folder and the link there are no bytes to compare, so the type check above has to
    // do.
    if (!bytes.empty()) {
      EXPECT_EQ(read_text(dir / "AGENTS.md"), bytes);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"AGENTS.md"});
  }
}

TEST(Notices, ALinkToANoticeIsReplacedByPlacingButNotRemoved) {
  TempFolder dir;
  fs::create_directory(dir / "elsewhere");
  place_notices(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere" / "AGENTS.md", dir / "AGENTS.md");
  EXPECT_TRUE(is_notice(dir / "AGENTS.md"));

  // The link passes is_notice because reading follows it, yet removal leaves it standing and
  // reports nothing.
  EXPECT_TRUE(remove_notices(dir.path()).empty());
  EXPECT_TRUE(fs::is_symlink(dir / "AGENTS.md"));

  EXPECT_EQ(place_notices(dir.path()), (std::vector<std::string>{dir / "AGENTS.md", dir / "CLAUDE.md"}));
  EXPECT_FALSE(fs::is_symlink(dir / "AGENTS.md"));
  EXPECT_EQ(read_text(dir / "AGENTS.md"), WRITTEN);
  // The notice the link led to is still there, read-only as it was.
  EXPECT_EQ(read_text(dir / "elsewhere" / "AGENTS.md"), WRITTEN);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "AGENTS.md") & 0222, 0u);
}

TEST(IsNotice, AsksForTheMarkAtTheVeryStart) {
  TempFolder dir;
  struct Case {
    std::string bytes;
    bool want;
  };
  // The mark is spelled out here, so a change to the constant in the code makes the first case
  // fail.
  const std::string mark = "<!-- talvonix: notice of the installed program -->";
  const Case cases[] = {
      {mark, true},
      {mark + "\r\nanything \xFF after", true},
      {mark.substr(0, mark.size() - 1), false},
      {" " + mark, false},
      {"<!-- Talvonix: notice of the installed program -->", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_text(dir / "n.md", c.bytes);
    EXPECT_EQ(is_notice(dir / "n.md"), c.want);
  }
  EXPECT_FALSE(is_notice(dir / "missing.md"));
}

TEST(LockFile, ClearsOnlyTheWriteBits) {
  TempFolder dir;
  write_text(dir / "f", "x");
  ::chmod((dir / "f").c_str(), 0775);
  lock_file(dir / "f");
  // 0775 without 0222 is 0555: the read and execute bits stay.
  EXPECT_EQ(mode_of(dir / "f"), 0555u);
}

}  // namespace
}  // namespace core::release
