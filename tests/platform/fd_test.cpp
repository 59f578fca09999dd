/*
 * Tests owning, opening, reading and writing descriptors, down to the system calls beneath.
 * sys::Override swaps one call for the length of a scope, which lets a test count closes or force
 * EINTR, short transfers and ENOSPC. The counters are static because the replacement lambdas
 * capture nothing, and each is zeroed at the start so that repeating the test in one process
 * counts afresh. Pipes, a pseudo terminal and temp files supply the real descriptors.
 */
#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::TempFolder;

// F_GETFD fails only when the number is not an open descriptor, and it changes nothing.
bool is_open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Ownership goes from the first holder through the second to the third. All three are destroyed at
// the end of the block, yet one close may be counted: the emptied holders must not call it.
TEST(UniqueFd, ClosesOnceWhateverPathOwnershipTakes) {
  static int closes = 0;
  closes = 0;
  sys::Override count_closes(sys::close, [](int fd) {
    ++closes;
    return ::close(fd);
  });
  const int raw = ::dup(0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(a.is_open());
    EXPECT_FALSE(b.is_open());
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(is_open_fd(raw));

  UniqueFd d(::dup(0));
  const int released = d.release();
  // A reset after release has nothing to close, so the count stays at 1 and the raw number stays
  // open until the plain close below.
  d.reset();
  EXPECT_EQ(closes, 1);  // released means no longer ours
  EXPECT_TRUE(is_open_fd(released));
  ::close(released);
}

// Linux frees the descriptor even when close says EINTR; a retry could close a descriptor
// that another thread has just been given.
TEST(UniqueFd, CloseIsNotRetriedAfterEintr) {
  static int calls = 0;
  calls = 0;
  // Really closes the descriptor and then reports EINTR, as Linux may do. A second call would
  // raise the count to 2.
  sys::Override interrupted(sys::close, [](int fd) {
    ++calls;
    ::close(fd);
    errno = EINTR;
    return -1;
  });
  TempFolder dir;
  UniqueFd fd = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
  EXPECT_NO_THROW(fd.close_checked(dir / "f"));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fd.is_open());
}

TEST(OpenFd, EveryDescriptorIsCloseOnExec) {
  TempFolder dir;
  const UniqueFd fd = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
  // The caller passed no O_CLOEXEC, so open_fd itself has to add it; otherwise child programs
  // would inherit the file.
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(OpenFd, MissingFileNamesCallAndPath) {
  TempFolder dir;
  try {
    (void)open_read(dir / "missing");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "open");
    EXPECT_EQ(e.errnum(), ENOENT);
    EXPECT_EQ(e.path(), dir / "missing");
  }
}

TEST(ReadWrite, SurviveEintrAndShortTransfers) {
  // write moves at most 3 bytes per call and is interrupted every other call; read likewise.
  static int write_calls = 0;
  static int read_calls = 0;
  write_calls = read_calls = 0;
  sys::Override choppy_write(sys::write, [](int fd, const void* data, size_t size) -> ssize_t {
    if (++write_calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, size < 3 ? size : 3);
  });
  // Reads give at most 5 bytes, and every second one fails. A short read must not be taken for the
  // end of the file.
  sys::Override choppy_read(sys::read, [](int fd, void* data, size_t size) -> ssize_t {
    if (++read_calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, data, size < 5 ? size : 5);
  });
  TempFolder dir;
  const std::string text = "the quick brown fox jumps over the lazy dog";
  {
    const UniqueFd fd = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
    write_all(fd.get(), text, dir / "f");
  }
  const UniqueFd fd = open_read(dir / "f");
  EXPECT_EQ(read_to_end(fd.get(), dir / "f"), text);
  // The text has 43 bytes, so 15 writes must succeed at 3 bytes each; with every even call
  // interrupted that makes 29 calls. A count above 20 shows the replacement was really in use.
  EXPECT_GT(write_calls, 20);
}

TEST(ReadWrite, ErrorsNameTheCall) {
  sys::Override no_space(sys::write, [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  TempFolder dir;
  const UniqueFd fd = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
  try {
    write_all(fd.get(), "x", dir / "f");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "write");
    EXPECT_EQ(e.errnum(), ENOSPC);
  }
}

// A parent may hand us a pipe with O_NONBLOCK set on it; a full pipe then answers EAGAIN,
// which must mean "wait", not "fail".
TEST(ReadWrite, WriteAllWaitsOnNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
  // 1 MiB is far more than the 64 KiB a Linux pipe holds by default, so the write can finish only
  // while the other thread drains the pipe.
  const std::string big(1 << 20, 'z');
  std::string got;
  std::thread drain([&] { got = read_to_end(reader.get(), "pipe"); });
  // Caught here rather than let through: leaving the test with `drain` still joinable would
  // terminate the program.
  bool has_thrown = false;
  try {
    write_all(writer.get(), big, "pipe");
  } catch (const OsError& e) {
    has_thrown = true;
    ADD_FAILURE() << e.what();
  }
  writer.reset();  // end of file for the drain, whatever happened
  drain.join();
  EXPECT_FALSE(has_thrown);
  EXPECT_EQ(got.size(), big.size());
}

TEST(ReadWrite, PwriteLeavesPositionAlone) {
  TempFolder dir;
  const UniqueFd fd = open_fd(dir / "f", O_RDWR | O_CREAT, 0600);
  write_all(fd.get(), "abcdef", dir / "f");
  // The position is 6 after the first write. Two bytes placed at offset 1 turn "abcdef" into
  // "aXYdef", and the next plain write must still land at 6, giving "aXYdefg".
  pwrite_all(fd.get(), "XY", 1, dir / "f");
  write_all(fd.get(), "g", dir / "f");
  seek_to(fd.get(), 0, dir / "f");
  EXPECT_EQ(read_to_end(fd.get(), dir / "f"), "aXYdefg");
}

TEST(IsTerminal, OnlyATerminalIsOne) {
  TempFolder dir;
  const UniqueFd file = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  EXPECT_FALSE(is_terminal(file.get()));
  EXPECT_FALSE(is_terminal(read_end.get()));
  EXPECT_FALSE(is_terminal(-1));
  // O_NOCTTY, here and at the other end, keeps the pseudo terminal from becoming the controlling
  // terminal of the test process.
  const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.is_open() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    GTEST_SKIP() << "no pseudo terminal on this machine";
  }
  const UniqueFd terminal = open_fd(::ptsname(master.get()), O_RDWR | O_NOCTTY);
  EXPECT_TRUE(is_terminal(terminal.get()));
}

TEST(PointAtNullDevice, LaterWritesGoNowhereAndClosedStaysClosed) {
  TempFolder dir;
  UniqueFd file = open_fd(dir / "f", O_WRONLY | O_CREAT, 0600);
  // The descriptor keeps its number while what it refers to changes, so the write below succeeds
  // and the file stays empty.
  point_at_null_device(file.get());
  write_all(file.get(), "gone", dir / "f");
  EXPECT_EQ(platform_test::read_text(dir / "f"), "");
  // Kept before the reset, which forgets it. Pointing a closed number at the null device has to
  // throw and must not bring that number to life.
  const int number = file.get();
  file.reset();
  EXPECT_THROW(point_at_null_device(number), OsError);
  EXPECT_FALSE(is_open_fd(number));
}

}  // namespace
}  // namespace platform
