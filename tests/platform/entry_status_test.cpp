/*
 * Checks looking at one folder entry without resolving it: its type and facts, opening it, and
 * reading a link's text. Each test builds its entries in a temp folder and compares the answers
 * with lstat or with the text that was stored. The failure cases pin both the call named in the
 * OsError and its errno, so callers can tell a missing entry from a refused link.
 */
#include "platform/entry_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::TempFolder;
using platform_test::write_text;

TEST(EntryStatus, TakesEachEntryAsItself) {
  TempFolder dir;
  write_text(dir / "file", "abc");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("file", dir / "to-file");
  std::filesystem::create_directory_symlink("folder", dir / "to-folder");
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // `name` serves both as the entry's file name in the temp folder and as the trace text.
  struct Case {
    const char* name;
    EntryType type;
  };
  const Case cases[] = {
      {"file", EntryType::regular},   {"folder", EntryType::folder}, {"to-file", EntryType::link},
      {"to-folder", EntryType::link}, {"dangling", EntryType::link}, {"fifo", EntryType::special},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry_status(dir / c.name).type, c.type);
  }

  // A raw lstat of the same file is the reference for the fields that cannot be known in advance.
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "file").c_str(), &st), 0);
  const EntryStatus file = entry_status(dir / "file");
  EXPECT_EQ(file.mode, st.st_mode);  // type bits kept, not only the permissions
  EXPECT_EQ(file.device, st.st_dev);
  EXPECT_EQ(file.inode, st.st_ino);
  EXPECT_EQ(file.size_bytes, 3u);
  EXPECT_EQ(file.mtime_ns, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(file.ctime_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);

  // Unlike a dangling link, which is an entry of type link, a name with nothing behind it throws.
  try {
    (void)entry_status(dir / "missing");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "lstat");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

TEST(OpenEntry, NeverFollowsALinkNorWaitsForAWriter) {
  TempFolder dir;
  write_text(dir / "file", "abc");
  std::filesystem::create_symlink("file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const UniqueFd file = open_entry(dir / "file");
  EXPECT_EQ(entry_status(file.get()).type, EntryType::regular);
  EXPECT_EQ(read_to_end(file.get(), dir / "file"), "abc");

  // A plain open of a FIFO waits until someone opens it for writing.
  const UniqueFd fifo = open_entry(dir / "fifo");
  EXPECT_EQ(entry_status(fifo.get()).type, EntryType::special);

  // ELOOP is what open(2) answers for a link in the last place under O_NOFOLLOW. The link's target
  // is readable, so success here would mean it had been followed.
  try {
    (void)open_entry(dir / "link");
    FAIL() << "the link was followed";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "open");
    EXPECT_EQ(e.errnum(), ELOOP);
  }
  const UniqueFd through = open_entry(dir / "link", Links::follow);
  EXPECT_EQ(read_to_end(through.get(), dir / "link"), "abc");
}

TEST(LinkTarget, GivesTheStoredTextUnresolved) {
  TempFolder dir;
  // 605 bytes: longer than a file name may be, yet valid as link text, because creating a link
  // does not resolve its target. A result cut at a short buffer would differ.
  const std::string long_target = std::string(600, 'x') + "/../y";
  struct Case {
    const char* name;
    std::string target;
  };
  const Case cases[] = {{"relative", "../a/./b"}, {"absolute", "/no/such/place"}, {"long", long_target}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_symlink(c.target, dir / c.name);
    EXPECT_EQ(link_target(dir / c.name), c.target);
  }

  // readlink answers EINVAL for an entry that exists but is no link, which keeps it apart from
  // ENOENT.
  write_text(dir / "file", "");
  try {
    (void)link_target(dir / "file");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "readlink");
    EXPECT_EQ(e.errnum(), EINVAL);
  }
}

}  // namespace
}  // namespace platform
