/*
 * The tables compare the text and Python-style names made from an OsError with fixed expectations,
 * for errors with no path, one path and two. The last test then asks a real python3 for the same
 * names and descriptions over a range of numbers, so the fixed tables are not the only evidence.
 * That test is skipped when python3 cannot be started.
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/process.hpp"

namespace platform {
namespace {

TEST(OsError, MessageNamesCallPathsAndText) {
  struct Case {
    OsError error;
    std::string_view want;
  };
  const Case cases[] = {
      {OsError("open", "/x/y", ENOENT), "open /x/y: No such file or directory"},
      {OsError("rename", "/a/.t.tmp", "/a/t", EXDEV), "rename /a/.t.tmp -> /a/t: Invalid cross-device link"},
      {OsError("poll", EINVAL), "poll: Invalid argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.want);
  }
  const OsError e("fsync", "/f", EIO);
  EXPECT_EQ(e.call(), "fsync");
  EXPECT_EQ(e.path(), "/f");
  EXPECT_EQ(e.errnum(), EIO);
}

TEST(OsError, PythonExceptionNames) {
  // Expected column from python3: type(OSError(n, "x")).__name__
  struct Case {
    int errnum;
    std::string_view want;
  };
  // Several numbers share one name, such as EAGAIN, EALREADY and EINPROGRESS, and a number with no
  // class of its own, 0 included, gives plain OSError.
  const Case cases[] = {
      {EPERM, "PermissionError"},
      {ENOENT, "FileNotFoundError"},
      {ESRCH, "ProcessLookupError"},
      {EINTR, "InterruptedError"},
      {ECHILD, "ChildProcessError"},
      {EAGAIN, "BlockingIOError"},
      {EACCES, "PermissionError"},
      {EEXIST, "FileExistsError"},
      {ENOTDIR, "NotADirectoryError"},
      {EISDIR, "IsADirectoryError"},
      {EPIPE, "BrokenPipeError"},
      {ECONNABORTED, "ConnectionAbortedError"},
      {ECONNRESET, "ConnectionResetError"},
      {ESHUTDOWN, "BrokenPipeError"},
      {ETIMEDOUT, "TimeoutError"},
      {ECONNREFUSED, "ConnectionRefusedError"},
      {EALREADY, "BlockingIOError"},
      {EINPROGRESS, "BlockingIOError"},
      {EIO, "OSError"},
      {ENOSPC, "OSError"},
      {EXDEV, "OSError"},
      {0, "OSError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(python_exception_name(c.errnum), c.want);
  }
}

TEST(OsError, PythonStrForm) {
  struct Case {
    OsError error;
    std::string_view want;
  };
  const Case cases[] = {
      {OsError("open", "/x/y", ENOENT), "[Errno 2] No such file or directory: '/x/y'"},
      {OsError("rename", "a", "b", EXDEV), "[Errno 18] Invalid cross-device link: 'a' -> 'b'"},
      {OsError("poll", EINTR), "[Errno 4] Interrupted system call"},
      {OsError("open", "it's\\", EACCES), "[Errno 13] Permission denied: 'it\\'s\\\\'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(python_os_error_str(c.error), c.want);
  }
}

// Every errno Linux knows, and a few it does not, against the running python3.
TEST(OsError, DescriptionsAndNamesMatchPython) {
  // Prints one line per number from 0 to 139, in the form number|class|description.
  const char* script =
      "import os\n"
      "for n in range(0, 140):\n"
      "    print(n, type(OSError(n, 'x')).__name__, os.strerror(n), sep='|')\n";
  RunResult r;
  // Only a failure to start the program skips the test; a python3 that starts and then fails is
  // caught by the exit code check.
  try {
    r = run({"python3", "-c", script}, "", 20'000);
  } catch (const OsError&) {
    GTEST_SKIP() << "python3 not found";
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // For "2|FileNotFoundError|No such file or directory" bar1 is 1 and bar2 is 19, so the name is
    // the 17 characters from position 2 and the description is everything from position 20.
    const std::size_t bar1 = line.find('|');
    const std::size_t bar2 = line.find('|', bar1 + 1);
    const int n = std::stoi(line.substr(0, bar1));
    SCOPED_TRACE(n);
    EXPECT_EQ(python_exception_name(n), line.substr(bar1 + 1, bar2 - bar1 - 1));
    EXPECT_EQ(error_description(n), line.substr(bar2 + 1));
    ++count;
  }
  // Without this count, empty or shortened output would pass, since the loop checks only the lines
  // it gets.
  EXPECT_EQ(count, 140);
}

}  // namespace
}  // namespace platform
