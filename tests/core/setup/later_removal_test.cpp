#include "core/setup/later_removal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(RemoveProgram, RemovesAFreeFolderAtOnce) {
  platform_test::TempFolder box;
  const fs::path dest = box.path() / "talvonix";
  EXPECT_FALSE(core::setup::_remove_program(dest.string(), (box.path() / "launcher").string()));
  fs::create_directories(dest / "lib");
  platform_test::write_text(dest / "lib" / "a", "a");
  platform_test::write_text(dest / "b", "b");
  fs::permissions(dest / "b", fs::perms(0444));
  fs::permissions(dest / "lib", fs::perms(0555));
  EXPECT_FALSE(core::setup::_remove_program(dest.string()));
  EXPECT_FALSE(fs::exists(dest));
}

// The file named "held" cannot be unlinked, as a file the running program still holds.
int refuse_held(const char* path) {
  const std::string_view name(path);
  if (name.ends_with("/held") || name.ends_with("/held.removed")) {
    errno = EBUSY;
    return -1;
  }
  return ::unlink(path);
}
int refuse_rename_aside(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// In a child process (the later removal waits for that one to end): makes what is stuck and
// calls _remove_program, then runs `meanwhile` in the parent before the child may end; the
// child's exit code is 0 when the removal was handed over.
void remove_in_child(const std::string& dest, bool aside_refused, const std::function<void()>& meanwhile) {
  int told[2];
  int go[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(told[0]);
    ::close(go[1]);
    platform::sys::unlink = &refuse_held;
    if (aside_refused) platform::sys::rename_noreplace = &refuse_rename_aside;
    bool handed = false;
    try {
      handed = core::setup::_remove_program(dest);
    } catch (...) {
      ::_exit(3);
    }
    char byte = 'x';
    (void)::write(told[1], &byte, 1);
    (void)::read(go[0], &byte, 1);  // the parent acts while this process still runs
    ::_exit(handed ? 0 : 1);
  }
  ::close(told[1]);
  ::close(go[0]);
  char byte = 0;
  (void)::read(told[0], &byte, 1);
  meanwhile();
  ::close(go[1]);
  ::close(told[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Waits (generously) until nothing in `parent` begins with `prefix` any more.
bool gone_within_a_minute(const fs::path& parent, std::string_view prefix) {
  for (int i = 0; i < 600; ++i) {
    bool left = false;
    for (const auto& name : platform_test::names_in(parent)) left = left || name.starts_with(prefix);
    if (!left) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(RemoveProgram, TheLaterRemovalNeverTakesALaterInstall) {
  for (const bool aside_refused : {false, true}) {
    SCOPED_TRACE(aside_refused ? "removed in place" : "moved aside first");
    platform_test::TempFolder box;
    // Shell signs in the name: it reaches the later removal as an argument, never as script.
    const fs::path dest = box.path() / "it's $(touch pwned) \"x\"";
    fs::create_directories(dest);
    platform_test::write_text(dest / "held", "running program");
    platform_test::write_text(dest / "free", "x");
    // A later install puts its own copy at the same path before the removal comes.
    remove_in_child(dest.string(), aside_refused, [&] {
      EXPECT_FALSE(fs::exists(dest / "free"));
      if (aside_refused) fs::rename(dest, box.path() / "old-held");
      EXPECT_FALSE(fs::exists(dest));
      fs::create_directories(dest);
      platform_test::write_text(dest / "new", "the later install");
    });
    if (aside_refused) {
      // The removal leaves the later copy: wait until the script has given up on its target.
      for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      EXPECT_TRUE(gone_within_a_minute(box.path(), core::setup::GONE_PREFIX));
    }
    EXPECT_EQ(platform_test::read_text(dest / "new"), "the later install");
    EXPECT_FALSE(fs::exists(box.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  }
}

}  // namespace
