/*
 * Checks the file-tree helpers on real entries in a temporary folder: the kind of an entry, its
 * mode bits, its first bytes, and listing, walking and removing a whole tree. A symbolic link
 * counts as an entry of its own throughout, except in read_start, which follows it. The whole-tree
 * tests share one layout whose links lead outside the tree, so a step through a link shows as an
 * extra path or a lost file. Two removal tests replace sys::unlink with a function that remembers
 * refused paths in a global set, which they empty first.
 */
#include "platform/tree_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using platform_test::TempFolder;
using platform_test::write_text;

// Follows links, as stat does, so for a link this gives the bits of what it leads to. The mask
// 07777 keeps the set-id and sticky bits as well as the permissions.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(EntryKind, TakesTheEntryItself) {
  TempFolder dir;
  write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // All three links must answer link. A check that followed them would say regular, folder and
  // missing instead.
  fs::create_symlink("file", dir / "to-file");
  fs::create_symlink("folder", dir / "to-folder");
  fs::create_symlink("nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    EntryKind want;
  };
  // The last case goes through a regular file, which the system reports as ENOTDIR and not ENOENT;
  // it still counts as missing.
  const Case cases[] = {
      {"file", EntryKind::regular},    {"folder", EntryKind::folder},      {"to-file", EntryKind::link},
      {"to-folder", EntryKind::link},  {"dangling", EntryKind::link},      {"fifo", EntryKind::other},
      {"missing", EntryKind::missing}, {"file/below", EntryKind::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry_kind(dir / c.name), c.want);
  }
}

// The result tells whether the mode was set: false for the link, whose target keeps 0644, and true
// for the file itself. A missing path throws, so it cannot be mistaken for a link.
TEST(SetModeUnlessLink, NeverChangesWhatALinkPointsTo) {
  TempFolder dir;
  write_text(dir / "outside", "x");
  ::chmod((dir / "outside").c_str(), 0644);
  fs::create_symlink(dir / "outside", dir / "link");
  EXPECT_FALSE(set_mode_unless_link(dir / "link", 0400));
  EXPECT_EQ(mode_of(dir / "outside"), 0644u);
  EXPECT_TRUE(set_mode_unless_link(dir / "outside", 0400));
  EXPECT_EQ(mode_of(dir / "outside"), 0400u);
  EXPECT_EQ(entry_mode(dir / "outside"), 0400u);
  EXPECT_THROW(set_mode_unless_link(dir / "missing", 0600), OsError);
  EXPECT_THROW(entry_mode(dir / "missing"), OsError);
}

TEST(ReadStart, GivesTheFirstBytesOrNothing) {
  TempFolder dir;
  write_text(dir / "file", "abcdef");
  fs::create_directory(dir / "folder");
  fs::create_symlink("file", dir / "link");
  fs::create_symlink("nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: must not wait for one
  EXPECT_EQ(read_start(dir / "file", 3), "abc");
  // A limit past the end is no error: the file's 6 bytes come back.
  EXPECT_EQ(read_start(dir / "file", 50), "abcdef");
  EXPECT_EQ(read_start(dir / "link", 2), "ab");
  for (const char* name : {"folder", "dangling", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_start(dir / name, 3), std::nullopt);
  }
  // Rules out only the file's text, so nullopt and an empty string both pass; what matters is that
  // the call returns.
  EXPECT_NE(read_start(dir / "fifo", 3), std::optional<std::string>("abc"));
}

// A tree with a linked folder and a linked file that lead outside it.
struct LinkedTree {
  TempFolder dir;
  // Built from dir, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  fs::path top = dir / "top";
  LinkedTree() {
    fs::create_directories(top / "a" / "b");
    fs::create_directories(dir / "outside");
    write_text(dir / "outside" / "secret", "s");
    write_text(top / "z", "z");
    write_text(top / "a" / "f", "f");
    write_text(top / "a" / "b" / "g", "g");
    fs::create_symlink(dir / "outside", top / "a" / "to-folder");
    fs::create_symlink(dir / "outside" / "secret", top / "to-file");
  }
};

TEST(NonFoldersBelow, GoesTopDownAndNeverEntersALink) {
  LinkedTree tree;
  const std::string t = tree.top;
  // A folder's own entries come by name before those of its subfolders: to-file and z of the top,
  // then f and to-folder of a, then g of a/b. The file secret behind to-folder must not appear.
  EXPECT_EQ(non_folders_below(t),
            (std::vector<std::string>{t + "/to-file", t + "/z", t + "/a/f", t + "/a/to-folder", t + "/a/b/g"}));
  // A top that is a file, a link, even one to a folder, or missing gives an empty list and no
  // error.
  EXPECT_TRUE(non_folders_below(t + "/z").empty());
  EXPECT_TRUE(non_folders_below(t + "/to-file").empty());
  EXPECT_TRUE(non_folders_below(t + "/a/to-folder").empty());
  EXPECT_TRUE(non_folders_below(t + "/missing").empty());
}

TEST(WalkTree, VisitsEachEntryOnceAndLinksAsLinks) {
  LinkedTree tree;
  std::vector<std::string> seen;
  walk_tree(tree.top, [&](const TreeEntry& e) {
    // The top is visited too, with an empty relative path, so no slash may be added for it.
    EXPECT_EQ(e.path, e.relative.empty() ? tree.top.native() : tree.top.native() + "/" + e.relative);
    seen.push_back(e.relative + ":" + std::to_string(static_cast<int>(e.kind)));
  });
  const auto kind = [](EntryKind k) { return ":" + std::to_string(static_cast<int>(k)); };
  // Depth first and by name, with a folder ahead of its contents: a/b and a/b/g come before a/f,
  // unlike the order of non_folders_below.
  EXPECT_EQ(seen, (std::vector<std::string>{kind(EntryKind::folder), "a" + kind(EntryKind::folder),
                                            "a/b" + kind(EntryKind::folder), "a/b/g" + kind(EntryKind::regular),
                                            "a/f" + kind(EntryKind::regular), "a/to-folder" + kind(EntryKind::link),
                                            "to-file" + kind(EntryKind::link), "z" + kind(EntryKind::regular)}));
  EXPECT_THROW(walk_tree(tree.dir / "missing", [](const TreeEntry&) {}), OsError);
}

// unlink answers EACCES for the first try at every path, as a read-only entry on Windows or
// in a folder without write permission here.
std::set<std::string> g_refused;
int unlink_refusing_once(const char* path) {
  // The second member is true only when the path was not in the set yet, so the first try is
  // refused and the repeat reaches the real unlink.
  if (g_refused.insert(path).second) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}

TEST(RemoveBottomUp, HandsEachFailingStepToTheHandler) {
  LinkedTree tree;
  g_refused.clear();
  sys::Override refuse(sys::unlink, unlink_refusing_once);
  std::vector<std::string> failed;
  remove_bottom_up(tree.top, [&](const std::string& path, const std::function<void()>& repeat, const OsError& error) {
    EXPECT_EQ(error.errnum(), EACCES);
    failed.push_back(path);
    // Runs the refused step again; it passes this time, and the removal goes on with the next
    // entry.
    repeat();
  });
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top)));
  const std::string t = tree.top;
  // No folder is listed: one removed through sys::unlink would have been refused once as well. The
  // file g comes first because a/b is emptied before a/f is reached.
  EXPECT_EQ(failed, (std::vector<std::string>{t + "/a/b/g", t + "/a/f", t + "/a/to-folder", t + "/to-file", t + "/z"}));
  // Both links went as entries: what they led to is still there.
  EXPECT_TRUE(fs::exists(tree.dir / "outside" / "secret"));
}

TEST(RemoveBottomUp, StopsWhenTheHandlerThrowsAndKeepsTheRest) {
  LinkedTree tree;
  g_refused.clear();
  sys::Override refuse(sys::unlink, unlink_refusing_once);
  // The first refusal is at a/b/g, and the handler's exception ends the removal there. So g itself
  // is still in place, and z, the last in order, was never tried.
  EXPECT_THROW(remove_bottom_up(tree.top, [](const std::string&, const std::function<void()>&,
                                             const OsError& error) { throw error; }),
               OsError);
  EXPECT_TRUE(fs::exists(tree.top / "a" / "b" / "g"));
  EXPECT_TRUE(fs::exists(tree.top / "z"));
}

TEST(RemoveBottomUp, TakesALinkAtTheTopAsAnEntryAndNothingAsDone) {
  LinkedTree tree;
  // Being called at all is the failure: neither a link given as the top nor a missing path may
  // reach the handler.
  const auto never = [](const std::string& path, const std::function<void()>&, const OsError&) {
    ADD_FAILURE() << path;
  };
  remove_bottom_up(tree.top / "a" / "to-folder", never);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.top / "a" / "to-folder")));
  EXPECT_TRUE(fs::exists(tree.dir / "outside" / "secret"));
  remove_bottom_up(tree.dir / "missing", never);
}

}  // namespace
}  // namespace platform
