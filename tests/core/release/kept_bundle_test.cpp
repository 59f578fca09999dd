/*
 * Tests the saved copy of a program, from packing an intact folder into a gzip-compressed tar to
 * unpacking such an archive into a work folder. Archives for the unpacking tests are made here
 * with libarchive, zlib or a hand-built header, so they can hold members that must be refused.
 * Keeping starts from a signed folder, checks it and puts the bundle beside the installed program;
 * the round trip then unpacks that bundle and compares the trees. Tests of refusals and failures
 * look at what is left on disk as well as at the result.
 */
#include "core/release/kept_bundle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/release/archive_read.hpp"
#include "core/release/integrity.hpp"
#include "core/release/program_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace core::release {
namespace {

namespace fs = std::filesystem;
using platform_test::names_in;
using platform_test::read_text;
using platform_test::TempFolder;
using platform_test::write_text;

using platform_test::mode_of;

// Two names are dropped from the end and "release" is added: /a/program/talvonix gives /a, then
// /a/release. A trailing slash does not count as a name. The test makes none of these folders, so
// they need not exist.
TEST(SavedFolder, LiesBesideTheFolderThatHoldsTheProgram) {
  struct Case {
    std::string dest, want;
  };
  const Case cases[] = {
      {"/a/program/talvonix", "/a/release"},
      {"/a/program/talvonix/", "/a/release"},
      {"/program/talvonix", "/release"},
      {"a/b/c", "a/release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(saved_folder(c.dest), c.want);
  }
}

// A bad part refuses the whole name; nothing is dropped or resolved to make it fit. Slashes at the
// end are the exception, while an empty part in the middle, as in talvonix/a//b, is refused.
TEST(Parts, AcceptsOnlyPlainRelativeNames) {
  using Parts = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    Parts want;
  };
  // The name with a NUL byte is built with its length, 12. Without it the string would end at the
  // NUL and become talvonix/a, which is accepted.
  const Case cases[] = {
      {"talvonix", Parts({"talvonix"})},
      {"talvonix/", Parts({"talvonix"})},
      {"talvonix///", Parts({"talvonix"})},
      {"talvonix/a/b.py", Parts({"talvonix", "a", "b.py"})},
      // No drive names here: a colon is a character like any other.
      {"C:talvonix/a", Parts({"C:talvonix", "a"})},
      {"talvonix/D:a", Parts({"talvonix", "D:a"})},
      {"talvonix/a//b", std::nullopt},
      {"talvonix/./a", std::nullopt},
      {"talvonix/../a", std::nullopt},
      {"talvonix/..", std::nullopt},
      {"/talvonix/a", std::nullopt},
      {"talvonix\\a", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {std::string("talvonix/a\0b", 12), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_parts(c.name), c.want);
  }
}

TEST(RealFolders, RefusesALinkOrAFileOnTheWayButNeverTestsTheLast) {
  TempFolder dir;
  fs::create_directories(dir / "talvonix" / "sub");
  write_text(dir / "talvonix" / "file", "x");
  // The link leads to a real folder inside the tree, and a path through it is still refused: being
  // a link decides, not where it points.
  fs::create_symlink(dir / "talvonix" / "sub", dir / "talvonix" / "link");
  fs::create_symlink("nowhere", dir / "talvonix" / "dangling");
  struct Case {
    std::vector<std::string> parts;
    bool want;
  };
  // Folders that do not exist yet pass, as "new" and "deeper" show. The last part is not looked
  // at, so talvonix/link passes alone and fails once "x" follows it.
  const Case cases[] = {
      {{"talvonix"}, true},
      {{"talvonix", "sub", "x"}, true},
      {{"talvonix", "new", "deeper", "x"}, true},
      {{"talvonix", "link"}, true},
      {{"talvonix", "file"}, true},
      {{"talvonix", "link", "x"}, false},
      {{"talvonix", "dangling", "x"}, false},
      {{"talvonix", "file", "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts.back() + " " + std::to_string(c.parts.size()));
    EXPECT_EQ(_real_folders(dir.path(), c.parts), c.want);
  }
}

// A member of an archive written by the tests.
struct Member {
  enum Type { file, folder, link, hardlink, fifo } type;
  std::string name;
  std::string data = "";  // a file's bytes; a link's or hard link's target
  // The permissions stored in the archive, which are not necessarily those the unpacked file gets.
  unsigned mode = 0644;
};

// A failed ASSERT_EQ ends this helper but not the test that called it. With `gzip` false the
// result is a plain tar.
void write_archive(const fs::path& path, const std::vector<Member>& members, bool gzip = true) {
  // libarchive writes non-ASCII names only under a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.type) {
      case Member::file:
        archive_entry_set_filetype(e, AE_IFREG);
        // A tar header comes before the data and states its size, so the size has to be known
        // before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::folder: archive_entry_set_filetype(e, AE_IFDIR); break;
      case Member::link:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      case Member::hardlink:
        // A hard link has the type of a regular file; the target name set below is what makes it a
        // link. No data is written for it.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
      case Member::fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    // EXPECT lets the loop go on after a failure, so the entry and the archive are still freed.
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << m.name;
    if (m.type == Member::file && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes what is still held back and the end of the archive, so a failure can show here
  // for the first time.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// Packs bytes of any kind, which lets a test put something other than a sound tar inside valid
// gzip data.
void write_gzip(const fs::path& path, const std::string& bytes) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(out);
}

// Bytes that compress poorly, so damage in the middle of the archive lands in a file's data.
std::string noise(std::size_t size) {
  std::string out;
  unsigned x = 12345;
  while (out.size() < size) {
    // The start value is fixed, so each run gives the same bytes. Unsigned arithmetic wraps by
    // definition, and the byte is taken from bits 16 to 23 because the lowest bits of such a
    // generator repeat after a few steps.
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 16);
  }
  return out;
}

// A folder for one unpacking: the work folder and a neighbour `outside` that must stay empty.
struct Box {
  TempFolder dir;
  // The paths are built from `dir`, so `dir` has to be declared first: members are initialised in
  // the order of their declaration.
  fs::path work = dir / "work";
  fs::path outside = dir / "outside";
  fs::path packed = dir / "packed.tar.gz";
  Box() {
    fs::create_directory(work);
    fs::create_directory(outside);
  }
  // A new name beside the work folder counts, not just one in `outside`. The archive has to be
  // among the names, so this does not suit a case that makes none.
  bool is_outside_untouched() const {
    return names_in(dir.path()) == std::vector<std::string>{"outside", "packed.tar.gz", "work"} &&
           names_in(outside).empty();
  }
};

TEST(Unpack, RefusesHostileAndForeignArchivesAndWritesNothingOutside) {
  using M = Member;
  struct Case {
    std::string what;
    std::vector<Member> members;
  };
  const std::string outside_abs = "OUTSIDE";  // replaced by the box's own outside folder
  // Some cases would do no harm outside and are refused all the same: talvonix/l leads to a folder
  // of the same tree, and the hard link names a member of the same archive. A link may be stored,
  // but no later member may pass through it or replace it.
  const Case cases[] = {
      {"absolute path", {{M::file, "/talvonix/x", "x"}}},
      {"dot dot", {{M::folder, "talvonix"}, {M::file, "talvonix/../x", "x"}}},
      {"outside the top", {{M::file, "other/x", "x"}}},
      {"top of another case", {{M::file, "Talvonix/x", "x"}}},
      {"below a link member",
       {{M::folder, "talvonix"},
        {M::link, "talvonix/l", "sub"},
        {M::folder, "talvonix/sub"},
        {M::file, "talvonix/l/x", "x"}}},
      {"through an escaping link", {{M::link, "talvonix/l", "../../outside"}, {M::file, "talvonix/l/x", "x"}}},
      {"through an absolute link", {{M::link, "talvonix/l", outside_abs}, {M::file, "talvonix/l/x", "x"}}},
      {"over a link", {{M::link, "talvonix/l", outside_abs + "/x"}, {M::file, "talvonix/l", "x"}}},
      {"folder over a link", {{M::link, "talvonix/l", outside_abs}, {M::folder, "talvonix/l"}}},
      {"top is a link", {{M::link, "talvonix", outside_abs}, {M::file, "talvonix/x", "x"}}},
      {"hard link", {{M::file, "talvonix/a", "a"}, {M::hardlink, "talvonix/b", "talvonix/a"}}},
      {"fifo", {{M::fifo, "talvonix/p"}}},
      {"same file twice", {{M::file, "talvonix/a", "1"}, {M::file, "talvonix/a", "2"}}},
      {"folder over a file", {{M::file, "talvonix/a", "1"}, {M::folder, "talvonix/a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    // The cases are const and the box's path is new in each round, so the targets are filled in on
    // a copy. "OUTSIDE/x" becomes the path of the box's outside folder followed by "/x".
    std::vector<Member> members = c.members;
    for (Member& m : members) {
      if (m.data.starts_with(outside_abs)) m.data = box.outside.native() + m.data.substr(outside_abs.size());
    }
    write_archive(box.packed, members);
    EXPECT_FALSE(_unpack(box.packed, box.work));
    EXPECT_TRUE(box.is_outside_untouched());
  }
}

// A ustar header for the regular file `name` that declares `size` bytes.
std::string tar_header(const std::string& name, std::int64_t size) {
  // A tar header is one block of 512 bytes. Fields not set below stay zero, and those zeros also
  // end the shorter texts.
  std::string h(512, '\0');
  // Replaces as many bytes as it writes, so the header keeps its length and later fields their
  // places. The name has to fit into the 100 bytes before the mode.
  const auto put_field = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  put_field(0, name);
  put_field(100, "0000644");
  put_field(108, "0000000");
  put_field(116, "0000000");
  char octal[16];
  // The size is written as eleven octal digits: 1 MiB, 1048576 bytes, gives "00004000000". Eleven
  // digits reach just below 8 GiB.
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  put_field(124, octal);
  put_field(136, "00000000000");
  h[156] = '0';
  put_field(257, "ustar");  // its closing NUL is the header's own zero byte
  put_field(263, "00");
  // The checksum is taken over the header with its own field filled with spaces, so this has to
  // come after the other fields and before the sum.
  put_field(148, "        ");
  unsigned sum = 0;
  // Bytes are added as unsigned values. Where char is signed, a byte above 127 would otherwise
  // lower the sum.
  for (const char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(octal, sizeof octal, "%06o", sum);
  // Six digits and a NUL fill seven of the field's eight bytes; the last one keeps its space.
  h.replace(148, 7, std::string(octal, 6) + '\0');
  return h;
}

// A member that declares more than the cap is refused before a byte of it is written: a few
// compressed megabytes of zeros must not become gigabytes in the temporary folder. (The
// archive's body is cut short after 1 MiB; without the cap that much was written first.)
TEST(Unpack, RefusesAMemberPastTheSizeCapBeforeWritingIt) {
  Box box;
  write_gzip(box.packed, tar_header("talvonix/big", UNPACK_LIMIT + 1) + std::string(1 << 20, '\0'));
  EXPECT_FALSE(_unpack(box.packed, box.work));
  // Not even an empty file may be there, so the declared size has to be judged before the file is
  // created.
  EXPECT_FALSE(fs::exists(box.work / "talvonix" / "big"));
}

TEST(Unpack, RefusesWhatIsNoWholeGzipTar) {
  const std::string big = noise(200'000);
  struct Case {
    std::string what;
    // A plain function pointer is enough because the lambdas capture nothing; the large data is
    // passed in instead.
    void (*make)(const fs::path& packed, const std::string& big);
  };
  const Case cases[] = {
      {"no gzip", [](const fs::path& p, const std::string&) { write_text(p, "plain text\n"); }},
      {"plain tar",
       [](const fs::path& p, const std::string&) {
         // The same kind of member as in the other cases; the missing gzip layer is the one thing
         // wrong with it.
         write_archive(p, {{Member::file, "talvonix/a", "a"}}, false);
       }},
      {"gzip, no tar", [](const fs::path& p, const std::string&) { write_gzip(p, "hello, no tar here\n"); }},
      {"gzip of a tar.gz",
       [](const fs::path& p, const std::string&) {
         write_archive(p, {{Member::file, "talvonix/a", "a"}});
         // The old archive is read in full before write_gzip opens the same path and empties it.
         write_gzip(p, read_text(p));
       }},
      {"foreign bytes after the gzip data",
       [](const fs::path& p, const std::string&) {
         write_archive(p, {{Member::file, "talvonix/a", "a"}});
         // The archive in front is complete. The eight bytes behind it are enough to refuse the
         // whole file.
         write_text(p, read_text(p) + "trailing");
       }},
      {"cut short",
       [](const fs::path& p, const std::string& big) {
         write_archive(p, {{Member::file, "talvonix/big", big}, {Member::file, "talvonix/z", "z"}});
         // The noise hardly shrinks, so half the file ends inside the data of talvonix/big, and
         // the second member is cut off entirely.
         fs::resize_file(p, fs::file_size(p) / 2);
       }},
      {"damaged data",
       [](const fs::path& p, const std::string& big) {
         write_archive(p, {{Member::file, "talvonix/big", big}});
         std::string bytes = read_text(p);
         // Inverting the bits changes each of the 64 bytes for certain, which writing a fixed
         // value would not. The middle of the file lies in the noise.
         for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         write_text(p, bytes);
       }},
      {"no file", [](const fs::path&, const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    c.make(box.packed, big);
    EXPECT_FALSE(_unpack(box.packed, box.work));
    // The fuller test of the box expects the archive to exist, and the last case makes none.
    EXPECT_TRUE(names_in(box.outside).empty());
  }
}

TEST(Unpack, BuildsTheTreeWithFixedModesAndLinksAsStored) {
  Box box;
  // Two modes come out of the stored ones: 0755 if an execute bit is set, otherwise 0644. So 0600
  // becomes 0644 and 0111 becomes 0755. The folders talvonix/deep and talvonix/deep/er have no
  // members of their own and are made on the way.
  write_archive(box.packed, {
                                {Member::folder, "talvonix/", "", 0700},
                                {Member::file, "talvonix/run", "#!/bin/sh\n", 0755},
                                {Member::file, "talvonix/deep/er/a.py", "a", 0644},
                                {Member::file, "talvonix/deep/secret", "s", 0600},
                                {Member::file, "talvonix/deep/odd", "o", 0111},
                                {Member::file, "talvonix/empty", "", 0644},
                                {Member::file, "talvonix/n\xC3\xA4me", "utf-8 name", 0644},
                                {Member::link, "talvonix/far", "../../outside/elsewhere"},
                                {Member::link, "talvonix/deep/up", ".."},
                            });
  ASSERT_TRUE(_unpack(box.packed, box.work));
  const fs::path top = box.work / "talvonix";
  EXPECT_EQ(read_text(top / "run"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(top / "run"), 0755u);
  EXPECT_EQ(mode_of(top / "deep" / "er" / "a.py"), 0644u);
  EXPECT_EQ(mode_of(top / "deep" / "secret"), 0644u);
  EXPECT_EQ(mode_of(top / "deep" / "odd"), 0755u);
  EXPECT_EQ(read_text(top / "empty"), "");
  EXPECT_EQ(read_text(top / "n\xC3\xA4me"), "utf-8 name");
  // The target leads out of the work folder and is kept word for word: making such a link writes
  // nothing through it.
  EXPECT_EQ(fs::read_symlink(top / "far"), "../../outside/elsewhere");
  EXPECT_EQ(fs::read_symlink(top / "deep" / "up"), "..");
  EXPECT_TRUE(box.is_outside_untouched());
}

// Success does not promise a top folder: an archive without members unpacks to nothing and still
// gives true.
TEST(Unpack, AnEmptyArchiveOrABareTopIsWhole) {
  Box empty;
  write_archive(empty.packed, {});
  EXPECT_TRUE(_unpack(empty.packed, empty.work));
  EXPECT_TRUE(names_in(empty.work).empty());

  Box bare;
  write_archive(bare.packed, {{Member::folder, "talvonix"}});
  EXPECT_TRUE(_unpack(bare.packed, bare.work));
  EXPECT_EQ(names_in(bare.work), std::vector<std::string>{"talvonix"});
  EXPECT_TRUE(names_in(bare.work / "talvonix").empty());
}

// Each entry below `top` as "relative kind mode content": a file's bytes, a link's target.
std::vector<std::string> tree_of(const fs::path& top) {
  std::vector<std::string> out;
  // This iterator does not go into linked folders by default, so a link appears once and a
  // dangling one does no harm.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, top).native();
    // symlink_status looks at the entry itself. With the plain status, a link to a file would be
    // taken for the file and its target would go unnoticed.
    if (fs::is_symlink(fs::symlink_status(p))) {
      out.push_back(rel + " link " + fs::read_symlink(p).native());
    } else if (fs::is_directory(fs::symlink_status(p))) {
      out.push_back(rel + " folder");
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", mode_of(p));
      out.push_back(rel + " file " + mode + " " + read_text(p));
    }
  }
  // The order in which a folder is read is not defined, so two equal trees could differ without
  // sorting.
  std::sort(out.begin(), out.end());
  return out;
}

// The member names and whether any is a hard link, as the kept bundle holds them.
std::vector<std::string> members_of(const fs::path& bundle, bool& has_hardlink) {
  std::vector<std::string> names;
  has_hardlink = false;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, bundle.c_str(), 10240), ARCHIVE_OK);
  EXPECT_EQ(archive_filter_code(a, 0), ARCHIVE_FILTER_GZIP);
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // Copied at once, because the entry and its text belong to the reader and change with the next
    // header.
    std::string name = archive_entry_pathname(e);
    if (name.ends_with("/")) name.pop_back();  // tar writes folder names with a slash
    names.push_back(name);
    if (archive_entry_hardlink(e) != nullptr) has_hardlink = true;
  }
  archive_read_free(a);
  return names;
}

// An intact program folder to keep, and the installed folder the bundle belongs to.
struct KeepBox {
  TempFolder dir;
  // The folder is named "built", not "talvonix", so a bundle that used the source's own name for
  // its top would be noticed.
  fs::path source = dir / "from" / "built";
  fs::path dest = dir / "A" / "program" / "talvonix";
  // Two levels up from `dest` and then into "release", the place saved_folder gives. The
  // constructor does not make that folder, so the first keep has to.
  fs::path bundle = dir / "A" / "release" / "talvonix.tar.gz";
  KeepBox() {
    fs::create_directories(source / "lib" / "__pycache__");
    fs::create_directories(dest);
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape.
    make(source / "talvonix-core",
         "\x7f"
         "ELF",
         0755);
    make(source / "lib" / "a.py", "print(1)\n", 0644);
    // The check leaves __pycache__ out, but the comparison of trees does not, so these files have
    // to be in the bundle as well.
    make(source / "lib" / "__pycache__" / "a.pyc", noise(100'000), 0644);
    fs::create_symlink("../talvonix-core", source / "lib" / "core-link");
    fs::create_symlink("/nowhere/at/all", source / "dangling");
    // Signed last, so the list covers the files and links made above.
    release_test::sign(source);
  }
  static void make(const fs::path& p, const std::string& bytes, unsigned mode) {
    write_text(p, bytes);
    ::chmod(p.c_str(), mode);
  }
};

TEST(Keep, RoundTripGivesTheSameTree) {
  KeepBox box;
  // A second name of one file is stored as a file of its own, never as a hard link.
  fs::create_hard_link(box.source / "lib" / "a.py", box.source / "lib" / "b.py");
  // The list has to be made again: b.py would otherwise be an extra file, and keep refuses a
  // folder that is not intact.
  release_test::sign(box.source);
  ASSERT_EQ(keep(box.source, box.dest), std::optional<std::string>(box.bundle.native()));
  EXPECT_EQ(names_in(box.bundle.parent_path()), std::vector<std::string>{"talvonix.tar.gz"});

  bool has_hardlink = true;
  const auto names = members_of(box.bundle, has_hardlink);
  EXPECT_FALSE(has_hardlink);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "talvonix");
  for (const auto& name : names) EXPECT_TRUE(name == "talvonix" || name.starts_with("talvonix/")) << name;

  const fs::path work = box.dir / "work";
  fs::create_directory(work);
  ASSERT_TRUE(_unpack(box.bundle, work));
  // Equal trees mean that file modes, contents and link targets survived packing and unpacking,
  // including the link that leads nowhere.
  EXPECT_EQ(tree_of(work / "talvonix"), tree_of(box.source));
  EXPECT_EQ(*check((work / "talvonix").native()).string_at("state"), "intact");
}

TEST(Keep, ReplacesTheBundleWholeAndLeavesNoTemporaryFile) {
  KeepBox box;
  ASSERT_TRUE(keep(box.source, box.dest));
  KeepBox::make(box.source / "lib" / "a.py", "print(2)\n", 0644);
  // Without a new signature the edited file would make the source "changed", and keep would leave
  // the old bundle in place.
  release_test::sign(box.source);
  ASSERT_TRUE(keep(box.source, box.dest));
  EXPECT_EQ(names_in(box.bundle.parent_path()), std::vector<std::string>{"talvonix.tar.gz"});
  const fs::path work = box.dir / "work";
  fs::create_directory(work);
  ASSERT_TRUE(_unpack(box.bundle, work));
  EXPECT_EQ(read_text(work / "talvonix" / "lib" / "a.py"), "print(2)\n");
}

TEST(Keep, AFailureLeavesThePreviousBundleAndNoTemporaryFile) {
  KeepBox box;
  ASSERT_TRUE(keep(box.source, box.dest));
  const std::string before = read_text(box.bundle);
  // The source now differs from what was kept, so a bundle replaced in spite of the failure could
  // not equal `before`.
  KeepBox::make(box.source / "lib" / "a.py", "changed", 0644);
  release_test::sign(box.source);
  // Inside this test the name hides the library's check. It expects keep to throw and name the
  // failing call, then looks for the old bytes and for no file beside them.
  const auto check = [&](const char* want_call) {
    SCOPED_TRACE(want_call);
    try {
      keep(box.source, box.dest);
      // Adds the failure without leaving, so the state of the folder is still looked at.
      ADD_FAILURE() << "no error";
    } catch (const platform::OsError& e) {
      EXPECT_EQ(e.call(), want_call);
    }
    EXPECT_EQ(read_text(box.bundle), before);
    EXPECT_EQ(names_in(box.bundle.parent_path()), std::vector<std::string>{"talvonix.tar.gz"});
  };
  {
    // The first fsync fails. The override ends with this block, so the next case gets past fsync
    // and fails at rename.
    support::FailingCall<platform::sys::fsync> full(1, EIO);
    check("fsync");
  }
  {
    support::FailingCall<platform::sys::rename> refused(1, EACCES);
    check("rename");
  }
}

TEST(Keep, ASourceThatIsNotIntactMakesAndChangesNothing) {
  struct Case {
    std::string what;
    void (*spoil)(const fs::path& source);
  };
  const Case cases[] = {
      {"changed", [](const fs::path& s) { write_text(s / "lib" / "a.py", "edited"); }},
      {"unsigned", [](const fs::path& s) { fs::remove(s / "RELEASE.json"); }},
      {"unofficial", [](const fs::path& s) { write_text(s / "RELEASE.json", "not json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeepBox box;
    c.spoil(box.source);
    EXPECT_EQ(keep(box.source, box.dest), std::nullopt);
    // Not even the release folder appears, so the source has to be checked before anything is
    // made.
    EXPECT_FALSE(fs::exists(box.bundle.parent_path()));

    // The second half repeats the call with a bundle already there, which has to stay as it is.
    fs::create_directories(box.bundle.parent_path());
    write_text(box.bundle, "the previous bundle");
    EXPECT_EQ(keep(box.source, box.dest), std::nullopt);
    EXPECT_EQ(read_text(box.bundle), "the previous bundle");
    EXPECT_EQ(names_in(box.bundle.parent_path()), std::vector<std::string>{"talvonix.tar.gz"});
  }
}

// A source that is not intact gives an empty result, while a folder that cannot be made is thrown
// as an error, so a caller can tell the two apart.
TEST(Keep, ASavedFolderThatCannotBeMadeReachesTheCaller) {
  KeepBox box;
  write_text(box.dir / "A" / "release", "a file in the way");
  EXPECT_THROW(keep(box.source, box.dest), platform::OsError);
  EXPECT_EQ(read_text(box.dir / "A" / "release"), "a file in the way");
}

}  // namespace
}  // namespace core::release
