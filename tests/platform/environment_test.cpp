/*
 * Exercises the process-wide surroundings: environment variables, home folder, program path,
 * current folder and the search for a program on a path list. Variables and the current folder
 * belong to the whole process, so the tests that change them put them back before they end.
 * Expected values come from the test's own setup, from python3 or from the file system.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::TempFolder;
using platform_test::write_text;

TEST(Env, SetGetUnsetAndSnapshot) {
  const std::string name = "TALVONIX_PLATFORM_TEST_VAR";
  unset_env(name);
  EXPECT_EQ(get_env(name), std::nullopt);
  // The snapshot has to agree with get_env at every stage: absent, set, set to empty and absent
  // again.
  EXPECT_EQ(env_snapshot().count(name), 0u);

  set_env(name, "a=b c");
  EXPECT_EQ(get_env(name), "a=b c");
  EXPECT_EQ(env_snapshot().at(name), "a=b c");
  set_env(name, "");
  EXPECT_EQ(get_env(name), "");  // empty is still set

  unset_env(name);
  EXPECT_EQ(get_env(name), std::nullopt);
  EXPECT_EQ(env_snapshot().count(name), 0u);

  // setenv refuses an empty name and one with "=" in it, and that refusal must reach the caller as
  // an exception.
  EXPECT_THROW(set_env("BAD=NAME", "x"), OsError);
  EXPECT_THROW(set_env("", "x"), OsError);
}

TEST(Env, HomeFromPasswordDatabaseMatchesPython) {
  const auto home = home_from_passwd();
  RunResult r;
  try {
    r = run({"python3", "-c", "import os, pwd\nprint(pwd.getpwuid(os.getuid()).pw_dir)"}, "", 20'000);
  } catch (const OsError&) {
    GTEST_SKIP() << "python3 not found";
  }
  if (r.exit_code != 0) {
    // getpwuid raises KeyError in python3 when the uid has no entry, so the script exits nonzero
    // and our answer must be none as well.
    EXPECT_EQ(home, std::nullopt) << r.err;  // no entry for our uid
  } else {
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->native() + "\n", r.out);
  }
}

TEST(Env, SelfExeIsThisTestProgram) {
  const auto exe = self_exe();
  EXPECT_TRUE(exe.is_absolute());
  // Tied to the name of the test binary: renaming the build target breaks this check.
  EXPECT_EQ(exe.filename(), "platform_tests");
}

TEST(Env, CurrentFolderFollowsChdir) {
  TempFolder dir;
  const auto before = current_folder();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const auto inside = current_folder();
  // Back to the old folder before the comparison, so a mismatch does not leave later tests in a
  // folder that is about to go.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  // The kernel reports the current folder with links resolved, so the temp path is resolved too.
  EXPECT_EQ(inside, std::filesystem::canonical(dir.path()));
}

TEST(FindOnPath, AbsoluteEntriesAndExecutableFilesOnly) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "bin1");
  std::filesystem::create_directories(dir / "bin2");
  std::filesystem::create_directories(dir / "bin3" / "tool");  // a folder named like it
  write_text(dir / "bin1" / "tool", "#!/bin/sh\n");            // no execute bit
  ::chmod((dir / "bin1" / "tool").c_str(), 0644);
  write_text(dir / "bin2" / "tool", "#!/bin/sh\n");
  ::chmod((dir / "bin2" / "tool").c_str(), 0744);  // the owner's bit is enough
  std::filesystem::create_symlink(dir / "bin2" / "tool", dir / "bin1" / "linked");
  write_text(dir / "tool", "#!/bin/sh\n");  // in the current folder during the test
  ::chmod((dir / "tool").c_str(), 0755);

  const std::string b1 = (dir / "bin1").native();
  const std::string b2 = (dir / "bin2").native();
  const std::string b3 = (dir / "bin3").native();
  struct Case {
    std::string name, path_value;
    std::optional<std::string> want;
  };
  // In the first case bin1/tool has no execute bit and bin3/tool is a folder, so the search passes
  // over both and ends at bin2/tool. Without bin2 in the list the same search gives none.
  const Case cases[] = {
      {"tool", b1 + ":" + b3 + ":" + b2, b2 + "/tool"},
      {"tool", b2 + "/:" + b1, b2 + "/tool"},  // trailing slash in an entry
      {"tool", b1 + ":" + b3, std::nullopt},
      {"linked", b1, b1 + "/linked"},  // a link to an executable file counts
      {"tool", ".", std::nullopt},     // the current folder holds one: never used
      {"tool", ":", std::nullopt},     // empty entries mean the current folder too
      {"tool", "bin2", std::nullopt},  // relative entry
      {"tool", "", std::nullopt},
      {"bin2/tool", dir.path().native(), std::nullopt},  // names with "/" are not searched
      {"", b2, std::nullopt},
      {"missing", b1 + ":" + b2, std::nullopt},
  };
  const auto before = current_folder();
  // From here "." and "bin2" both lead to an executable `tool`, so the cases with relative entries
  // would find one if such entries were used.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path_value);
    const auto found = find_on_path(c.name, c.path_value);
    EXPECT_EQ(found ? std::optional<std::string>(found->native()) : std::nullopt, c.want);
  }
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
}  // namespace platform
