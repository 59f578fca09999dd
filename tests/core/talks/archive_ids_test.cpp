#include "core/talks/archive_ids.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace archive_ids = core::talks::archive_ids;
using platform_test::TempFolder;
using platform_test::write_text;

const std::string ID_FAR(40, 'a');
const std::string ID_NEAR(40, 'b');
const std::string ID_SLASH(40, 'c');
const std::string ID_OTHER = "0123456789abcdef0123456789abcdef01234567";

std::string sha1_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), md, &size, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += "0123456789abcdef"[md[i] >> 4];
    out += "0123456789abcdef"[md[i] & 15];
  }
  return out;
}

void write_registry(const std::filesystem::path& folder, const std::string& text) {
  std::filesystem::create_directories(folder);
  write_text(folder / archive_ids::NAME, text);
}

TEST(ArchiveIds, WithoutRegistryIsSha1OfThePathTextGiven) {
  // Expected column from python3: hashlib.sha1(path.encode()).hexdigest(). The relative and
  // the absolute name of one file give two ids.
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"/nonexistent-talvonix/x.jsonl", "ae0d539aba0ed4cc3624d90f2fc821218bb28d03"},
      {"nonexistent-talvonix/x.jsonl", "4f67697d942129ae046b151bc9603c6a6784ef02"},
      {"/nonexistent-talvonix/a\\b.jsonl", "0f12614377426b1ff5e7aefb72a5618366e30e97"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archive_ids::digest(c.path), c.want);
  }
}

TEST(ArchiveIds, NearestRegistryThatNamesTheJournalWins) {
  TempFolder dir;
  const auto top = dir.path();
  write_registry(top, R"({"files": {"a/b/j.jsonl": ")" + ID_FAR + R"(", "a/b/c.jsonl": ")" + ID_OTHER + R"("}})");
  write_registry(top / "a", R"({"files": {}})");  // empty: as if there were none
  write_registry(top / "a/b", R"({"other": 1, "files": {"c.jsonl": ")" + ID_NEAR + R"(", "J.jsonl": ")" + ID_OTHER +
                                  R"(", "x\\y.jsonl": ")" + ID_SLASH + R"(", "sub\\d.jsonl": ")" + ID_OTHER + R"("}})");
  const std::string b = (top / "a/b").string();
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {b + "/j.jsonl", ID_FAR},                            // the nearer registry names only "J.jsonl": case counts
      {b + "/../b/./j.jsonl", ID_FAR},                     // looked up by the normalised form
      {b + "/c.jsonl", ID_NEAR},                           // its own folder's registry, by the bare name
      {b + "/x\\y.jsonl", ID_SLASH},                       // a backslash is part of the file name here
      {b + "/sub/d.jsonl", sha1_hex(b + "/sub/d.jsonl")},  // ... so it never stands for "/"
      {b + "/k.jsonl", sha1_hex(b + "/k.jsonl")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archive_ids::digest(c.path), c.want);
  }
  const archive_ids::Registry near = archive_ids::_read(b);
  ASSERT_EQ(near->size(), 4u);
  EXPECT_EQ(near->key_at(0), "c.jsonl");  // in the file's order
  EXPECT_TRUE(archive_ids::_read((top / "a").string())->empty());
}

TEST(ArchiveIds, InvalidRegistryFailsWithoutFallbackUntilMended) {
  enum class Put { file, folder, broken_link };
  struct Case {
    Put put;
    std::string text, error;
  };
  const std::string invalid = "invalid archive address registry";
  const std::string good = R"("j.jsonl": ")" + ID_NEAR + R"(")";
  const Case cases[] = {
      {Put::file, R"({"files": {"j.jsonl": ")" + std::string(40, 'A') + R"("}})", invalid},
      {Put::file, R"({"files": {"j.jsonl": ")" + std::string(39, 'a') + R"("}})", invalid},
      {Put::file, R"({"files": {"j.jsonl": ")" + std::string(41, 'a') + R"("}})", invalid},
      {Put::file, R"({"files": {"j.jsonl": 1}})", invalid},
      {Put::file, R"({"files": {)" + good + R"(, "k.jsonl": null}})", invalid},  // one bad value spoils all
      {Put::file, R"([{"files": {}}])", invalid},
      {Put::file, R"({"file": {}})", invalid},
      {Put::file, R"({"files": []})", invalid},
      {Put::file, R"({"files": {}, "files": {}})", "the key 'files' is given twice"},
      {Put::file, "{", "not valid JSON (line 1, column 2): Expecting property name enclosed in double quotes"},
      {Put::folder, "", "cannot be read: Is a directory"},
      {Put::broken_link, "", "cannot be read: No such file or directory"},
  };
  TempFolder dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A registry farther up names the journal; the broken nearer one must still win.
    const auto folder = dir.path() / "k" / std::to_string(n++);
    write_registry(folder, R"({"files": {"in/j.jsonl": ")" + ID_FAR + R"("}})");
    const auto registry = folder / "in" / archive_ids::NAME;
    std::filesystem::create_directories(folder / "in");
    if (c.put == Put::file) write_text(registry, c.text);
    if (c.put == Put::folder) std::filesystem::create_directory(registry);
    if (c.put == Put::broken_link) std::filesystem::create_symlink("missing", registry);
    const std::string journal = (folder / "in/j.jsonl").string();
    try {
      archive_ids::digest(journal);
      ADD_FAILURE() << "no error";
    } catch (const core::config::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), registry.string() + ": " + c.error);
    }
    // A failure is not kept: once mended, the search goes on to the registry above.
    std::filesystem::remove_all(registry);
    write_text(registry, R"({"files": {}})");
    EXPECT_EQ(archive_ids::digest(journal), ID_FAR);
  }
}

// Many paths at once give what each gives alone, in order; a registry that cannot be read
// fails only the paths whose way up reaches it, the first of them in order.
TEST(ArchiveIds, ManyAtOnceGiveWhatEachGivesAlone) {
  TempFolder dir;
  const auto top = dir.path();
  write_registry(top / "x", R"({"files": {"a/j.jsonl": ")" + ID_FAR + R"("}})");
  write_registry(top / "x/a", R"({"files": {"k.jsonl": ")" + ID_NEAR + R"("}})");
  write_registry(top / "x/b", R"({"files": {}})");
  const std::string x = (top / "x").string();
  const std::vector<std::string> paths = {x + "/a/j.jsonl",      x + "/a/k.jsonl", x + "/a/m.jsonl",  x + "/b/j.jsonl",
                                          x + "/a/../a/k.jsonl", x + "/j.jsonl",   "relative/j.jsonl"};
  std::vector<std::string> alone;
  for (const std::string& path : paths) alone.push_back(archive_ids::digest(path));
  EXPECT_EQ(archive_ids::digests(paths), alone);
  EXPECT_EQ(alone[0], ID_FAR);
  EXPECT_EQ(alone[1], ID_NEAR);

  // Broken above x/a: x/a/k.jsonl is named below it, x/a/m.jsonl is not.
  write_text(top / "x" / archive_ids::NAME, "{");
  archive_ids::cache_clear();
  EXPECT_EQ(archive_ids::digests({x + "/a/k.jsonl"}), std::vector<std::string>{ID_NEAR});
  for (const std::vector<std::string>& some :
       {std::vector<std::string>{x + "/a/k.jsonl", x + "/a/m.jsonl"}, std::vector<std::string>{x + "/b/j.jsonl"}}) {
    std::string alone_error;
    try {
      for (const std::string& path : some) (void)archive_ids::digest(path);
    } catch (const core::config::ConfigError& e) {
      alone_error = e.what();
    }
    ASSERT_NE(alone_error, "");
    try {
      (void)archive_ids::digests(some);
      ADD_FAILURE() << "no error";
    } catch (const core::config::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), alone_error);
    }
  }
  archive_ids::cache_clear();
}

TEST(ArchiveIds, CacheKeepsTheLast256FoldersUsed) {
  TempFolder dir;
  const std::string late = (dir.path() / "late").string();
  std::filesystem::create_directory(late);
  EXPECT_TRUE(archive_ids::_read(late)->empty());  // kept as "no registry"
  write_registry(late, R"({"files": {"j.jsonl": ")" + ID_NEAR + R"("}})");
  EXPECT_EQ(archive_ids::digest(late + "/j.jsonl"), sha1_hex(late + "/j.jsonl"));

  // Folders that do not exist are kept too, each taking one place.
  int fresh = 0;
  auto use_others = [&](int count) {
    for (int i = 0; i < count; ++i) archive_ids::_read((dir.path() / "n" / std::to_string(fresh++)).string());
  };
  EXPECT_TRUE(archive_ids::_read(late)->empty());
  use_others(255);
  EXPECT_TRUE(archive_ids::_read(late)->empty());  // still among the last 256; this use refreshes it
  use_others(255);
  EXPECT_TRUE(archive_ids::_read(late)->empty());
  use_others(256);
  EXPECT_EQ(archive_ids::_read(late)->size(), 1u);  // dropped, so read again
  EXPECT_EQ(archive_ids::digest(late + "/j.jsonl"), ID_NEAR);
}

// The restore writes registries into folders this process may have asked about already.
TEST(ArchiveIds, ClearingTheCacheReadsNewRegistries) {
  TempFolder dir;
  const std::string folder = (dir.path() / "restored").string();
  std::filesystem::create_directory(folder);
  EXPECT_EQ(archive_ids::digest(folder + "/j.jsonl"), sha1_hex(folder + "/j.jsonl"));
  write_registry(folder, R"({"version": 1, "files": {"j.jsonl": ")" + ID_NEAR + R"("}})");
  EXPECT_EQ(archive_ids::digest(folder + "/j.jsonl"), sha1_hex(folder + "/j.jsonl"));  // still the kept answer
  archive_ids::cache_clear();
  EXPECT_EQ(archive_ids::digest(folder + "/j.jsonl"), ID_NEAR);
}

}  // namespace
