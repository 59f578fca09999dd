// Unpacking an update package: the tree under talvonix.dist with its execute bits, and every
// hostile member refused with its own text before anything of it is written.
#include "core/update/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "core/release/archive_read.hpp"
#include "platform/os_error.hpp"
#include "support/packages.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::update::unpack;
using support::tar_end;
using support::tar_member;

// Runs unpack on archives built in memory and checks the tree, the modes or the refusal text that
// comes out. Each test hands bytes to unpacked(), which clears the destination, writes the bytes
// to the one archive path and turns the result into a string, so a table of cases can compare
// plain text. Different prefixes for the exception types let a test tell a refused member from a
// broken archive or a failed system call. What a call wrote stays in the destination until the
// next call, so the tree has to be examined between two calls.
class Unpack : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of their declaration.
  platform_test::TempFolder temp;
  fs::path archive = temp.path() / "download";
  fs::path destination = temp.path() / "unpacked";

  // Unpacks `bytes`; gives the refusal's text, "" when it went through.
  std::string unpacked(const std::string& bytes) {
    // Cases in a loop share one destination. Without this, files of an earlier case would still
    // lie there and could make a later one fail with "File exists".
    fs::remove_all(destination);
    platform_test::write_text(archive, bytes);
    try {
      EXPECT_EQ(unpack(archive.string(), destination.string()), (destination / "talvonix.dist").string());
    } catch (const base::ValueError& e) {
      return e.what();
    } catch (const core::release::ArchiveError& e) {
      return std::string("archive: ") + e.what();
    } catch (const platform::OsError& e) {
      return std::string("os: ") + e.what();
    }
    return "";
  }
  unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of a file would show its own mode,
    // not that of its target.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(Unpack, WritesTheTreeOfATarOrAZip) {
  // The member modes differ on purpose from the ones expected below: 0640 has to come out as 0644
  // and 0750 as 0755, so the execute bit counts and the rest of the mode does not. The double
  // slash in the last name has to collapse into one.
  const std::string tar =
      support::gzip(tar_member("talvonix.dist/", "", '5', 0755) + tar_member("talvonix.dist/sub/", "", '5', 0700) +
                    tar_member("talvonix.dist/sub/a.txt", "alpha\n", '0', 0640) +
                    tar_member("talvonix.dist//run", "#!/bin/sh\n", '0', 0750) + tar_end());
  ASSERT_EQ(unpacked(tar), "");
  EXPECT_EQ(platform_test::read_text(destination / "talvonix.dist/sub/a.txt"), "alpha\n");
  EXPECT_EQ(mode_of(destination / "talvonix.dist/sub/a.txt"), 0644u);
  EXPECT_EQ(mode_of(destination / "talvonix.dist/run"), 0755u);

  // Zip modes hold the file type too: 040755 is a folder, 0100600 a regular file. There is no
  // entry for sub/, so it has to be made for the file inside it, and the backslash has to act as a
  // separator. 0100711 has execute bits and therefore gives 0755.
  const std::string zip = support::zip_of({{"talvonix.dist/", "", 040755},
                                           {"talvonix.dist/sub/a.txt", "alpha\n", 0100600},
                                           {"talvonix.dist\\b.txt", "beta\n", 0100711}});
  ASSERT_EQ(unpacked(zip), "");
  EXPECT_EQ(platform_test::read_text(destination / "talvonix.dist/sub/a.txt"), "alpha\n");
  EXPECT_EQ(mode_of(destination / "talvonix.dist/sub/a.txt"), 0644u);
  EXPECT_EQ(mode_of(destination / "talvonix.dist/b.txt"), 0755u);

  // An empty archive makes nothing, and says where the tree would be.
  ASSERT_EQ(unpacked(support::gzip(tar_end())), "");
  EXPECT_FALSE(fs::exists(destination / "talvonix.dist"));
}

TEST_F(Unpack, RefusesHostileMembers) {
  struct Case {
    std::string name, tar, want;
  };
  // The type characters are those of the tar format: '0' file, '1' hard link, '2' symbolic link,
  // '6' fifo. The link with a bad name gets the path text, so the name is judged before the type.
  // In the last case both spellings mean one path, and the second open must fail instead of
  // replacing the first file.
  const Case cases[] = {
      {"absolute", tar_member("/talvonix.dist/a", "x"), "Unsafe package path."},
      {"dot first", tar_member("./talvonix.dist/a", "x"), "Unsafe package path."},
      {"drive", tar_member("C:/talvonix.dist/a", "x"), "Unsafe package path."},
      {"other case", tar_member("Talvonix.dist/a", "x"), "Unsafe package path."},
      {"other top", tar_member("other/a", "x"), "Unsafe package path."},
      {"parent step", tar_member("talvonix.dist/../a", "x"), "Unsafe package path."},
      {"backslash parent step", tar_member("talvonix.dist\\..\\a", "x"), "Unsafe package path."},
      {"dot inside", tar_member("talvonix.dist/./a", "x"), "Unsafe package path."},
      {"stream colon", tar_member("talvonix.dist/a:b", "x"), "Unsafe package path."},
      {"symbolic link", tar_member("talvonix.dist/l", "", '2', 0777, 0, "/etc/passwd"), "Nonregular package member."},
      {"hard link", tar_member("talvonix.dist/h", "", '1', 0644, 0, "talvonix.dist/a"), "Nonregular package member."},
      {"fifo", tar_member("talvonix.dist/f", "", '6'), "Nonregular package member."},
      {"link with a bad name", tar_member("../l", "", '2', 0777, 0, "/etc"), "Unsafe package path."},
      {"oversized member", tar_member("talvonix.dist/big", "", '0', 0644, 2147483649LL), "Package is too large."},
      {"twice the same file", tar_member("talvonix.dist/a", "1") + tar_member("talvonix.dist\\a", "2"),
       "os: open " + (destination / "talvonix.dist/a").string() + ": File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpacked(support::gzip(c.tar + tar_end())), c.want);
  }
  // Nothing landed outside the destination.
  EXPECT_FALSE(fs::exists(temp.path() / "a"));
  // From the destination, "../l" is this path. exists follows links, and the link's target is a
  // folder present on a Linux system, so a link made here would be noticed.
  EXPECT_FALSE(fs::exists(temp.path() / "l"));
}

TEST_F(Unpack, CountsDeclaredSizesUpToTheLimitItself) {
  // A member that declares exactly 2 GiB passes the count and fails only because its data is
  // not there; one byte more is refused before any of it is read.
  EXPECT_TRUE(
      unpacked(support::gzip(tar_member("talvonix.dist/a", "", '0', 0644, 2147483648LL))).starts_with("archive: "));
  // The output file is opened before its data is asked for, so the failed read leaves it behind.
  EXPECT_TRUE(fs::exists(destination / "talvonix.dist/a"));
  EXPECT_EQ(unpacked(support::gzip(tar_member("talvonix.dist/a", "", '0', 0644, 2147483649LL))),
            "Package is too large.");
  // The call before left this very file and unpacked() cleared it, so its absence shows that the
  // refusal came before the open.
  EXPECT_FALSE(fs::exists(destination / "talvonix.dist/a"));
}

TEST_F(Unpack, RefusesZipLinksAndWhatIsNoPackage) {
  // 0120777 is the mode of a symbolic link; a zip keeps the link's target as the data of the
  // entry.
  EXPECT_EQ(unpacked(support::zip_of({{"talvonix.dist/l", "/etc/passwd", 0120777}})), "Linked package member.");
  EXPECT_EQ(unpacked(support::zip_of({{"../l", "/etc/passwd", 0120777}})), "Unsafe package path.");
  EXPECT_TRUE(unpacked(tar_member("talvonix.dist/a", "x") + tar_end()).starts_with("archive: "));  // a plain tar
  EXPECT_TRUE(unpacked("not an archive at all").starts_with("archive: "));
  // Stored data changed inside a zip: its checksum no longer holds.
  std::string zip = support::zip_of({{"talvonix.dist/a.txt", std::string(3000, 'z'), 0100644}});
  // The name first occurs in the entry's local header, ahead of the data. It is 19 bytes long, so
  // this position is 21 bytes past its end, well inside the 3000 data bytes.
  const std::size_t at = zip.find("talvonix.dist/a.txt") + 40;
  zip[at] = static_cast<char>(zip[at] ^ 0x01);
  EXPECT_TRUE(unpacked(zip).starts_with("archive: "));
  std::string damaged = support::gzip(tar_member("talvonix.dist/a", std::string(4000, 'x')) + tar_end());
  // A gzip stream ends with four bytes of CRC-32 and four of length, so the sixth byte from the
  // end is the third one of the checksum.
  damaged[damaged.size() - 6] ^= 0x55;  // the trailer's checksum
  EXPECT_TRUE(unpacked(damaged).starts_with("archive: "));
}

}  // namespace
