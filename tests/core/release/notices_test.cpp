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

TEST(Notice, TextIsTheFixedSixteenLines) {
  EXPECT_EQ(NOTICE_MARK.size(), 50u);
  std::vector<std::string> lines;
  std::string rest(NOTICE);
  for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
    lines.push_back(rest.substr(0, end));
  }
  EXPECT_EQ(rest, "");  // the last line has its line end too
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], NOTICE_MARK);
  EXPECT_EQ(lines[4], "or by an assistant. The person's own data - the maps, the chats, the settings - live");
  EXPECT_EQ(lines[14], "maps.html directly. The settings are changed with `talvonix install` and the config file.");
  EXPECT_EQ(lines[15], "");
  EXPECT_EQ(NOTICE.find('\r'), std::string_view::npos);
}

TEST(PlaceNotices, WritesBothReadOnlyAndAgainEachTime) {
  TempFolder dir;
  const std::vector<std::string> both = {dir / "AGENTS.md", dir / "CLAUDE.md"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) write_text(dir / "CLAUDE.md", std::string(NOTICE_MARK) + "\nan older text\n");
    EXPECT_EQ(place_notices(dir.path()), both);
    for (const auto& path : both) {
      EXPECT_EQ(read_text(path), NOTICE);
      EXPECT_EQ(mode_of(path) & 0222, 0u);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
  }
  EXPECT_EQ(remove_notices(dir.path()), both);
  EXPECT_TRUE(names_in(dir.path()).empty());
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
    const auto before = fs::symlink_status(dir / "AGENTS.md").type();
    const std::string bytes =
        fs::is_regular_file(fs::symlink_status(dir / "AGENTS.md")) ? read_text(dir / "AGENTS.md") : "";
    EXPECT_FALSE(is_notice(dir / "AGENTS.md"));
    EXPECT_EQ(place_notices(dir.path()), std::vector<std::string>{dir / "CLAUDE.md"});
    EXPECT_EQ(remove_notices(dir.path()), std::vector<std::string>{dir / "CLAUDE.md"});
    EXPECT_EQ(fs::symlink_status(dir / "AGENTS.md").type(), before);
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

  EXPECT_TRUE(remove_notices(dir.path()).empty());
  EXPECT_TRUE(fs::is_symlink(dir / "AGENTS.md"));

  EXPECT_EQ(place_notices(dir.path()), (std::vector<std::string>{dir / "AGENTS.md", dir / "CLAUDE.md"}));
  EXPECT_FALSE(fs::is_symlink(dir / "AGENTS.md"));
  EXPECT_EQ(read_text(dir / "AGENTS.md"), NOTICE);
  // The notice the link led to is still there, read-only as it was.
  EXPECT_EQ(read_text(dir / "elsewhere" / "AGENTS.md"), NOTICE);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "AGENTS.md") & 0222, 0u);
}

TEST(IsNotice, AsksForTheMarkAtTheVeryStart) {
  TempFolder dir;
  struct Case {
    std::string bytes;
    bool want;
  };
  const Case cases[] = {
      {std::string(NOTICE_MARK), true},
      {std::string(NOTICE_MARK) + "\r\nanything \xFF after", true},
      {std::string(NOTICE_MARK.substr(0, 49)), false},
      {" " + std::string(NOTICE_MARK), false},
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
  EXPECT_EQ(mode_of(dir / "f"), 0555u);
}

}  // namespace
}  // namespace core::release
