#include "core/talks/secret_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/secret_samples.hpp"
#include "core/talks/secrets.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace talks = core::talks;
namespace fs = std::filesystem;
using talks::SecretSpan;
using SecretList = core_talks_test::SecretListFile;

TEST_F(SecretList, ParsesTrimmedEntriesLongestFirst) {
  struct Case {
    std::string_view contents;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\n  \t\n   # note\n  hunter2  \nab\ncd\n\xe2\x80\x83wide\xe2\x80\x83\n", {"hunter2", "wide", "ab", "cd"}},
      {"one\rtwo\r\nthree", {"three", "one", "two"}},
      {"a b c\x0b\nx#y\n", {"a b c", "x#y"}},
      {"dup\ndup\n", {"dup", "dup"}},
      {"p\xffw\xc3\n", {"pw"}},
      // An editor's byte-order mark neither hides the first entry nor makes a comment an entry.
      {"\xef\xbb\xbfhunter2\n", {"hunter2"}},
      {"\xef\xbb\xbf# note\nab", {"ab"}},
      {"\xef\xbb\xbf\xef\xbb\xbfx", {"\xef\xbb\xbfx"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    list(c.contents);
    EXPECT_EQ(loaded(), c.want);
  }
}

TEST_F(SecretList, FileWithAByteOrderMarkMasksItsFirstEntry) {
  const std::string path = list("\xef\xbb\xbfhunter2\n");
  EXPECT_EQ(talks::mask_secrets("login hunter2", path), "login ***");
}

TEST_F(SecretList, ParsesOnlyChangedBytes) {
  list("alpha\n");
  const talks::SecretList first = talks::load_secret_list(m_path.string());
  EXPECT_EQ(talks::load_secret_list(m_path.string()), first);  // the same shared list
  list("beta\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{"beta"});
  fs::remove(m_path);
  EXPECT_EQ(loaded(), std::vector<std::string>{});
  list("beta\n");
  EXPECT_EQ(loaded(), std::vector<std::string>{"beta"});
}

TEST_F(SecretList, UnreadableFileKeepsTheListLastRead) {
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  // A folder in the file's place.
  fs::remove(m_path);
  fs::create_directory(m_path);
  EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
  EXPECT_EQ(talks::mask_listed("x hunter2", m_path.string()), "x ***");
  fs::remove(m_path);
  EXPECT_EQ(loaded(), std::vector<std::string>{});  // missing is no longer "unreadable"

  // A path never read successfully gives an empty list.
  const fs::path other = m_folder / "other.txt";
  fs::create_directory(other);
  EXPECT_TRUE(talks::load_secret_list(other.string())->empty());
}

TEST_F(SecretList, ReadErrorsKeepTheListLastRead) {
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  static int fault = 0;
  for (int errnum : {EACCES, EPERM, ELOOP, EMFILE}) {
    SCOPED_TRACE(errnum);
    fault = errnum;
    platform::sys::Override refuse(platform::sys::open, [](const char*, int, mode_t) -> int {
      errno = fault;
      return -1;
    });
    EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
    EXPECT_EQ(talks::mask_secrets("x hunter2", m_path.string()), "x ***");
  }
  {
    // A read that fails part-way: the bytes read so far are not taken for the file.
    list("hunter2\nother\n");
    static int reads = 0;
    reads = 0;
    platform::sys::Override broken(platform::sys::read, [](int fd, void* data, size_t) -> ssize_t {
      if (++reads == 1) return ::read(fd, data, 3);
      errno = EIO;
      return -1;
    });
    EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
  }
  EXPECT_EQ(loaded(), (std::vector<std::string>{"hunter2", "other"}));
}

TEST_F(SecretList, FileWithoutReadPermissionKeepsTheListLastRead) {
  if (platform_test::is_root()) GTEST_SKIP() << "root reads any file";
  list("hunter2\n");
  const talks::SecretList before = talks::load_secret_list(m_path.string());
  ASSERT_EQ(::chmod(m_path.c_str(), 0), 0);
  EXPECT_EQ(talks::load_secret_list(m_path.string()), before);
}

TEST(SecretsByList, FindsEveryOccurrence) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
    std::vector<SecretSpan> want;
  };
  const Case cases[] = {
      {"aaaa", {"aa"}, {{0, 4}}},                 // overlapping: one span
      {"abab", {"ab"}, {{0, 2}, {2, 4}}},         // touching: two spans
      {"xabcx", {"abc", "b"}, {{1, 4}, {2, 3}}},  // by entry, then by place
      {"ab ab", {"ab", "ab"}, {{0, 2}, {3, 5}, {0, 2}, {3, 5}}},
      {"Hunter2", {"hunter2"}, {}},  // case as written
      {"ключ: 🔑s3", {"s3"}, {{7, 9}}},
      // words inside, behind and across each other, all found in the one pass
      {"xsecret2x", {"secret2", "cret", "t2x", "s"}, {{1, 8}, {3, 7}, {6, 9}, {1, 2}}},
      {"abcabd", {"abd", "bcab", "ca"}, {{3, 6}, {1, 5}, {2, 4}}},
      {"ключключ", {"ключ", "чк", ""}, {{0, 4}, {4, 8}, {3, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(talks::secrets_by_list(c.text, c.words), c.want);
    // A loaded list answers the same.
    EXPECT_EQ(talks::secrets_by_list(c.text, std::make_shared<const std::vector<std::string>>(c.words)), c.want);
  }
}

}  // namespace
