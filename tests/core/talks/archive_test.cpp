// Format detection, the archive listing and read_archive_file over real folders.
#include "core/talks/archive.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/archive_reader.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::talks::archive_files;
using core::talks::detect_format;
using platform_test::TempFolder;
using platform_test::write_text;

std::string lines(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

TEST(DetectFormat, FirstObjectWithAKnownKeyDecides) {
  struct Case {
    std::string bytes;
    std::optional<std::int64_t> tail;
    std::string want;
  };
  const std::string sid = R"({"sessionId": "s"})";
  const Case cases[] = {
      {"", {}, "claude"},
      {lines(25, "not json"), {}, "claude"},
      {lines(20, R"({"type": "x"})") + R"({"payload": {}})"
                                       "\n",
       {},
       "unknown"},  // line 21 is not read
      {"[1]\n" + sid + "\n", {}, "claude"},
      {R"({"payload": null})", {}, "codex"},             // presence alone counts
      {R"({"message": 1, "payload": 2})", {}, "codex"},  // "payload" first, wherever it stands
      {R"({"attachment": 1})", {}, "claude"},
      {R"({"a": {"payload": 1}})"
       "\n"
       R"({"b": 1})",
       {},
       "unknown"},                                          // top-level keys only
      {lines(19, "") + R"({"payload": 1})", {}, "codex"},   // blank lines count toward 20 ...
      {lines(20, "") + R"({"payload": 1})", {}, "claude"},  // ... so this one is never read
      {" \t"
       R"({"payload": 1})"
       " \r\n",
       {},
       "codex"},                             // JSON white space around the value
      {"\xEF\xBB\xBF" + sid, {}, "claude"},  // a byte order mark spoils the line
      {R"({"payload": 1})"
       "\n" +
           sid + "\n",
       19, "claude"},  // only the tail is looked at
  };
  TempFolder dir;
  const std::string path = (dir / "j.jsonl").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    write_text(path, c.bytes);
    EXPECT_EQ(detect_format(path, c.tail), c.want);
  }
  EXPECT_EQ(detect_format((dir / "missing.jsonl").string()), "claude");
  EXPECT_EQ(detect_format(dir.path().string()), "claude");  // a folder: cannot be read
}

int g_reads = 0;
ssize_t read_once_then_fail(int fd, void* buffer, size_t size) {
  if (g_reads++ > 0) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}

TEST(DetectFormat, ReadErrorKeepsWhatWasSeen) {
  TempFolder dir;
  const std::string path = (dir / "j.jsonl").string();
  // The second line is longer than one piece of reading, so it needs a second read.
  write_text(path, R"({"a": 1})"
                   "\n" +
                       std::string(3 << 20, 'x') +
                       "\n"
                       R"({"payload": 1})");
  g_reads = 0;
  platform::sys::Override failing(platform::sys::read, read_once_then_fail);
  EXPECT_EQ(detect_format(path), "unknown");
}

struct Tree {
  TempFolder dir;
  fs::path root = dir / "root";
  std::string r = root.string();

  // root: files in a mix of names, a linked folder, and subfolders holding more.
  Tree() {
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(root / "sub2");
    fs::create_directories(root / "q.jsonl");
    fs::create_directories(dir / "outside");
    for (const char* name : {"a.jsonl", "z.jsonl", ".jsonl", "X.JSONL", "notes.txt", "a.jsonl.bak", "sub/c.jsonl",
                             "sub/deeper/d.jsonl", "sub2/e.jsonl", "q.jsonl/in.jsonl", "../outside/f.jsonl"}) {
      write_text(root / name, "{}\n");
    }
    fs::create_symlink("a.jsonl", root / "same.jsonl");  // one file met twice
    fs::create_symlink("missing", root / "broken.jsonl");
    fs::create_symlink("../outside", root / "linked");  // not entered
    fs::create_symlink("../outside", root / "linked.jsonl");
    EXPECT_EQ(::mkfifo((root / "pipe.jsonl").c_str(), 0600), 0);  // would block a reader for ever
  }

  std::vector<std::string> want() const {
    return {r + "/.jsonl",           r + "/a.jsonl",     r + "/z.jsonl",
            r + "/q.jsonl/in.jsonl", r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl",
            r + "/sub2/e.jsonl"};
  }
};

TEST(ArchiveFiles, WalksFilesFirstThenEachSubfolderFully) {
  Tree tree;
  std::vector<std::string> failed;
  EXPECT_EQ(archive_files(std::vector<std::string>{tree.r}, &failed), tree.want());
  EXPECT_TRUE(failed.empty());
}

TEST(ArchiveFiles, ListsEachFileOnceAcrossRoots) {
  Tree tree;
  const std::string sub = tree.r + "/sub/";
  fs::create_symlink("root", tree.dir / "alias");
  const std::string alias = (tree.dir / "alias").string();
  std::vector<std::string> failed;
  const std::vector<std::string> roots = {
      "",
      (tree.dir / "missing").string(),
      tree.r + "/a.jsonl",  // no folders: passed over quietly
      sub,
      tree.r,
      tree.r,
      alias,
  };
  std::vector<std::string> want = {sub + "c.jsonl", sub + "deeper/d.jsonl"};
  for (const auto& path : tree.want()) {
    if (path.find("/sub/") == std::string::npos) want.push_back(path);
  }
  EXPECT_EQ(archive_files(roots, &failed), want);
  EXPECT_TRUE(failed.empty());
  // A root reached only through a link is walked like any folder.
  const auto through_link = archive_files(std::vector<std::string>{alias});
  ASSERT_FALSE(through_link.empty());
  EXPECT_EQ(through_link.front(), alias + "/.jsonl");
}

// Without a link below them, roots that are one folder or lie one within the other are the
// only way to meet a file twice; each file is still listed once, where it was met first.
TEST(ArchiveFiles, ListsEachFileOnceAcrossOverlappingRootsWithoutLinks) {
  TempFolder dir;
  const fs::path root = dir / "root";
  fs::create_directories(root / "sub/deeper");
  fs::create_directories(dir / "other");
  for (const char* name : {"a.jsonl", "sub/c.jsonl", "sub/deeper/d.jsonl", "../other/o.jsonl"}) {
    write_text(root / name, "{}\n");
  }
  fs::create_directory_symlink("root", dir / "alias");
  const std::string r = root.string();
  const std::string alias = (dir / "alias").string();
  const std::string other = (dir / "other").string();
  struct Case {
    std::vector<std::string> roots;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{r, other}, {r + "/a.jsonl", r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl", other + "/o.jsonl"}},
      {{r, r}, {r + "/a.jsonl", r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl"}},
      {{r + "/sub", r}, {r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl", r + "/a.jsonl"}},
      {{r, r + "/sub/"}, {r + "/a.jsonl", r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl"}},
      {{r + "/./sub/deeper", r + "/sub"}, {r + "/./sub/deeper/d.jsonl", r + "/sub/c.jsonl"}},
      {{alias, r}, {alias + "/a.jsonl", alias + "/sub/c.jsonl", alias + "/sub/deeper/d.jsonl"}},
      {{r + "/sub", alias}, {r + "/sub/c.jsonl", r + "/sub/deeper/d.jsonl", alias + "/a.jsonl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roots.front() + " then " + c.roots.back());
    EXPECT_EQ(archive_files(c.roots), c.want);
  }
}

// Permissions do not stop root, so the refusal comes from the open call itself.
int (*g_real_open)(const char*, int, mode_t) = nullptr;
ssize_t (*g_real_getdents)(int, void*, size_t) = nullptr;
int g_half_fd = -1;
int g_half_given = 0;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int refusing_open(const char* path, int flags, mode_t mode) {
  if (ends_with(path, "/locked")) {
    errno = EACCES;
    return -1;
  }
  const int fd = g_real_open(path, flags, mode);
  if (ends_with(path, "/half")) {
    g_half_fd = fd;
    g_half_given = 0;
  }
  return fd;
}

// Gives the first read of the folder "half" (its entries), then fails.
ssize_t failing_getdents(int fd, void* buffer, size_t size) {
  if (g_half_fd >= 0 && fd == g_half_fd) {
    if (g_half_given++ == 1) {
      g_half_fd = -1;  // the number may be reused by the next folder opened
      errno = EIO;
      return -1;
    }
  }
  return g_real_getdents(fd, buffer, size);
}

TEST(ArchiveFiles, ReportsFoldersThatCannotBeListed) {
  Tree tree;
  fs::create_directories(tree.root / "sub/locked");
  fs::create_directories(tree.root / "sub2/half/inner");
  write_text(tree.root / "sub/locked/hidden.jsonl", "{}\n");
  write_text(tree.root / "sub2/half/h.jsonl", "{}\n");
  const std::string locked_root = (tree.dir / "locked").string();
  fs::create_directories(locked_root);

  g_real_open = platform::sys::open;
  g_real_getdents = platform::sys::getdents;
  platform::sys::Override refuse(platform::sys::open, refusing_open);
  platform::sys::Override break_off(platform::sys::getdents, failing_getdents);
  std::vector<std::string> failed;
  const auto found = archive_files(std::vector<std::string>{locked_root, tree.r}, &failed);
  EXPECT_EQ(found, tree.want());  // the lists before and after a failed folder are whole
  EXPECT_EQ(failed, (std::vector<std::string>{locked_root, tree.r + "/sub/locked", tree.r + "/sub2/half"}));
  EXPECT_EQ(archive_files(std::vector<std::string>{tree.r}), tree.want());  // without a list: silent
}

}  // namespace

namespace {

std::vector<core::talks::Record> all(core::talks::RecordReader& reader) {
  std::vector<core::talks::Record> out;
  while (auto r = reader.next()) out.push_back(*r);
  return out;
}

TEST(ReadArchiveFile, ForwardsToTheReaderOfTheDetectedFormat) {
  const std::string data = std::string(TALVONIX_SOURCE_DIR) + "/tests/core/data/";
  for (const char* name : {"claude_kinds.jsonl", "codex_kinds.jsonl"}) {
    SCOPED_TRACE(name);
    const std::string path = data + name;
    const bool is_codex = std::string_view(name).rfind("codex", 0) == 0;
    EXPECT_EQ(core::talks::detect_format(path), is_codex ? "codex" : "claude");
    for (const bool with_results : {false, true}) {
      core::talks::ReadOptions options;
      options.with_results = with_results;
      auto direct =
          is_codex ? core::talks::read_codex_file(path, options) : core::talks::read_claude_file(path, options);
      auto detected = core::talks::read_archive_file(path, with_results);
      const auto want = all(*direct);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(all(*detected), want);
    }
  }
  platform_test::TempFolder dir;
  const std::string unknown = (dir.path() / "u.jsonl").string();
  std::ofstream(unknown) << "{\"x\": 1}\n";
  auto reader = core::talks::read_archive_file(unknown);
  EXPECT_FALSE(reader->next());
}

}  // namespace
