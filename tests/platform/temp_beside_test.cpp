#include "platform/temp_beside.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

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

std::uint32_t mode_of(const std::filesystem::path& path) { return file_info(path, Links::no_follow).mode; }

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
  ~Umask() { ::umask(m_saved); }

 private:
  mode_t m_saved;
};

TEST(TempBeside, IsANewPrivateFileNamedAfterTheTargetAndGoesAway) {
  TempFolder dir;
  const Umask open_umask(0);
  std::filesystem::path first;
  {
    TempBeside temp(dir.path(), "settings.json");
    TempBeside other(dir.path(), "settings.json");
    first = temp.path();
    EXPECT_EQ(first.parent_path(), dir.path());
    const std::string name = first.filename();
    EXPECT_TRUE(name.starts_with("settings.json.")) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_GT(name.size(), std::string("settings.json..tmp").size());
    EXPECT_NE(temp.path(), other.path());
    // Private before a byte is in it, even with a umask that would let everyone read.
    EXPECT_EQ(mode_of(first), 0600u);
    temp.write_synced("half");
    EXPECT_EQ(read_text(first), "half");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// A name someone else holds is never opened: the other file stays as it was and ours gets a
// new name.
TEST(TempBeside, NeverOpensAFileThatIsAlreadyThere) {
  TempFolder dir;
  static std::filesystem::path planted;
  planted.clear();
  sys::Override plant(sys::open, [](const char* path, int flags, mode_t mode) {
    // The first file made; the folder is opened before, to clear a killed writer's files away.
    if (planted.empty() && (flags & O_CREAT) != 0) {
      planted = path;
      write_text(planted, "someone else's");
    }
    return ::open(path, flags, mode);
  });
  TempBeside temp(dir.path(), "hooks.json");
  temp.write_synced("ours");
  ASSERT_FALSE(planted.empty());
  EXPECT_NE(temp.path(), planted);
  EXPECT_EQ(read_text(planted), "someone else's");
  EXPECT_EQ(read_text(temp.path()), "ours");
}

TEST(TempBeside, MovesOverTheTargetWithTheBitsGiven) {
  TempFolder dir;
  const auto target = dir / "settings.json";
  write_text(target, "old");
  const auto elsewhere = dir / "elsewhere";
  write_text(elsewhere, "untouched");
  const auto link = dir / "link";
  std::filesystem::create_symlink(elsewhere, link);
  {
    TempBeside temp(dir.path(), "settings.json");
    temp.write_synced("new");
    temp.set_mode(0640);
    temp.move_over(target);
    temp.remove();  // nothing left to remove
  }
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  {
    TempBeside temp(dir.path(), "link");
    temp.write_synced("replaces the link");
    temp.move_over(link);
  }
  EXPECT_EQ(file_kind(link, Links::no_follow), FileKind::regular);
  EXPECT_EQ(read_text(elsewhere), "untouched");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "link", "settings.json"}));
}

// Each failing step names its call, leaves the target as it was and, once the object is gone,
// no temporary file.
TEST(TempBeside, FailedStepLeavesTargetAndNoTemp) {
  TempFolder dir;
  const auto target = dir / "t";
  const auto attempt = [&](const char* want_call, int want_errnum) {
    SCOPED_TRACE(want_call);
    write_text(target, "old");
    try {
      TempBeside temp(dir.path(), "t");
      temp.write_synced("new");
      temp.set_mode(0644);
      temp.move_over(target);
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), want_call);
      EXPECT_EQ(e.errnum(), want_errnum);
    }
  };
  // Looked at once the fault is gone: listing a folder opens it too.
  const auto check_left = [&] {
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
  };
  {
    const support::FailingCall<sys::write> fault(1, ENOSPC);
    attempt("write", ENOSPC);
  }
  check_left();
  {
    const support::FailingCall<sys::fsync> fault(1, EIO);
    attempt("fsync", EIO);
  }
  check_left();
  {
    const support::FailingCall<sys::chmod> fault(1, EPERM);
    attempt("chmod", EPERM);
  }
  check_left();
  {
    const support::FailingCall<sys::rename> fault(1, EXDEV);
    attempt("rename", EXDEV);
  }
  check_left();
  {
    const support::FailingCall<sys::open> fault(1, EACCES);
    attempt("open", EACCES);
  }
  check_left();
}

TEST(TempBeside, RemoveReportsItsFailure) {
  TempFolder dir;
  TempBeside temp(dir.path(), "t");
  {
    sys::Override fault(sys::unlink, [](const char*) {
      errno = EIO;
      return -1;
    });
    try {
      temp.remove();
      ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.call(), "unlink");
      EXPECT_EQ(e.path(), temp.path());
    }
  }
  temp.remove();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(ReadWithMode, GivesBytesAndBitsOrNothingWhenAbsent) {
  TempFolder dir;
  const auto file = dir / "f";
  write_text(file, std::string("a\0b\xEF\xBB\xBF", 6));
  ::chmod(file.c_str(), 0604);
  const auto got = read_with_mode(file);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, std::string("a\0b\xEF\xBB\xBF", 6));
  EXPECT_EQ(got->mode, 0604u);
  std::filesystem::create_symlink(file, dir / "link");
  EXPECT_EQ(read_with_mode(dir / "link")->bytes, got->bytes);

  EXPECT_FALSE(read_with_mode(dir / "missing").has_value());
  EXPECT_FALSE(read_with_mode(dir / "missing" / "f").has_value());
  EXPECT_FALSE(read_with_mode(file / "f").has_value());  // a file on the way: ENOTDIR
  try {
    (void)read_with_mode(dir.path());
    ADD_FAILURE() << "a folder was read";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), EISDIR);
  }
}

TEST(WriteNewFile, CreatesOnlyANewFileOfMode0600) {
  TempFolder dir;
  const auto file = dir / "copy";
  {
    // A umask that would take the owner's own bits does not change the result.
    const Umask strict(0277);
    EXPECT_TRUE(write_new_file(file, "first"));
  }
  EXPECT_EQ(read_text(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(write_new_file(file, "second"));
  EXPECT_EQ(read_text(file), "first");
  // A link in the way is a name taken, never a way to write elsewhere.
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_symlink(elsewhere, dir / "link");
  EXPECT_FALSE(write_new_file(dir / "link", "x"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  {
    sys::Override fault(sys::fsync, [](int) {
      errno = EIO;
      return -1;
    });
    EXPECT_THROW(write_new_file(dir / "other", "x"), OsError);
  }
}

}  // namespace
}  // namespace platform
