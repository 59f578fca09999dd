/*
 * Tests the path and file layer against real entries in temp folders: bounded reads, kinds and
 * facts, path arithmetic, folder and tree listings, removal, renames, times and ownership.
 * Single-item calls are checked against known setups or raw system calls, and the bulk calls are
 * then compared item by item with their single-item forms. Folder listings hand their error back
 * inside the result, while most other calls throw an OsError whose call, path and errno are
 * checked. A few tests replace entries of sys to force failures, and cases that rely on denied
 * rights are left out for root.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace platform {
namespace {

using platform_test::is_root;
using platform_test::TempFolder;
using platform_test::write_text;

TEST(ReadFile, WholeFileOrMissing) {
  TempFolder dir;
  const std::string text(200'000, 'q');
  write_text(dir / "f", text);
  EXPECT_EQ(read_file(dir / "f"), text);
  EXPECT_EQ(read_if_present(dir / "f"), text);
  write_text(dir / "empty", "");
  // An empty file gives an empty string, which callers must be able to tell from none.
  EXPECT_EQ(read_if_present(dir / "empty"), "");

  EXPECT_EQ(read_if_present(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_if_present(dir / "f" / "below"), std::nullopt);  // a file on the way: ENOTDIR
  try {
    (void)read_file(dir / "missing");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), ENOENT);
    EXPECT_EQ(e.path(), dir / "missing");
  }
  // Not "missing": a folder cannot be read, and that is an error even for read_if_present.
  EXPECT_THROW((void)read_if_present(dir.path()), OsError);
}

// Settings and data files others may have replaced: a FIFO without a writer hung open(2), and
// a link to /dev/zero was read until memory ran out.
TEST(ReadRegular, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  TempFolder dir;
  write_text(dir / "file", "12345");
  write_text(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
  std::filesystem::create_symlink("/dev/zero", dir / "to-zero");
  std::filesystem::create_symlink(dir / "file", dir / "to-file");

  // Where `bytes` is none, `call` and `errnum` describe the expected refusal; where it is set they
  // are not looked at.
  struct Case {
    const char* name;
    std::size_t max_bytes;
    std::optional<std::string> bytes;  // none: refused
    std::string call;
    int errnum;
  };
  // The bound is inclusive: 5 bytes pass within 5 and fail within 4, and an empty file passes
  // within 0. Too large is reported as a failed read with EFBIG, whereas an entry of the wrong
  // type is refused at the open, before any byte is read.
  const Case cases[] = {
      {"file", 5, "12345", "", 0},
      {"to-file", 100, "12345", "", 0},
      {"empty", 0, "", "", 0},
      {"file", 4, std::nullopt, "read", EFBIG},
      {"fifo", 100, std::nullopt, "open", EINVAL},
      {"to-fifo", 100, std::nullopt, "open", EINVAL},
      {"to-zero", 100, std::nullopt, "open", EINVAL},
      {"folder", 100, std::nullopt, "open", EISDIR},
      {"missing", 100, std::nullopt, "open", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.max_bytes));
    // Both outcomes are checked: bytes returned where a refusal was due fail the comparison, and a
    // throw where bytes were due fails in the handler.
    try {
      EXPECT_EQ(read_regular(dir / c.name, c.max_bytes), c.bytes);
      EXPECT_TRUE(c.bytes.has_value());
    } catch (const OsError& e) {
      EXPECT_FALSE(c.bytes.has_value()) << e.what();
      EXPECT_EQ(e.call(), c.call);
      EXPECT_EQ(e.errnum(), c.errnum);
      EXPECT_EQ(e.path(), dir / c.name);
    }
  }
  // Only nothing at the path is an answer; a FIFO stays an error.
  EXPECT_EQ(read_regular_if_present(dir / "missing"), std::nullopt);
  // A regular file in the middle of the path gives ENOTDIR, which counts as nothing there, just
  // like ENOENT.
  EXPECT_EQ(read_regular_if_present(dir / "file" / "below"), std::nullopt);
  EXPECT_EQ(read_regular_if_present(dir / "file"), "12345");
  EXPECT_THROW((void)read_regular_if_present(dir / "fifo"), OsError);
  EXPECT_THROW((void)open_regular(dir / "to-zero"), OsError);
}

// The bound is a ceiling, not a buffer: every settings read took a zero-filled buffer of it
// (64 MiB), which slowed each hook call by hundreds of milliseconds when many ran at once.
TEST(ReadRegular, TakesTheFileNotTheBound) {
  TempFolder dir;
  write_text(dir / "file", "12345");
  // 2 to the power of 46 is 64 TiB, a size no zero-filled buffer could be expected to reach, so
  // this passes only if memory follows the file.
  EXPECT_EQ(read_regular(dir / "file", std::size_t{1} << 46), "12345");
  // A file that grew past its size at fstat is read on to the bound.
  const std::string text(300'000, 'g');
  write_text(dir / "long", text);
  const UniqueFd fd = open_regular(dir / "long");
  // The last argument plays the size seen earlier: told 10, the call must still return all 300,000
  // bytes.
  EXPECT_EQ(read_up_to(fd.get(), 1'000'000, dir / "long", 10), text);
  const UniqueFd again = open_regular(dir / "long");
  // A second descriptor is needed because the first now stands at the end. Here the bound does
  // cut: 200,001 of the 300,000 bytes come back and nothing is thrown, unlike read_regular, which
  // refuses a file over its bound.
  EXPECT_EQ(read_up_to(again.get(), 200'001, dir / "long", 1), text.substr(0, 200'001));
}

TEST(FileKind, WithAndWithoutFollowingLinks) {
  TempFolder dir;
  write_text(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "folder", dir / "to-folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");

  struct Case {
    const char* name;
    FileKind followed, unfollowed;
  };
  // Unfollowed, a link is `other` whatever it points to. Followed, it takes the kind of its
  // target, so the dangling one turns from `other` into `missing`.
  const Case cases[] = {
      {"file", FileKind::regular, FileKind::regular},       {"folder", FileKind::folder, FileKind::folder},
      {"fifo", FileKind::other, FileKind::other},           {"to-folder", FileKind::folder, FileKind::other},
      {"dangling", FileKind::missing, FileKind::other},     {"missing", FileKind::missing, FileKind::missing},
      {"file/below", FileKind::missing, FileKind::missing},  // ENOTDIR
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_kind(dir / c.name, Links::follow), c.followed);
    EXPECT_EQ(file_kind(dir / c.name, Links::no_follow), c.unfollowed);
  }
}

TEST(FileKind, UnsearchableFolderIsAnErrorNotMissing) {
  if (is_root()) GTEST_SKIP() << "root searches every folder";
  TempFolder dir;
  std::filesystem::create_directory(dir / "locked");
  write_text(dir / "locked" / "f", "x");
  ::chmod((dir / "locked").c_str(), 0);
  // Without the search bit on the folder nobody can say whether the file exists. Answering
  // `missing` could lead a caller to create or skip something that is there.
  EXPECT_THROW((void)file_kind(dir / "locked" / "f"), OsError);
}

TEST(IsFolder, FollowsLinksAndAnswersFalseWhereTheLookFails) {
  TempFolder dir;
  write_text(dir / "file", "x");
  std::filesystem::create_directories(dir / "folder" / "inner");
  std::filesystem::create_symlink(dir / "folder", dir / "to-folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string path;
    bool want;
  };
  // No case may throw, even for paths the system call itself rejects. A yes or no is all the
  // caller gets, so false covers "not a folder" and "could not look" alike.
  const Case cases[] = {
      {(dir / "folder").string(), true},
      {(dir / "to-folder").string(), true},
      {(dir / "to-folder/inner/").string(), true},
      {(dir / "file").string(), false},
      {(dir / "dangling").string(), false},
      {(dir / "missing").string(), false},
      {(dir / "file/below").string(), false},                      // ENOTDIR
      {(dir / "folder").string() + std::string("\0x", 2), false},  // cut at the NUL, the folder
      {std::string(5000, 'a'), false},                             // ENAMETOOLONG
      {"", false},
  };
  for (const auto& c : cases) {
    // Cut so that the 5,000-character case does not flood a failure message.
    SCOPED_TRACE(c.path.substr(0, 200));
    EXPECT_EQ(is_folder(c.path), c.want);
  }
  if (is_root()) return;  // root searches every folder
  // Read without execute lets the owner list names but not reach the entries, so the look at
  // `inner` fails although it is a folder.
  std::filesystem::permissions(dir / "folder", std::filesystem::perms::owner_read);
  EXPECT_FALSE(is_folder(dir / "folder" / "inner"));  // EACCES
  // Given back so that the temp folder's contents can be reached again when it is removed.
  std::filesystem::permissions(dir / "folder", std::filesystem::perms::owner_all);
}

TEST(CanExecute, NeedsAnExecuteBitThroughLinks) {
  TempFolder dir;
  write_text(dir / "run", "#!/bin/sh\n");
  write_text(dir / "plain", "x");
  ASSERT_EQ(::chmod((dir / "run").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "plain").c_str(), 0644), 0);  // no x bit: refused even for root
  std::filesystem::create_symlink(dir / "run", dir / "to-run");
  EXPECT_TRUE(can_execute(dir / "run"));
  // The rights that count are those of the link's target.
  EXPECT_TRUE(can_execute(dir / "to-run"));
  EXPECT_FALSE(can_execute(dir / "plain"));
  EXPECT_FALSE(can_execute(dir / "missing"));
}

TEST(SameFile, ByDeviceAndInode) {
  TempFolder dir;
  // Equal contents on purpose: only device and inode may decide, so these two files are different.
  write_text(dir / "a", "x");
  write_text(dir / "b", "x");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  std::filesystem::create_symlink(dir / "a", dir / "soft");
  EXPECT_EQ(same_file(dir / "a", dir / "hard"), SameFile::yes);
  EXPECT_EQ(same_file(dir / "a", dir / "soft"), SameFile::yes);
  EXPECT_EQ(same_file(dir / "a", dir / "b"), SameFile::no);
  // If either side cannot be looked at the answer is `unknown`, in both argument orders, so a
  // missing file is not mistaken for a different one.
  EXPECT_EQ(same_file(dir / "a", dir / "missing"), SameFile::unknown);
  EXPECT_EQ(same_file(dir / "missing", dir / "a"), SameFile::unknown);
}

TEST(RealPath, ResolvesLinksAndDots) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  const auto base = real_path(dir.path());  // TMPDIR itself may sit behind a link
  // Goes through the link, steps up out of sub with ".." and back in, so the result must name the
  // real folder and hold neither the link nor the dots.
  EXPECT_EQ(real_path(dir / "link" / "sub" / ".." / "sub"), base / "real" / "sub");
  try {
    (void)real_path(dir / "link" / "missing");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "realpath");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

TEST(NormalizePath, MatchesPosixpathNormpath) {
  // Expected column from python3: posixpath.normpath(in)
  struct Case {
    std::string_view in, want;
  };
  // Text alone decides; none of these paths has to exist. In "a/../.." the first ".." cancels "a"
  // and the second has nothing left to cancel, so it stays. At the root a surplus ".." is dropped
  // instead. Exactly two leading slashes are kept, as POSIX allows them a meaning of their own,
  // while three or more shrink to one.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "//"},
      {"///", "/"},
      {"////a", "/a"},
      {"//a/b", "//a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"a/..", "."},
      {"./", "."},
      {".//.", "."},
      {"a/b/../../../c", "../c"},
      {"/a/./b/./../c/", "/a/c"},
      {"x/../y/../..", ".."},
      {"//..", "//"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_path(std::string(c.in)).native(), c.want);
  }
}

TEST(AbsolutePath, JoinsCurrentFolderWhenRelative) {
  const std::string cwd = current_folder().native();
  // Joined and then normalized: the current folder plus "a/../b" ends in "/b". An empty path
  // stands for the current folder itself, with no trailing slash.
  EXPECT_EQ(absolute_path("a/../b").native(), cwd + "/b");
  EXPECT_EQ(absolute_path("").native(), cwd);
  EXPECT_EQ(absolute_path("/x/./y/..").native(), "/x");
}

TEST(MakeFolders, CreatesParentsWithTheMode) {
  TempFolder dir;
  const auto deep = dir / "a" / "b" / "c";
  make_folders(deep, Access::owner_only);
  // The mode must hold for the parents made on the way, not just for the last folder.
  for (const auto& p : {dir / "a", dir / "a" / "b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_NO_THROW(make_folders(deep));          // already there
  EXPECT_NO_THROW(make_folders(dir / "x/y/"));  // trailing slash
  std::filesystem::create_symlink(deep, dir / "link");
  EXPECT_NO_THROW(make_folders(dir / "link"));  // a link to a folder will do

  write_text(dir / "file", "x");
  // Two different refusals: a file at the target itself gives EEXIST, as it is no folder that will
  // do, while a file higher up gives ENOTDIR from mkdir.
  try {
    make_folders(dir / "file");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), EEXIST);
  }
  try {
    make_folders(dir / "file" / "below");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "mkdir");
    EXPECT_EQ(e.errnum(), ENOTDIR);
  }
}

TEST(ListFolder, KindsSortedAndLinksNotFollowed) {
  TempFolder dir;
  write_text(dir / "b-file", "x");
  std::filesystem::create_directory(dir / "a-folder");
  std::filesystem::create_symlink(dir / "a-folder", dir / "c-link");
  std::filesystem::create_symlink(dir / "gone", dir / "d-dangling");

  const DirListing plain = list_folder(dir.path());
  EXPECT_FALSE(plain.error.has_value());
  ASSERT_EQ(plain.entries.size(), 4u);
  // Both rows run in the order of `names` below, which is the sorted order the listing must have
  // whatever order the folder stores its entries in.
  const FileKind unfollowed[] = {FileKind::folder, FileKind::regular, FileKind::other, FileKind::other};
  const FileKind followed[] = {FileKind::folder, FileKind::regular, FileKind::folder, FileKind::missing};
  const DirListing through = list_folder(dir.path(), Links::follow);
  ASSERT_EQ(through.entries.size(), 4u);
  const char* names[] = {"a-folder", "b-file", "c-link", "d-dangling"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(plain.entries[i].name, names[i]);
    EXPECT_EQ(plain.entries[i].kind, unfollowed[i]);
    EXPECT_EQ(through.entries[i].kind, followed[i]);
  }
}

// list_folder does not throw here, so a caller walking many folders can note one failure and go
// on. The error still carries the path, and no entries come with it.
TEST(ListFolder, FailureIsReturnedForTheCallerToCollect) {
  TempFolder dir;
  write_text(dir / "file", "x");
  const DirListing of_file = list_folder(dir / "file");
  ASSERT_TRUE(of_file.error.has_value());
  EXPECT_EQ(of_file.error->errnum(), ENOTDIR);
  EXPECT_EQ(of_file.error->path(), dir / "file");
  EXPECT_TRUE(of_file.entries.empty());
  const DirListing of_missing = list_folder(dir / "missing");
  ASSERT_TRUE(of_missing.error.has_value());
  EXPECT_EQ(of_missing.error->errnum(), ENOENT);
}

TEST(ListFolder, UnreadableFolderIsReturnedAsError) {
  if (is_root()) GTEST_SKIP() << "root reads every folder";
  TempFolder dir;
  std::filesystem::create_directory(dir / "closed");
  ::chmod((dir / "closed").c_str(), 0);
  const DirListing closed = list_folder(dir / "closed");
  ASSERT_TRUE(closed.error.has_value());
  EXPECT_EQ(closed.error->errnum(), EACCES);
  EXPECT_EQ(closed.error->path(), dir / "closed");
}

// A folder whose entries take many reads of the descriptor is listed whole, each name once.
TEST(ListFolder, FolderOfManyReadsIsListedWhole) {
  TempFolder dir;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    // Names of about 60 bytes: 3,000 entries fill several reads' worth of entries.
    const std::string name = "rollout-2025-01-01T00-00-00-" + std::to_string(100000 + i) + "-abcdef0123456789.jsonl";
    write_text(dir / name, "");
    want.push_back(name);
  }
  // One folder among the files, whose kind must differ and which gets no facts even though its
  // name is picked.
  std::filesystem::create_directory(dir / "zz-folder");
  want.push_back("zz-folder");
  std::sort(want.begin(), want.end());

  // The third argument picks the names whose facts are wanted; here it accepts each one, so every
  // file must come with `info`.
  const DirListing listing = list_folder(dir.path(), Links::no_follow, [](std::string_view) { return true; });
  EXPECT_FALSE(listing.error.has_value());
  std::vector<std::string> names;
  for (const DirEntry& entry : listing.entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.kind, entry.name == "zz-folder" ? FileKind::folder : FileKind::regular) << entry.name;
    EXPECT_EQ(entry.info.has_value(), entry.name != "zz-folder") << entry.name;
  }
  // Comparing the whole vectors catches a name that is lost, repeated or out of order where two
  // reads meet.
  EXPECT_EQ(names, want);
}

// A read of the entries that is interrupted is made again; one that fails ends the listing
// with the error, named as the step that reads a folder's entries.
int g_reads_seen = 0;
int g_failing_read = 0;  // the read (1 = the first) that fails
int g_read_errno = 0;
// Holds the real call while sys::getdents is replaced; going through sys from inside the
// replacement would call itself without end.
ssize_t (*g_real_getdents)(int, void*, size_t) = nullptr;
// Stands in for sys::getdents and fails on one chosen read. The count includes the failed read and
// is compared for equality, so a retry gets the next number and goes through.
ssize_t failing_getdents(int fd, void* buffer, size_t size) {
  if (++g_reads_seen == g_failing_read) {
    errno = g_read_errno;
    return -1;
  }
  // One entry per read at most (a record of a short name takes 24 to 32 bytes), so a
  // failure can fall between entries.
  return g_real_getdents(fd, buffer, std::min<size_t>(size, 32));
}

TEST(ListFolder, ReadOfEntriesInterruptedOrFailing) {
  TempFolder dir;
  for (const char* name : {"a", "b", "c"}) write_text(dir / name, "x");
  struct Case {
    int failing_read, errnum;
    size_t want_entries;
    bool has_error;
  };
  // Reads give ".", "..", "a", "b", "c" in the folder's own order, then the end.
  const Case cases[] = {{1, EINTR, 3, false}, {4, EINTR, 3, false}, {1, EIO, 0, true}, {6, EIO, 3, true}};
  // Has to be saved before the Override on the next line puts the replacement in its place.
  g_real_getdents = sys::getdents;
  sys::Override reads(sys::getdents, failing_getdents);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failing_read) + " " + std::to_string(c.errnum));
    // The count starts again for each case; otherwise the chosen read would already lie behind it.
    g_reads_seen = 0;
    g_failing_read = c.failing_read;
    g_read_errno = c.errnum;
    // With EIO on read 6, the five reads before it gave ".", ".." and the three files, so all
    // three are kept beside the error. With EIO on read 1 there is nothing to keep. With EINTR on
    // read 4 the listing goes on and ends complete, with no error.
    const DirListing listing = list_folder(dir.path());
    EXPECT_EQ(listing.entries.size(), c.want_entries);
    ASSERT_EQ(listing.error.has_value(), c.has_error);
    if (!c.has_error) continue;
    EXPECT_EQ(listing.error->call(), "readdir");
    EXPECT_EQ(listing.error->errnum(), EIO);
    EXPECT_EQ(listing.error->path(), dir.path());
  }
}

// Enough folders and paths that several threads share the work; each answer must still be
// the one a single look at that path gives, in the place of its path.
TEST(ListFolders, EachFolderAsListFolderListsIt) {
  TempFolder dir;
  std::vector<std::string> folders;
  for (int i = 0; i < 40; ++i) {
    const std::filesystem::path folder = dir / ("f" + std::to_string(i));
    std::filesystem::create_directory(folder);
    // Contents vary with the index: f8 has one file, f10 has three and a `sub`. A listing put in
    // another folder's place would therefore usually differ.
    for (int j = 0; j < i % 7; ++j) write_text(folder / ("j" + std::to_string(j)), "x");
    if (i % 5 == 0) std::filesystem::create_directory(folder / "sub");
    folders.push_back(folder.string());
  }
  write_text(dir / "file", "x");
  // Two paths that fail, put among good ones at places 3 and 17. Their errors must stay in their
  // own places and leave the neighbours' listings alone.
  folders.insert(folders.begin() + 3, (dir / "missing").string());
  folders.insert(folders.begin() + 17, (dir / "file").string());

  const std::vector<DirListing> listings = list_folders(folders);
  ASSERT_EQ(listings.size(), folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    // The single call is the reference, made afterwards on the same unchanged folder.
    const DirListing want = list_folder(folders[i]);
    ASSERT_EQ(listings[i].error.has_value(), want.error.has_value());
    if (want.error) {
      EXPECT_EQ(listings[i].error->errnum(), want.error->errnum());
    }
    ASSERT_EQ(listings[i].entries.size(), want.entries.size());
    for (size_t j = 0; j < want.entries.size(); ++j) {
      EXPECT_EQ(listings[i].entries[j].name, want.entries[j].name);
      EXPECT_EQ(listings[i].entries[j].kind, want.entries[j].kind);
    }
  }
}

// Each picked entry that is not a folder gets the facts file_info gives its path, links
// followed; a dangling link and every entry not picked get none.
TEST(ListFolders, ExamineGivesEachPickedEntryItsFacts) {
  TempFolder dir;
  std::vector<std::string> folders;
  for (int i = 0; i < 40; ++i) {
    const std::filesystem::path folder = dir / ("f" + std::to_string(i));
    std::filesystem::create_directory(folder);
    // The size equals the folder's index, so facts taken from another folder show at once: f7 must
    // report 7 bytes.
    write_text(folder / "a.pick", std::string(static_cast<size_t>(i), 'x'));
    write_text(folder / "b.skip", "x");
    std::filesystem::create_symlink(folder / "a.pick", folder / "c.pick");
    std::filesystem::create_symlink(folder / "gone", folder / "d.pick");
    std::filesystem::create_directory(folder / "e.pick");
    folders.push_back(folder.string());
  }
  const auto is_picked = [](std::string_view name) { return name.ends_with(".pick"); };

  // no_follow governs the kind of each entry, not its facts: c.pick is listed as a link, yet its
  // `info` describes the regular file behind it.
  const std::vector<DirListing> listings = list_folders(folders, Links::no_follow, is_picked);
  ASSERT_EQ(listings.size(), folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    ASSERT_FALSE(listings[i].error.has_value());
    ASSERT_EQ(listings[i].entries.size(), 5u);
    for (const DirEntry& entry : listings[i].entries) {
      SCOPED_TRACE(entry.name);
      // The other three have none for different reasons: b.skip is not picked, d.pick leads
      // nowhere and e.pick is a folder.
      const bool has_facts = entry.name == "a.pick" || entry.name == "c.pick";
      ASSERT_EQ(entry.info.has_value(), has_facts);
      if (!has_facts) continue;
      const FileInfo want = file_info(std::filesystem::path(folders[i]) / entry.name);
      EXPECT_EQ(entry.info->kind, FileKind::regular);
      EXPECT_EQ(entry.info->size_bytes, want.size_bytes);
      EXPECT_EQ(entry.info->mtime_ns, want.mtime_ns);
      EXPECT_EQ(entry.info->inode, want.inode);
    }
  }
}

// Trees wide and deep enough that several threads list them: every folder below the roots
// once, after the folder it lies in, each listed as list_folder lists it, with the path of
// each picked entry in its order; a linked folder is not entered, one that cannot be listed
// has no subfolders.
TEST(ListTrees, EveryFolderOnceAfterItsParentAsListFolderListsIt) {
  TempFolder dir;
  for (int i = 0; i < 24; ++i) {
    const std::filesystem::path project = dir / "one" / ("p" + std::to_string(i));
    // The number of d* folders goes 0, 1, 2, 3 and round again. Over 24 projects that is 6 times
    // 6, so 36, each with one `deeper` inside.
    for (int j = 0; j < i % 4; ++j) {
      std::filesystem::create_directories(project / ("d" + std::to_string(j)) / "deeper");
      write_text(project / ("d" + std::to_string(j)) / "deeper" / "x.pick", std::to_string(j));
    }
    // Every fourth project got no d* folder above and would not exist yet.
    std::filesystem::create_directories(project);
    write_text(project / "a.pick", std::string(static_cast<size_t>(i), 'x'));
  }
  std::filesystem::create_directories(dir / "two" / "only");
  // Points back at the whole first tree: if links were entered, its folders would turn up a second
  // time under another path.
  std::filesystem::create_symlink(dir / "one", dir / "two" / "link");
  write_text(dir / "file", "x");
  const std::vector<std::string> roots = {(dir / "one").string(), (dir / "file").string(), (dir / "two").string()};
  const auto is_picked = [](std::string_view name) { return name.ends_with(".pick"); };

  const std::vector<TreeFolder> folders = list_trees(roots, is_picked);
  ASSERT_GE(folders.size(), roots.size());
  std::vector<std::string> seen;
  // Index of the folder that names each one as its subfolder, or -1 while none has. It is filled
  // as the loop below moves forward.
  std::vector<int> parents(folders.size(), -1);
  for (size_t at = 0; at < folders.size(); ++at) {
    SCOPED_TRACE(folders[at].path);
    // The roots take the first places in the order given, even the one that is a file. Any later
    // folder must already have a parent noted, because a parent comes before its subfolders.
    if (at < roots.size()) {
      EXPECT_EQ(folders[at].path, roots[at]);
    } else {
      EXPECT_GE(parents[at], 0) << "listed as no folder's subfolder";
    }
    seen.push_back(folders[at].path);
    const DirListing want = list_folder(folders[at].path, Links::no_follow, is_picked);
    ASSERT_EQ(folders[at].listing.error.has_value(), want.error.has_value());
    ASSERT_EQ(folders[at].listing.entries.size(), want.entries.size());
    std::vector<std::string> want_below;
    std::vector<std::string> want_picked;
    for (size_t j = 0; j < want.entries.size(); ++j) {
      const DirEntry& got = folders[at].listing.entries[j];
      EXPECT_EQ(got.name, want.entries[j].name);
      EXPECT_EQ(got.kind, want.entries[j].kind);
      ASSERT_EQ(got.info.has_value(), want.entries[j].info.has_value());
      // Facts mark the picked files here, so collecting them in entry order gives the list
      // picked_paths must equal.
      if (got.info) {
        EXPECT_EQ(got.info->size_bytes, want.entries[j].info->size_bytes);
        want_picked.push_back(folders[at].path + "/" + got.name);
      }
      // The link in `two` has kind `other` and so is not expected among the subfolders.
      if (got.kind == FileKind::folder) want_below.push_back(folders[at].path + "/" + got.name);
    }
    EXPECT_EQ(folders[at].picked_paths, want_picked);
    std::vector<std::string> below;
    for (const size_t sub : folders[at].subfolders) {
      ASSERT_LT(sub, folders.size());
      // A subfolder's index lies above its parent's, which puts parents first and rules out a
      // cycle.
      ASSERT_GT(sub, at);
      EXPECT_EQ(parents[sub], -1) << "a subfolder of two folders";
      parents[sub] = static_cast<int>(at);
      below.push_back(folders[sub].path);
    }
    EXPECT_EQ(below, want_below);
  }
  // 3 roots, 24 projects, 36 folders d* and as many deeper ones, and "only".
  EXPECT_EQ(folders.size(), 3u + 24 + 36 + 36 + 1);
  std::sort(seen.begin(), seen.end());
  // Once sorted, equal paths stand side by side, so finding no such pair means no folder was
  // listed twice.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_TRUE(folders[1].listing.error.has_value());  // the root that is a file
}

TEST(FileInfos, EachPathAsFileInfoSeesItThroughLinksOrNone) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "folder");
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const std::filesystem::path path = dir / ("p" + std::to_string(i));
    // Five sorts of path take turns, 200 of each: a file of i bytes, a folder, a link to p0 (an
    // empty file), a dangling link, and nothing at all. The last two must come back as none.
    switch (i % 5) {
      case 0: write_text(path, std::string(static_cast<size_t>(i), 'x')); break;
      case 1: std::filesystem::create_directory(path); break;
      case 2: std::filesystem::create_symlink(dir / "p0", path); break;
      case 3: std::filesystem::create_symlink(dir / "gone", path); break;
      default: break;  // nothing there
    }
    paths.push_back(path.string());
  }

  const std::vector<std::optional<FileInfo>> infos = file_infos(paths);
  ASSERT_EQ(infos.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::optional<FileInfo> want;
    // file_info throws where the bulk call gives none, so a throw leaves `want` empty and the two
    // can be compared directly.
    try {
      want = file_info(paths[i]);
    } catch (const OsError&) {
    }
    ASSERT_EQ(infos[i].has_value(), want.has_value());
    if (!want) continue;
    EXPECT_EQ(infos[i]->kind, want->kind);
    EXPECT_EQ(infos[i]->size_bytes, want->size_bytes);
    EXPECT_EQ(infos[i]->mtime_ns, want->mtime_ns);
    EXPECT_EQ(infos[i]->inode, want->inode);
  }
  EXPECT_TRUE(file_infos({}).empty());
}

TEST(RemoveFile, RemovesOrReportsMissing) {
  TempFolder dir;
  write_text(dir / "f", "x");
  remove_file(dir / "f");
  EXPECT_EQ(file_kind(dir / "f"), FileKind::missing);
  try {
    // A second removal is not quietly accepted; a caller that does not mind a missing file has to
    // handle ENOENT itself.
    remove_file(dir / "f");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "unlink");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

TEST(RenameFile, ReplacesInOneStepOrNamesBothPaths) {
  TempFolder dir;
  write_text(dir / "new", "new");
  write_text(dir / "old", "old");
  // Opened before the rename, so this descriptor is bound to the old file and not to the name.
  const int reader = ::open((dir / "old").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  rename_file(dir / "new", dir / "old");
  EXPECT_EQ(read_file(dir / "old"), "new");
  EXPECT_EQ(file_kind(dir / "new"), FileKind::missing);
  char got[3] = {};
  EXPECT_EQ(::read(reader, got, 3), 3);  // an open reader keeps the file it had
  EXPECT_EQ(std::string(got, 3), "old");
  ::close(reader);
  try {
    // The source went away with the first rename. The error must carry both paths, since ENOENT
    // alone does not tell which side was meant.
    rename_file(dir / "new", dir / "old");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "rename");
    EXPECT_EQ(e.path(), dir / "new");
    EXPECT_EQ(e.path2(), dir / "old");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

TEST(ExchangePaths, SwapsTwoFoldersOrNamesBothPaths) {
  TempFolder dir;
  make_folders(dir / "a");
  make_folders(dir / "b");
  write_text(dir / "a" / "which", "a");
  write_text(dir / "b" / "which", "b");
  // Each folder holds a file with its own letter, so a real swap shows as crossed contents.
  ASSERT_TRUE(exchange_paths(dir / "a", dir / "b"));
  EXPECT_EQ(read_file(dir / "a" / "which"), "b");
  EXPECT_EQ(read_file(dir / "b" / "which"), "a");
  // An exchange needs both paths to exist; it must not fall back to a plain rename, which would
  // have moved `a` to the free name.
  try {
    (void)exchange_paths(dir / "a", dir / "gone");
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "rename");
    EXPECT_EQ(e.path(), dir / "a");
    EXPECT_EQ(e.path2(), dir / "gone");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
  EXPECT_EQ(read_file(dir / "a" / "which"), "b");  // a failed exchange moves nothing
}

TEST(FileInfo, SizeAndNanosecondMtimeByPathAndDescriptor) {
  TempFolder dir;
  write_text(dir / "f", "12345");
  const std::int64_t mtime_ns = 1'700'000'000'123'456'789;
  // UTIME_OMIT leaves the access time as it is. The other value splits into 1,700,000,000 seconds
  // and 123,456,789 nanoseconds, and a result rounded to seconds or microseconds would not match.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  std::filesystem::create_symlink(dir / "f", dir / "link");

  const FileInfo by_path = file_info(dir / "link");
  EXPECT_EQ(by_path.kind, FileKind::regular);
  EXPECT_EQ(by_path.size_bytes, 5u);
  EXPECT_EQ(by_path.mtime_ns, mtime_ns);

  const UniqueFd fd = open_read(dir / "f");
  const FileInfo by_fd = file_info(fd.get());
  EXPECT_EQ(by_fd.size_bytes, 5u);
  EXPECT_EQ(by_fd.mtime_ns, mtime_ns);
  // Device and inode together identify a file, so the look through the link and the look through
  // the descriptor must agree on both.
  EXPECT_EQ(by_fd.inode, by_path.inode);
  EXPECT_EQ(by_fd.device, by_path.device);

  EXPECT_EQ(file_info(dir / "link", Links::no_follow).kind, FileKind::other);
  EXPECT_THROW((void)file_info(dir / "missing"), OsError);
}

// Starting the writing of a file's pages leaves its bytes, its descriptor and a lock held on
// it as they were, on a descriptor opened for reading too; one that is no file's is ignored.
TEST(StartWriteback, LeavesTheFileAndItsLockAsTheyWere) {
  TempFolder dir;
  const std::string path = (dir / "f").string();
  const std::string bytes(size_t{3} << 20, 'x');
  write_text(path, bytes);
  const UniqueFd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(writer.get(), 0);
  // Changes two bytes in the middle just before the calls, so there are fresh pages to write and a
  // known result to compare.
  ASSERT_EQ(::pwrite(writer.get(), "yz", 2, 1000), 2);
  // The empty initializer matters: the F_OFD commands require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(writer.get(), F_OFD_SETLK, &lock), 0);
  const UniqueFd reader = open_read(path);
  for (const int fd : {writer.get(), reader.get(), -1}) {
    SCOPED_TRACE(fd);
    start_writeback(fd);
  }
  std::string want = bytes;
  want.replace(1000, 2, "yz");
  EXPECT_EQ(read_file(path), want);
  // Another open file description still meets the lock.
  const UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  // F_OFD_GETLK overwrites the struct it is given, hence the copy. It would set l_type to F_UNLCK
  // if the lock could be had, so F_WRLCK means the writer still holds it. Asking through `writer`
  // itself would meet no conflict.
  struct flock probe = lock;
  ASSERT_EQ(::fcntl(other.get(), F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK);
  // Still open, and with its close-on-exec flag unchanged.
  EXPECT_EQ(::fcntl(writer.get(), F_GETFD), FD_CLOEXEC);
}

TEST(Touch, SetsBothTimesToNowOrNamesTheCall) {
  TempFolder dir;
  write_text(dir / "f", "");
  // Both times are first set far into the past, so a time the call failed to change stays below
  // the limit.
  const struct timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), old_times, 0), 0);
  const std::int64_t before_ns = wall_ns() - 1'000'000'000;  // slack for coarse file clocks

  // Open for reading only: an owner may set a file's times to now without a writable descriptor.
  const UniqueFd fd = open_read(dir / "f");
  touch(fd.get(), dir / "f");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, before_ns);
  EXPECT_GE(st.st_atim.tv_sec * 1'000'000'000LL + st.st_atim.tv_nsec, before_ns);

  try {
    touch(-1, dir / "f");
    FAIL() << "touch of a closed descriptor gave no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), EBADF);
    EXPECT_NE(std::string(e.what()).find("futimens"), std::string::npos);
  }
}

TEST(Touch, TouchFileMakesAMissingFileAndKeepsContents) {
  TempFolder dir;
  touch_file(dir / "new", Access::owner_only);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  // The wide mask also catches stray setuid, setgid or sticky bits, not just rights for others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  write_text(dir / "old", "kept");
  const struct timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old").c_str(), old_times, 0), 0);
  const std::int64_t before_ns = wall_ns() - 1'000'000'000;  // slack for coarse file clocks
  touch_file(dir / "old");
  EXPECT_EQ(platform_test::read_text(dir / "old"), "kept");
  EXPECT_GE(file_info(dir / "old").mtime_ns, before_ns);

  try {
    // touch_file makes the file but not the folders above it.
    touch_file(dir / "missing" / "f");
    FAIL() << "touch_file in a missing folder gave no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

}  // namespace
}  // namespace platform

TEST(ResolvePath, FollowsWhatExistsAndKeepsTheRest) {
  platform_test::TempFolder dir;
  // Resolved first, because the temp folder may itself lie behind a link and the expected paths
  // are built on it.
  const std::string root = platform::real_path(dir.path()).string();
  std::filesystem::create_directories(root + "/real/sub");
  std::filesystem::create_directory_symlink(root + "/real", root + "/link");
  // A relative target counts from the folder holding the link, so "sub" here means real/sub.
  std::filesystem::create_directory_symlink("sub", root + "/real/rel");
  std::filesystem::create_symlink(root + "/loop-b", root + "/loop-a");
  std::filesystem::create_symlink(root + "/loop-a", root + "/loop-b");
  struct Case {
    std::string in, want;
  };
  // In the second case `link` leads to real and `rel` to its sub; `x` does not exist, the ".."
  // takes it away again, and `y` is kept as the missing rest. A loop cannot be followed, so it is
  // treated like a missing part: the path stays as it is from there on, with doubled slashes
  // reduced. Nothing here throws.
  const Case cases[] = {
      {root + "/link/sub", root + "/real/sub"},
      {root + "/link/rel/x/../y", root + "/real/sub/y"},
      {root + "/link/missing/../sub", root + "/real/sub"},
      {root + "/nothing/here", root + "/nothing/here"},
      {root + "/loop-a/x", root + "/loop-a/x"},
      {root + "/loop-a//x", root + "/loop-a/x"},  // the rest stays below the loop, slashes or not
      {root + "//link/./sub/", root + "/real/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::resolve_path(c.in).string(), c.want);
  }
}

namespace platform {
namespace {

// What a restore needs: a file or a folder given back its recorded times to the nanosecond,
// also one whose rights forbid reading it, and a link changed as itself.
TEST(SetTimes, GivesTheEntryItselfItsTimesInNanoseconds) {
  TempFolder dir;
  write_text(dir / "f", "x");
  // With no rights left, the file could not be opened by an ordinary owner, so its times have to
  // be set by path.
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0), 0);
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  const std::int64_t when = 1798367490415081278;
  for (const char* name : {"f", "d", "link"}) {
    SCOPED_TRACE(name);
    // Access time comes first, then modification time. They differ by 5 nanoseconds so that
    // swapped arguments or lost precision would show.
    set_times(dir / name, when - 5, when);
    struct stat st {};
    // lstat, so that for `link` the times of the link are read and not those of the file it points
    // to.
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, when);
    EXPECT_EQ(st.st_atim.tv_sec * 1'000'000'000LL + st.st_atim.tv_nsec, when - 5);
  }
  EXPECT_EQ(file_info(dir / "f", Links::no_follow).mtime_ns, when);
  // Zero is a time like any other, the start of 1970, and must not be taken for "now" or "leave
  // alone".
  set_times(dir / "d", 0, 0);
  EXPECT_EQ(file_info(dir / "d").mtime_ns, 0);
  try {
    set_times(dir / "missing", 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.call(), "utimensat");
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Where this process runs as another user than the files' owner (root with the person's HOME
// kept), the owner comes back: of the file, else of its folder, else of the nearest existing
// folder where the file would be made. The other user is played by a swapped effective id.
TEST(ForeignOwner, TheFileItsFolderOrTheNearestFolderAbove) {
  TempFolder dir;
  write_text(dir / "settings.json", "{}");
  // The temp files belong to this user, so with the real id in effect no owner is foreign and the
  // answer is none, whether or not the file exists.
  const std::uint32_t me = effective_user_id();
  for (const char* name : {"settings.json", "missing.json", "missing/below/file.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(foreign_owner(dir / name), std::nullopt);
  }
  EXPECT_EQ(foreign_owner(dir / "settings.json" / "below"), std::nullopt);  // a file on the way: nothing to tell

  // The real function is kept here and put back before the expectations run, so that later tests
  // see the true id again.
  const auto real = sys::geteuid;
  sys::geteuid = [] { return static_cast<uid_t>(4242); };
  const std::optional<std::uint32_t> file = foreign_owner(dir / "settings.json");
  const std::optional<std::uint32_t> deep = foreign_owner(dir / "missing" / "below" / "file.json");
  // A link to a device is nobody's file: its readers refuse it for what it is.
  std::filesystem::create_symlink("/dev/zero", dir / "device.json");
  // Asked while the swapped id is still in effect; with the real one the answer would be none
  // anyway and prove nothing.
  const std::optional<std::uint32_t> device = foreign_owner(dir / "device.json");
  sys::geteuid = real;
  EXPECT_EQ(file, me);
  // Neither the file nor its two folders exist, so the owner comes from the temp folder, the
  // nearest one that does.
  EXPECT_EQ(deep, me);
  EXPECT_EQ(device, std::nullopt);
}

}  // namespace
}  // namespace platform
