#include "platform/unique_temp.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/replace_file.hpp"
#include "platform/sys.hpp"
#include "platform/temp_beside.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

// The two writers that make temporary files beside a target: the guarded one of the files
// shared with the person and the assistants, and the plain durable replace of our data files.
struct Writer {
  const char* name;
  std::string stem;  // what the writer's temporary names start with, for a target "settings.json"
  std::function<void(const fs::path& target, std::string_view bytes)> write;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"TempBeside", "settings.json.",
       [](const fs::path& target, std::string_view bytes) {
         TempBeside temp(target.parent_path(), target.filename().native());
         temp.write_synced(bytes);
         temp.move_over(target);
       }},
      {"replace_file", ".settings.json.",
       [](const fs::path& target, std::string_view bytes) { replace_file(target, bytes); }},
  };
  return all;
}

// The writer killed in a child process after its temporary file holds the bytes and before the
// rename, as a kill -9 would stop it: the file stays, and the child's lock on it is gone.
void die_before_the_rename(const Writer& writer, const fs::path& target) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sys::rename = [](const char*, const char*) -> int { ::_exit(0); };
    try {
      writer.write(target, "half done");
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not reach the rename";
}

TEST(StaleTemps, AKilledWritersFileGoesAtTheNextWriteOfItsTarget) {
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    TempFolder dir;
    const fs::path target = dir / "settings.json";
    write_text(target, "old");
    die_before_the_rename(writer, target);
    ASSERT_EQ(names_in(dir.path()).size(), 2u);
    writer.write(target, "new");
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
}

// Only names of the writer's own form, and only files that no live writer holds, are removed.
TEST(StaleTemps, OnlyOurAbandonedNamesOfThatTargetGo) {
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    TempFolder dir;
    const fs::path target = dir / "settings.json";
    write_text(target, "old");
    const std::string& stem = writer.stem;
    const std::vector<std::string> abandoned = {stem + "abcdefgh.tmp", stem + "0_9zz_00.tmp"};
    // A random part too short or too long, or of characters we never use; another ending;
    // another target's; the person's own.
    const std::vector<std::string> others = {
        stem + "abcdefg.tmp",      stem + "abcdefghi.tmp",     stem + "ABCDEFGH.tmp",
        stem + "abc-efgh.tmp",     stem + "abcdefgh.tmp.keep", stem + "tmp",
        "other.json.abcdefgh.tmp", ".other.json.abcdefgh.tmp", "settings.json.bak",
    };
    for (const std::string& name : abandoned) write_text(dir / name, "left by a kill");
    for (const std::string& name : others) write_text(dir / name, "someone's");
    // What a backup leaves out is told by the same names.
    if (writer.stem.starts_with(".")) {
      for (const std::string& name : abandoned) EXPECT_TRUE(is_replace_temp(name, "settings.json")) << name;
      for (const std::string& name : others) EXPECT_FALSE(is_replace_temp(name, "settings.json")) << name;
    }
    fs::create_directory(dir / (stem + "folder00.tmp"));
    fs::create_symlink(dir / "settings.json.bak", dir / (stem + "linkedxx.tmp"));

    writer.write(target, "new");
    std::vector<std::string> want = others;
    want.push_back(stem + "folder00.tmp");
    want.push_back(stem + "linkedxx.tmp");
    want.push_back("settings.json");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
  }
}

TEST(StaleTemps, ALiveWritersFileStaysAndStillMovesOver) {
  TempFolder dir;
  const fs::path target = dir / "settings.json";
  write_text(target, "old");
  TempBeside live(dir.path(), "settings.json");
  live.write_synced("the live one");
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    writer.write(target, writer.name);
    EXPECT_TRUE(fs::exists(live.path()));
  }
  live.move_over(target);
  EXPECT_EQ(read_text(target), "the live one");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// Some network file systems refuse these locks: the writes go on as before, and the sweep,
// which cannot tell a dead writer's file from a live one's there, removes none.
TEST(StaleTemps, WithoutLocksWritesGoOnAndNothingIsRemoved) {
  const sys::Override no_locks(sys::fcntl_lock, [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  });
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.name);
    TempFolder dir;
    const fs::path target = dir / "settings.json";
    const std::string left = writer.stem + "abcdefgh.tmp";
    write_text(dir / left, "left by a kill, or still being written");
    writer.write(target, "new");
    EXPECT_EQ(read_text(target), "new");
    std::vector<std::string> want = {left, "settings.json"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
  }
}

}  // namespace
}  // namespace platform
