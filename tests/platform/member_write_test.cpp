/*
 * Each test works in its own TempFolder and checks the bytes, modes and links left on disk rather
 * than only return values. The cases cover creating a file where the name must be free, storing a
 * symlink, and replacing a target by way of a temporary name. Failures are expected as OsError,
 * with the call and errno checked where the test catches it.
 */
#include "platform/member_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::sys;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

using platform_test::mode_of;

// Gives the errno of a refused creation, or 0 when the file could be created; in that case the new
// file stays on disk.
int open_errno(const fs::path& path) {
  try {
    NewFile file(path);
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "open");
    return e.errnum();
  }
  return 0;
}

TEST(NewFile, WritesAStreamAndSetsTheModeWhateverTheUmask) {
  TempFolder dir;
  // With this mask a mode of 0755 that went through the umask would come out as 0700, so the 0755
  // expected below shows that set_mode is not subject to it. The umask belongs to the whole
  // process, hence the restore.
  const mode_t old_umask = ::umask(077);
  NewFile file(dir / "f");
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  file.write("ab");
  file.write(std::string(100'000, 'c'));
  file.set_mode(0755);
  file.close();
  ::umask(old_umask);
  EXPECT_EQ(read_text(dir / "f"), "ab" + std::string(100'000, 'c'));
  EXPECT_EQ(mode_of(dir / "f"), 0755u);
}

TEST(NewFile, SyncsWhatWasWrittenAndNamesTheFileWhenTheSyncFails) {
  TempFolder dir;
  NewFile file(dir / "f");
  file.write("abc");
  file.sync();
  file.close();
  EXPECT_EQ(read_text(dir / "f"), "abc");
  NewFile broken(dir / "g");
  {
    // The failing fsync lives only in this block, so the close below runs with the real one again.
    const sys::Override<int(int)> fail(sys::fsync, [](int) -> int {
      errno = EIO;
      return -1;
    });
    try {
      broken.sync();
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), "fsync");
      EXPECT_EQ(e.path(), dir / "g");
      EXPECT_EQ(e.errnum(), EIO);
    }
  }
  broken.close();
}

TEST(NewFile, NeverWritesThroughAnEntryThatIsThere) {
  TempFolder dir;
  write_text(dir / "old", "old");
  fs::create_symlink(dir / "old", dir / "link");
  // A plain creating open would follow this link and make "nowhere"; EEXIST and the missing file
  // together show that the link itself counts as an existing entry.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"old", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_errno(dir / name), EEXIST);
  }
  EXPECT_EQ(read_text(dir / "old"), "old");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(MakeSymlink, StoresTheTargetAsGivenAndNeverReplaces) {
  TempFolder dir;
  make_symlink("../../far/away", dir / "l");
  EXPECT_EQ(fs::read_symlink(dir / "l"), "../../far/away");
  try {
    make_symlink("other", dir / "l");
    ADD_FAILURE() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "symlink");
    EXPECT_EQ(e.errnum(), EEXIST);
  }
  EXPECT_EQ(fs::read_symlink(dir / "l"), "../../far/away");
}

TEST(WriteAndMove, ReplacesALinkAtTheTargetAndRefusesOneAtTheTemp) {
  TempFolder dir;
  write_text(dir / "elsewhere", "keep me");
  fs::create_symlink(dir / "elsewhere", dir / "target");
  write_and_move(dir / "target.tmp", dir / "target", "new");
  EXPECT_FALSE(fs::is_symlink(dir / "target"));
  EXPECT_EQ(read_text(dir / "target"), "new");
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep me");

  // Longer than "newer", so bytes left over from the old temporary file would show up in the
  // target.
  write_text(dir / "target.tmp", "a stale and longer temporary file");
  write_and_move(dir / "target.tmp", dir / "target", "newer");
  EXPECT_EQ(read_text(dir / "target"), "newer");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "target"}));

  // Unlike the stale regular file above, a link at the temporary name is an error, and both the
  // file it points to and the target keep their content.
  fs::create_symlink(dir / "elsewhere", dir / "target.tmp");
  EXPECT_THROW(write_and_move(dir / "target.tmp", dir / "target", "through"), OsError);
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep me");
  EXPECT_EQ(read_text(dir / "target"), "newer");
}

}  // namespace
}  // namespace platform
