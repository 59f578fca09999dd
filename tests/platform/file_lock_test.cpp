#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// Forks a child that opens `path` itself and tries the lock; gives whether it got it.
bool other_process_gets_lock(const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      const UniqueFd fd = open_lock_file(path);
      ::_exit(try_lock(fd.get()) ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, TwoOpensInOneProcessExcludeEachOther) {
  TempFolder dir;
  const UniqueFd first = open_lock_file(dir / "x.lock");
  const UniqueFd second = open_lock_file(dir / "x.lock");
  EXPECT_TRUE(try_lock(first.get()));
  EXPECT_TRUE(try_lock(first.get()));  // taking it again through the same open is fine
  EXPECT_FALSE(try_lock(second.get()));
  unlock(first.get());
  EXPECT_TRUE(try_lock(second.get()));
  EXPECT_FALSE(try_lock(first.get()));
}

// The trap of classic fcntl locks: they vanish when any descriptor of the file is closed.
TEST(FileLock, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  TempFolder dir;
  const UniqueFd holder = open_lock_file(dir / "x.lock");
  ASSERT_TRUE(try_lock(holder.get()));
  { const UniqueFd passer_by = open_read(dir / "x.lock"); }
  const UniqueFd other = open_lock_file(dir / "x.lock");
  EXPECT_FALSE(try_lock(other.get()));
  EXPECT_FALSE(other_process_gets_lock(dir / "x.lock"));
}

TEST(FileLock, ExcludesAcrossProcessesUntilReleased) {
  TempFolder dir;
  const auto path = dir / "x.lock";
  EXPECT_TRUE(other_process_gets_lock(path));  // and its exit released it again
  const UniqueFd fd = open_lock_file(path);
  ASSERT_TRUE(try_lock(fd.get()));
  EXPECT_FALSE(other_process_gets_lock(path));
  unlock(fd.get());
  EXPECT_TRUE(other_process_gets_lock(path));
}

// The look at a lock neither makes the file nor takes the lock, and the holder keeps it.
TEST(FileLock, IsHeldLooksWithoutTaking) {
  TempFolder dir;
  const auto path = dir / "x.lock";
  EXPECT_FALSE(is_held(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  const UniqueFd holder = open_lock_file(path);
  EXPECT_FALSE(is_held(path));
  EXPECT_TRUE(other_process_gets_lock(path));  // the look left nothing taken
  ASSERT_TRUE(try_lock(holder.get()));
  EXPECT_TRUE(is_held(path));
  EXPECT_FALSE(other_process_gets_lock(path));  // closing the look's descriptor kept the lock
  unlock(holder.get());
  EXPECT_FALSE(is_held(path));
}

TEST(FileLock, LeavesPositionAndContentsAlone) {
  TempFolder dir;
  write_text(dir / "x.lock", "hello");
  const UniqueFd fd = open_lock_file(dir / "x.lock");  // never truncates
  ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
  ASSERT_TRUE(try_lock(fd.get()));
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3);
  unlock(fd.get());
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3);
  EXPECT_EQ(read_text(dir / "x.lock"), "hello");

  // An empty file locks too: the byte may lie beyond the end.
  const UniqueFd empty = open_lock_file(dir / "empty.lock");
  EXPECT_TRUE(try_lock(empty.get()));
  EXPECT_EQ(file_info(empty.get()).size_bytes, 0u);
}

TEST(FileLock, UnlockWithoutLockIsHarmless) {
  TempFolder dir;
  const UniqueFd fd = open_lock_file(dir / "x.lock");
  unlock(fd.get());
  unlock(-1);
  EXPECT_TRUE(try_lock(fd.get()));
}

TEST(FileLock, FailureOtherThanBusyThrows) {
  EXPECT_THROW((void)try_lock(-1), OsError);
  TempFolder dir;
  const UniqueFd fd = open_lock_file(dir / "x.lock");
  sys::Override no_locks(sys::fcntl_lock, [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  });
  try {
    (void)try_lock(fd.get());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "fcntl");
    EXPECT_EQ(e.errnum(), ENOLCK);
  }
}

TEST(FileLock, BlockingLockWaitsForTheHolder) {
  TempFolder dir;
  UniqueFd holder = open_lock_file(dir / "x.lock");
  const UniqueFd waiter = open_lock_file(dir / "x.lock");
  ASSERT_TRUE(try_lock(holder.get()));
  std::atomic<bool> is_released{false};
  std::thread release_later([&] {
    sleep_ms(150);
    is_released = true;
    holder.reset();  // closing the last descriptor of the open releases the lock
  });
  lock_blocking(waiter.get());
  EXPECT_TRUE(is_released);
  release_later.join();
  const UniqueFd third = open_lock_file(dir / "x.lock");
  EXPECT_FALSE(try_lock(third.get()));
}

TEST(FileLock, OpenLockFileModes) {
  const mode_t old_umask = ::umask(0);
  TempFolder dir;
  (void)open_lock_file(dir / "private.lock", Access::owner_only);
  (void)open_lock_file(dir / "shared.lock", Access::normal);
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "private.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "shared.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A sweep removes the lock file and someone makes a new one between our open and our lock:
// the lock we got is on a file nobody else will open, so open_and_lock must start over.
TEST(OpenAndLock, StartsOverWhenThePathNoLongerNamesTheLockedFile) {
  TempFolder dir;
  static std::filesystem::path path;
  path = dir / "x.lock";
  static int attempts = 0;
  attempts = 0;
  sys::Override sweep_first(sys::fcntl_lock, [](int fd, int command, struct flock* lock) {
    if (lock->l_type == F_WRLCK && ++attempts == 1) {
      ::unlink(path.c_str());
      ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    return ::fcntl(fd, command, lock);
  });
  const UniqueFd fd = open_and_lock(path, Wait::no);
  ASSERT_TRUE(fd.is_open());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(file_info(fd.get()).inode, file_info(path).inode);
}

TEST(OpenAndLock, BusyWithoutWaitGivesNothing) {
  TempFolder dir;
  const UniqueFd holder = open_and_lock(dir / "x.lock", Wait::yes);
  ASSERT_TRUE(holder.is_open());
  EXPECT_FALSE(open_and_lock(dir / "x.lock", Wait::no).is_open());
}

}  // namespace
}  // namespace platform
