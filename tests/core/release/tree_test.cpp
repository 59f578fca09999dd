#include "core/release/tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::sys;
using platform_test::TempFolder;
using platform_test::write_text;

using platform_test::mode_of;

void make_file(const fs::path& path, unsigned mode) {
  write_text(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A program folder: files of several modes at two depths, and links to a file and a folder
// that lie outside it.
struct ProgramTree {
  TempFolder dir;
  fs::path top = dir / "talvonix";
  ProgramTree() {
    fs::create_directories(top / "lib" / "deep");
    fs::create_directories(dir / "outside");
    make_file(top / "run", 0775);
    make_file(top / "lib" / "a.py", 0666);
    make_file(top / "lib" / "deep" / "b.py", 0644);
    make_file(dir / "outside" / "theirs", 0666);
    ::chmod((top / "lib").c_str(), 0755);
    fs::create_symlink(dir / "outside" / "theirs", top / "lib" / "to-file");
    fs::create_symlink(dir / "outside", top / "to-folder");
  }
};

TEST(Lock, ClearsWriteBitsOfFilesOnly) {
  ProgramTree tree;
  lock(tree.top);
  EXPECT_EQ(mode_of(tree.top / "run"), 0555u);
  EXPECT_EQ(mode_of(tree.top / "lib" / "a.py"), 0444u);
  EXPECT_EQ(mode_of(tree.top / "lib" / "deep" / "b.py"), 0444u);
  EXPECT_EQ(mode_of(tree.top / "lib"), 0755u);  // folders keep their write bits
  EXPECT_TRUE(fs::is_symlink(tree.top / "lib" / "to-file"));
  EXPECT_EQ(mode_of(tree.dir / "outside" / "theirs"), 0666u);
}

TEST(Lock, OnAFileOrNothingChangesNothing) {
  TempFolder dir;
  make_file(dir / "file", 0644);
  lock(dir / "file");
  lock(dir / "missing");
  EXPECT_EQ(mode_of(dir / "file"), 0644u);
}

TEST(Unlock, GivesOwnerWriteBackToFilesAndLeavesTheRest) {
  ProgramTree tree;
  lock(tree.top);
  ::chmod((tree.dir / "outside" / "theirs").c_str(), 0444);
  ::chmod((tree.top / "lib" / "deep").c_str(), 0555);
  unlock(tree.top / "lib" / "to-file");  // a link: nothing changes
  unlock(tree.dir / "missing");
  EXPECT_EQ(mode_of(tree.dir / "outside" / "theirs"), 0444u);

  unlock(tree.top / "run");
  EXPECT_EQ(mode_of(tree.top / "run"), 0755u);
  EXPECT_EQ(mode_of(tree.top / "lib" / "a.py"), 0444u);

  unlock(tree.top / "lib");
  EXPECT_EQ(mode_of(tree.top / "lib" / "a.py"), 0644u);
  EXPECT_EQ(mode_of(tree.top / "lib" / "deep" / "b.py"), 0644u);
  EXPECT_EQ(mode_of(tree.top / "lib" / "deep"), 0555u);  // folders untouched
  EXPECT_EQ(mode_of(tree.dir / "outside" / "theirs"), 0444u);
}

// A monotonic clock and a sleep that only move when the removal sleeps, so a test sees how
// long a removal would wait without waiting.
std::int64_t g_now_ns = 0;
std::int64_t g_slept_ns = 0;
int fake_clock(clockid_t clock, struct timespec* out) {
  if (clock != CLOCK_MONOTONIC) return ::clock_gettime(clock, out);
  out->tv_sec = static_cast<time_t>(g_now_ns / 1'000'000'000);
  out->tv_nsec = static_cast<long>(g_now_ns % 1'000'000'000);
  return 0;
}
int fake_sleep(const struct timespec* duration, struct timespec*) {
  const std::int64_t ns = static_cast<std::int64_t>(duration->tv_sec) * 1'000'000'000 + duration->tv_nsec;
  g_now_ns += ns;
  g_slept_ns += ns;
  return 0;
}
struct FakeTime {
  sys::Override<int(clockid_t, struct timespec*)> clock{sys::clock_gettime, fake_clock};
  sys::Override<int(const struct timespec*, struct timespec*)> sleep{sys::nanosleep, fake_sleep};
  FakeTime() {
    g_now_ns = 1'000'000'000'000;
    g_slept_ns = 0;
  }
};

// unlink and rmdir fail with `g_errnum` for the first `g_fail_tries` tries at each path whose
// name holds `g_marked`; every other call is made.
std::string g_marked;
int g_fail_tries = 0;
int g_errnum = 0;
std::int64_t g_jump_ns = 0;  // added to the clock at each failed try
std::map<std::string, int> g_tries;
bool fails(const char* path) {
  if (fs::path(path).filename().native().find(g_marked) == std::string::npos) return false;
  const int tries = ++g_tries[path];
  g_now_ns += g_jump_ns;
  if (tries > g_fail_tries) return false;
  errno = g_errnum;
  return true;
}
int failing_unlink(const char* path) { return fails(path) ? -1 : ::unlink(path); }
int failing_rmdir(const char* path) { return fails(path) ? -1 : ::rmdir(path); }
struct Failing {
  sys::Override<int(const char*)> unlink{sys::unlink, failing_unlink};
  sys::Override<int(const char*)> rmdir{sys::rmdir, failing_rmdir};
  Failing(std::string marked, int tries, int errnum, std::int64_t jump_ns = 0) {
    g_marked = std::move(marked);
    g_fail_tries = tries;
    g_errnum = errnum;
    g_jump_ns = jump_ns;
    g_tries.clear();
  }
};

TEST(RemoveTree, NothingThereReturnsAtOnce) {
  TempFolder dir;
  FakeTime time;
  remove_tree(dir / "missing");
  EXPECT_EQ(g_slept_ns, 0);
}

TEST(RemoveTree, RemovesReadOnlyFilesAndFoldersButNothingOutside) {
  ProgramTree tree;
  lock(tree.top);
  ::chmod((tree.dir / "outside" / "theirs").c_str(), 0444);
  ::chmod((tree.top / "lib" / "deep").c_str(), 0555);
  ::chmod((tree.top / "lib").c_str(), 0500);
  remove_tree(tree.top);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top)));
  EXPECT_EQ(mode_of(tree.dir / "outside" / "theirs"), 0444u);
  EXPECT_TRUE(fs::exists(tree.dir / "outside"));
}

// As root no permission stops a removal, so the refusals a read-only mark or another
// process's handle would cause are injected.
TEST(RemoveTree, RepeatsEachRefusedEntryOnceWithoutAPausePastTheDeadline) {
  ProgramTree tree;
  FakeTime time;
  // Every entry is refused once, and the first refusal already moves the clock past the
  // deadline: each still gets its immediate repetition, and no one waits.
  Failing refused("", 1, EACCES, 10'000'000'000);
  remove_tree(tree.top);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top)));
  EXPECT_EQ(g_slept_ns, 0);
  for (const auto& [path, tries] : g_tries) EXPECT_EQ(tries, 2) << path;
}

TEST(RemoveTree, WaitsForAnEntryThatIsReleasedInTime) {
  struct Case {
    int errnum;
    const char* marked;  // the entry that keeps failing
  };
  const Case cases[] = {{EACCES, "a.py"}, {EBUSY, "a.py"}, {EPERM, "run"}, {ENOTEMPTY, "deep"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marked + std::string(" ") + std::to_string(c.errnum));
    ProgramTree tree;
    FakeTime time;
    Failing held(c.marked, 5, c.errnum);
    remove_tree(tree.top);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top)));
    EXPECT_GT(g_slept_ns, 0);
  }
}

TEST(RemoveTree, GivesUpAtTheOneDeadlineAndKeepsWhatHoldsOn) {
  ProgramTree tree;
  FakeTime time;
  // Each file is held for its first 11 tries: 2 s of pauses. a.py, met first, is released
  // within the deadline; deep/b.py would be too if it had a deadline of its own, but the one
  // deadline of the call has only 1 s left for it.
  Failing held(".py", 11, EACCES);
  try {
    remove_tree(tree.top);
    ADD_FAILURE() << "no error";
  } catch (const platform::OsError& e) {
    EXPECT_EQ(e.errnum(), EACCES);
    EXPECT_EQ(e.call(), "unlink");
    EXPECT_EQ(e.path(), tree.top / "lib" / "deep" / "b.py");
  }
  const auto wait_ns = static_cast<std::int64_t>(REMOVE_WAIT_S * 1e9);
  EXPECT_GE(g_slept_ns, wait_ns);
  EXPECT_LE(g_slept_ns, wait_ns + 200'000'000);
  EXPECT_FALSE(fs::exists(tree.top / "lib" / "a.py"));
  EXPECT_TRUE(fs::exists(tree.top / "lib" / "deep" / "b.py"));
}

TEST(RemoveTree, RaisesAnotherErrorAfterOneRepetition) {
  ProgramTree tree;
  FakeTime time;
  Failing broken("run", 1'000'000, EIO);
  EXPECT_THROW(remove_tree(tree.top), platform::OsError);
  EXPECT_EQ(g_tries[(tree.top / "run").native()], 2);
  EXPECT_EQ(g_slept_ns, 0);
  EXPECT_TRUE(fs::exists(tree.top / "run"));
}

// The entry's own chmod on a repetition must not go through a link, and the folder above
// the tree is not the removal's to open up.
TEST(RemoveTree, ARefusedLinkKeepsItsTargetsModeAndTheParentKeepsItsOwn) {
  ProgramTree tree;
  ::chmod((tree.dir / "outside" / "theirs").c_str(), 0444);
  ::chmod(tree.dir.path().c_str(), 0555);
  FakeTime time;
  Failing refused("", 1, EACCES);
  // Without root the read-only parent keeps the top folder in place: the removal then ends
  // with the system's refusal instead of opening that folder up.
  bool is_refused = false;
  try {
    remove_tree(tree.top);
  } catch (const platform::OsError& e) {
    is_refused = true;
    EXPECT_EQ(e.errnum(), EACCES);
    EXPECT_EQ(e.path(), tree.top);
  }
  const unsigned parent_mode = mode_of(tree.dir.path());
  ::chmod(tree.dir.path().c_str(), 0700);
  EXPECT_EQ(parent_mode, 0555u);
  EXPECT_EQ(is_refused, !platform_test::is_root());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top / "lib")));
  EXPECT_EQ(mode_of(tree.dir / "outside" / "theirs"), 0444u);
  EXPECT_EQ(g_tries[(tree.top / "lib" / "to-file").native()], 2);
}

// Another process deletes the entry between the listing and our unlink.
int unlink_after_someone_else(const char* path) {
  (void)::unlink(path);
  errno = ENOENT;
  return -1;
}

TEST(RemoveTree, AnEntryDeletedMeanwhileIsNoError) {
  ProgramTree tree;
  sys::Override<int(const char*)> racing(sys::unlink, unlink_after_someone_else);
  remove_tree(tree.top);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top)));
}

}  // namespace
}  // namespace core::release
