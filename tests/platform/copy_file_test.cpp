// Copying a folder tree whole: folders with their bits, files with bytes, bits and times, links
// kept as links, and the refusals.
#include "platform/copy_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Source tree shared by both tests, built under a temp folder of its own. `temp` has to stay
// declared above `from`, since members are initialized in that order and `from` starts from
// temp.path().
struct Tree {
  platform_test::TempFolder temp;
  fs::path from = temp.path() / "from";
  Tree() {
    fs::create_directories(from / "sub");
    platform_test::write_text(from / "sub" / "a.txt", "alpha");
    // Written before its mode drops to 0555: an ordinary user could not open it for writing
    // afterwards.
    platform_test::write_text(from / "run", "#!/bin/sh\n");
    ::chmod((from / "run").c_str(), 0555);
    ::chmod((from / "sub").c_str(), 0750);
    fs::create_symlink("sub/a.txt", from / "link");
    // Fifty hours back, so a copy stamped with the current time fails the comparison.
    fs::last_write_time(from / "sub" / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(50));
  }
  // lstat looks at the entry itself, and the mask keeps setuid, setgid and sticky along with the
  // nine permission bits.
  unsigned mode(const fs::path& path) const {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST(CopyTree, CopiesFoldersFilesAndLinksAsTheyAre) {
  Tree t;
  const fs::path to = t.temp.path() / "to";
  platform::copy_tree(t.from, to);
  EXPECT_EQ(platform_test::read_text(to / "sub" / "a.txt"), "alpha");
  EXPECT_EQ(t.mode(to / "run"), 0555u);
  EXPECT_EQ(t.mode(to / "sub"), 0750u);
  EXPECT_EQ(fs::last_write_time(to / "sub" / "a.txt"), fs::last_write_time(t.from / "sub" / "a.txt"));
  EXPECT_TRUE(fs::is_symlink(to / "link"));
  EXPECT_EQ(fs::read_symlink(to / "link"), "sub/a.txt");
}

TEST(CopyTree, RefusesAnExistingTargetAndASpecialFile) {
  Tree t;
  fs::create_directories(t.temp.path() / "there");
  EXPECT_THROW(platform::copy_tree(t.from, t.temp.path() / "there"), platform::OsError);
  // Made only after the existing-target check, so that refusal cannot come from the FIFO.
  ASSERT_EQ(::mkfifo((t.from / "pipe").c_str(), 0600), 0);
  try {
    platform::copy_tree(t.from, t.temp.path() / "fifo");
    ADD_FAILURE() << "a FIFO was copied";
  } catch (const platform::OsError& e) {
    EXPECT_EQ(e.call(), "copy");
  }
}

}  // namespace
