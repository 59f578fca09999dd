/*
 * Tries the store's lock, folder flush and one-time read on real files in a temporary folder.
 * Locks are taken on descriptors the caller opened and still owns, while the other two calls take
 * a path and must cope with one that is missing or of the wrong type.
 */
#include "core/store/filelock.hpp"

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::store::filelock::Blocking;

TEST(FileLock, SecondOpenIsRefusedUntilRelease) {
  platform_test::TempFolder dir;
  const auto path = dir.path() / "talks.db.lock";
  auto first = platform::open_lock_file(path);
  // The lock belongs to the open file and not to the process, so a second open in the same process
  // can stand in for a rival.
  auto second = platform::open_lock_file(path);
  ASSERT_TRUE(core::store::filelock::acquire(first.get(), Blocking::no));
  EXPECT_FALSE(core::store::filelock::acquire(second.get(), Blocking::no));
  core::store::filelock::release(first.get());
  EXPECT_TRUE(core::store::filelock::acquire(second.get(), Blocking::yes));
  core::store::filelock::release(second.get());
  core::store::filelock::release(second.get());  // releasing twice is harmless
  // Locking leaves no bytes in the file.
  EXPECT_EQ(platform::read_file(path), "");
}

TEST(FileLock, ReadOncePassesOverWhatCannotBeRead) {
  platform_test::TempFolder dir;
  // These calls return nothing to check; the test fails if one throws.
  core::store::filelock::read_once((dir.path() / "missing").string());
  core::store::filelock::read_once(dir.path().string());
  EXPECT_TRUE(core::store::filelock::flush_folder(dir.path().string()));
  EXPECT_FALSE(core::store::filelock::flush_folder((dir.path() / "missing").string()));
}

// A plain file was once opened and synced like a folder, and the sync answered true.
TEST(FileLock, FlushFolderSyncsFoldersOnly) {
  platform_test::TempFolder dir;
  platform_test::write_text(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_FALSE(core::store::filelock::flush_folder((dir / "file").string()));
  // The link is followed, so the type of its target decides.
  EXPECT_TRUE(core::store::filelock::flush_folder((dir / "link").string()));
}

}  // namespace
