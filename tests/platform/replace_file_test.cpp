#include "platform/replace_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/append_line.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

TEST(ReplaceFile, WritesNewAndReplacesOld) {
  TempFolder dir;
  const auto target = dir / "state.json";
  replace_file(target, "first");
  EXPECT_EQ(read_text(target), "first");
  replace_file(target, std::string(300'000, 'x'));
  EXPECT_EQ(read_text(target), std::string(300'000, 'x'));
  replace_file(target, "");
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// Each fault leaves the old target as it was, no temporary file behind, and an error that
// names the failing step.
TEST(ReplaceFile, FailedStepLeavesTargetIntactAndNoTemp) {
  TempFolder dir;
  const auto target = dir / "t";
  const auto check = [&](const char* want_call, int want_errnum) {
    SCOPED_TRACE(want_call);
    write_text(target, "old contents");
    try {
      replace_file(target, "new contents");
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), want_call);
      EXPECT_EQ(e.errnum(), want_errnum);
      EXPECT_NE(std::string(e.what()).find(want_call), std::string::npos);
    }
    EXPECT_EQ(read_text(target), "old contents");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
  };
  {
    sys::Override fault(sys::write, [](int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    check("write", ENOSPC);
  }
  {
    sys::Override fault(sys::fsync, [](int) {
      errno = EIO;
      return -1;
    });
    check("fsync", EIO);
  }
  {
    sys::Override fault(sys::close, [](int fd) {
      ::close(fd);
      errno = EIO;  // NFS reports a failed write-back this way
      return -1;
    });
    check("close", EIO);
  }
  {
    sys::Override fault(sys::rename, [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    });
    check("rename", EXDEV);
  }
  {
    sys::Override fault(sys::open, [](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) == 0) return ::open(path, flags, mode);
      errno = EACCES;
      return -1;
    });
    check("open", EACCES);
  }
}

// After the rename only the folder sync can fail; the new file is then already in place.
TEST(ReplaceFile, FailedFolderSyncIsReportedAfterTheSwap) {
  static int fsyncs = 0;
  fsyncs = 0;
  sys::Override second_fsync_fails(sys::fsync, [](int fd) {
    if (++fsyncs == 2) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  });
  TempFolder dir;
  write_text(dir / "t", "old");
  try {
    replace_file(dir / "t", "new");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "fsync");
    EXPECT_EQ(e.path(), dir.path());
  }
  EXPECT_EQ(read_text(dir / "t"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

// Not synced: the swap is the same, no fsync is made, and a failed step still cleans up.
TEST(ReplaceFile, NotSyncedSwapsWithoutSyncing) {
  sys::Override no_sync(sys::fsync, [](int) {
    ADD_FAILURE() << "fsync called";
    errno = EIO;
    return -1;
  });
  TempFolder dir;
  write_text(dir / "t", "old");
  replace_file(dir / "t", "new", Access::owner_only, Durability::not_synced);
  EXPECT_EQ(read_text(dir / "t"), "new");
  {
    sys::Override fault(sys::rename, [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    });
    EXPECT_THROW(replace_file(dir / "t", "newer", Access::owner_only, Durability::not_synced), OsError);
  }
  EXPECT_EQ(read_text(dir / "t"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(SyncFolder, SyncsFoldersAndNamesTheStepThatFailed) {
  TempFolder dir;
  write_text(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_NO_THROW(sync_folder(dir.path()));
  EXPECT_NO_THROW(sync_folder(dir / "link"));
  EXPECT_NO_THROW(sync_folder(""));  // the current folder
  struct Case {
    const char* name;
    int errnum;
  };
  for (const Case c : {Case{"missing", ENOENT}, Case{"file", ENOTDIR}}) {
    SCOPED_TRACE(c.name);
    try {
      sync_folder(dir / c.name);
      FAIL() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), "open");
      EXPECT_EQ(e.errnum(), c.errnum);
      EXPECT_EQ(e.path(), dir / c.name);
    }
  }
  {
    // Some network and FUSE file systems cannot sync a folder at all: nothing to report.
    support::FailingCall<sys::fsync> unsupported(1, EINVAL);
    EXPECT_NO_THROW(sync_folder(dir.path()));
  }
  support::FailingCall<sys::fsync> broken(1, EIO);
  try {
    sync_folder(dir.path());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "fsync");
    EXPECT_EQ(e.errnum(), EIO);
  }
}

TEST(ReplaceFile, OwnerOnlyIsPrivateFromCreation) {
  // Record the mode of the file each write goes to, so a chmod after the writing would not
  // pass this test.
  static std::vector<unsigned> modes_seen;
  modes_seen.clear();
  sys::Override spy(sys::write, [](int fd, const void* data, size_t size) {
    struct stat st {};
    ::fstat(fd, &st);
    modes_seen.push_back(st.st_mode & 0777);
    return ::write(fd, data, size);
  });
  const mode_t old_umask = ::umask(0);
  TempFolder dir;
  replace_file(dir / "secret", "key", Access::owner_only);
  replace_file(dir / "plain", "text", Access::normal);
  ::umask(old_umask);

  ASSERT_EQ(modes_seen.size(), 2u);
  EXPECT_EQ(modes_seen[0], 0600u);
  EXPECT_EQ(modes_seen[1], 0666u);
  EXPECT_EQ(file_info(dir / "secret").size_bytes, 3u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A launcher must run whatever umask the installing shell has: the mode is 0755 exactly,
// also over an old file of another mode, and a failing fchmod leaves the old file alone.
TEST(ReplaceFile, ExecutableIs0755WhateverTheUmask) {
  TempFolder dir;
  const auto target = dir / "launcher";
  write_text(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  const mode_t old_umask = ::umask(077);
  replace_file(target, "#!/bin/sh\n", Access::executable);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(read_text(target), "#!/bin/sh\n");
  {
    sys::Override fault(sys::fchmod, [](int, mode_t) {
      errno = EPERM;
      return -1;
    });
    try {
      replace_file(target, "new", Access::executable);
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), "fchmod");
    }
  }
  ::umask(old_umask);
  EXPECT_EQ(read_text(target), "#!/bin/sh\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher"});
}

// Kills and reaps a forked child however the test leaves.
struct ChildKiller {
  pid_t pid;
  int kill_and_reap() {
    int status = 0;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    return status;
  }
  ~ChildKiller() { (void)kill_and_reap(); }
};

// The contents a writer puts down in round `round`: a header and a body that must agree, so
// any mix of two rounds shows.
std::string round_contents(int round) {
  return std::to_string(round) + "\n" + std::string(64 * 1024 + round % 1000, 'a' + round % 26);
}

bool is_whole(const std::string& text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string::npos) return false;
  return text == round_contents(std::stoi(text.substr(0, newline)));
}

TEST(ReplaceFile, KilledWriterNeverLeavesATornTarget) {
  TempFolder dir;
  const auto target = dir / "t";
  replace_file(target, round_contents(0));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        for (int round = 1;; ++round) replace_file(target, round_contents(round));
      } catch (...) {
        ::_exit(1);
      }
    }
    ChildKiller killer{child};
    // Read alongside the writer: every read sees one whole round.
    std::string last;
    int changes = 0;
    const std::int64_t give_up = monotonic_ns() + 3'000'000'000;
    while (changes < 5 + attempt * 7 && monotonic_ns() < give_up) {
      const std::string now = read_text(target);
      ASSERT_TRUE(is_whole(now)) << "torn read of " << now.size() << " bytes";
      if (now != last) ++changes;
      last = now;
    }
    EXPECT_TRUE(WIFSIGNALED(killer.kill_and_reap()));  // killed, not ended by an error
    EXPECT_TRUE(is_whole(read_text(target)));
  }
}

TEST(AppendLine, AddsLinesAndCreatesWithMode) {
  const mode_t old_umask = ::umask(0);
  TempFolder dir;
  append_line(dir / "log.jsonl", R"({"a": 1})", Access::owner_only);
  append_line(dir / "log.jsonl", R"({"b": 2})", Access::owner_only);
  ::umask(old_umask);
  EXPECT_EQ(read_text(dir / "log.jsonl"), "{\"a\": 1}\n{\"b\": 2}\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "log.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendLine, ConcurrentWritersNeverInterleave) {
  TempFolder dir;
  const auto log = dir / "log.jsonl";
  constexpr int WRITERS = 4;
  constexpr int LINES = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        const std::string line(3000, static_cast<char>('a' + w));
        for (int i = 0; i < LINES; ++i) append_line(log, line);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(read_text(log));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line, std::string(3000, line[0]));
    ++count;
  }
  EXPECT_EQ(count, WRITERS * LINES);
}

}  // namespace
}  // namespace platform
