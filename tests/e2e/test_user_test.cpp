// Who scripts/test.sh hands the tests to when root runs it: the unprivileged test user, but
// only where that user can read the checkout. A clone in a root user's own home (0700 on
// Debian) failed with nothing more than "Errors while running CTest".
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* TESTER = "talvonix-tester";

TEST(TestScript, HandsTheTestsOverOnlyWhereTheTestUserCanReadTheCheckout) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root hands the tests to another user";
  if (::getpwnam(TESTER) == nullptr) GTEST_SKIP() << "no test user: scripts/test.sh makes it";
  support::Sandbox box;
  fs::permissions(box.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* folder;
    fs::perms mode;
    std::string out, err;
  };
  const fs::path closed = box.root() / "closed";
  const Case cases[] = {
      {"open", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, std::string(TESTER) + "\n", ""},
      {"closed", fs::perms::owner_all, "",
       std::string(TESTER) + " cannot read " + (closed / "checkout").string() +
           ": the tests run as root, and the cases about files that may not be read or written skip\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path checkout = box.root() / c.folder / "checkout";
    box.write(checkout / "CMakeLists.txt", "");
    fs::permissions(box.root() / c.folder, c.mode);
    const support::RunOutput r = box.run_program(
        "/bin/sh", {"-c", ". \"$0\" && test_user \"$1\"", TALVONIX_SOURCE_DIR "/scripts/test-user.sh", checkout});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
