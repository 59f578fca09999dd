// What a copy leaves out, and the walk that refuses links and special files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/backup/world.hpp"

namespace backup_test {
namespace {

using core::backup::_excluded;
using core::backup::_inventory;
using core::backup::Root;

// Keeps the order in which the inventory yields its entries and does no sorting, so comparing the
// result with a list checks the order of the walk as well as the set of names.
std::vector<std::string> file_names(const core::backup::Inventory& inventory) {
  std::vector<std::string> out;
  for (const auto& item : inventory.files) out.push_back(item.first);
  return out;
}

std::vector<std::string> dir_names(const core::backup::Inventory& inventory) {
  std::vector<std::string> out;
  for (const auto& item : inventory.directories) out.push_back(item.first);
  return out;
}

TEST(Inventory, NoRootsMissingRootsAndARootThatIsAFile) {
  World w;
  EXPECT_EQ(_inventory({}).directories.size(), 0u);
  // A root that does not exist is no error: its slot still gets one directory record, with the
  // fixed values 0700 and 0. A root that exists but is a plain file is refused further down.
  const auto missing = _inventory({{"r000", (w.dir / "none").string()}});
  ASSERT_EQ(missing.directories.size(), 1u);
  EXPECT_EQ(*missing.directories.find("r000"), (core::backup::DirRecord{0700, 0}));
  w.write(w.dir / "file", "x");
  EXPECT_EQ(World::refusal([&] {
              (void)_inventory({{"r000", (w.dir / "file").string()}});
            }),
            "not a storage folder: " + (w.dir / "file").string());
}

TEST(Inventory, WalksInCodePointOrderFoldersBeforeTheirContents) {
  World w;
  w.write(w.dir / "r/b/z.txt", "z");
  w.write(w.dir / "r/B.txt", "B");
  w.write(w.dir / "r/a.txt", "a");
  ::chmod((w.dir / "r/a.txt").c_str(), 04640);
  const auto inv = _inventory({{"r000", (w.dir / "r").string()}});
  EXPECT_EQ(dir_names(inv), (std::vector<std::string>{"r000", "r000/b"}));
  // Order goes by code point and not by alphabet: B is 0x42, a is 0x61 and b is 0x62, so B.txt
  // comes before a.txt and the contents of folder b come last.
  EXPECT_EQ(file_names(inv), (std::vector<std::string>{"r000/B.txt", "r000/a.txt", "r000/b/z.txt"}));
  // The file was given 04640. The mask drops the set-user-ID bit, 04640 & 0777 = 0640, so only the
  // permission bits are pinned here.
  EXPECT_EQ(inv.files.find("r000/a.txt")->status.mode & 0777, 0640u);
}

TEST(Inventory, LeavesOutRebuildableStateLocksAndEverySecret) {
  World w;
  // A folder named cache under the archive root is kept, while cache directly under the data
  // folder is left out below. Exclusion therefore depends on where a folder lies and not on its
  // name alone.
  w.write(w.home / ".claude/projects/p/cache/kept.txt", "archive cache folder is copied");
  w.write(w.home / ".claude/projects/p/s.jsonl", "{}\n");
  // This also writes config.json into the data folder, which is root r000. The expected list has
  // no r000/config.json, so the test pins that the configuration file is not copied as a payload
  // file either.
  const auto cfg = w.configure(R"({"version": 1, "language": "en", "projects": [{"id": "demo"}]})");
  const fs::path m = w.data / "projects/demo";
  for (const char* name :
       {"cache/talks.db", "recall/state/claude/x.json", "recall/index.stamp", "recall/index.stamp.lock",
        "recall/log.jsonl", "map_review/.lock", "map_review/state2.json", "pro/session.json", "pro/session.json.tmp",
        "pro/device.keys", "pro/device.keys.lock", "pro/pending.json", "pro/rules.json", "install-copies/old.json",
        "install-connections.json", "secrets.txt",
        // Mends: the hybrid's own sign-in and keyring, and the update channel with its token.
        "vuziru/account/pro/session.json", "vuziru/account/pro/device.keys", "vuziru/account/pro/pending.json",
        "vuziru/account/pro/rules.json", "vuziru/profile.json", "updates/account.json", "updates/account.json.tmp",
        "updates/update.lock", "updates/last.json",
        // Mend: a secret's temporary file that a killed write left beside it holds the secret too.
        "updates/.account.json.Ab3dE5gH.tmp", "pro/.session.json.k2LmN0pQ.tmp", "pro/.pending.json.k2LmN0pQ.tmp",
        "pro/.device.keys.k2LmN0pQ.tmp", "vuziru/account/pro/.session.json.k2LmN0pQ.tmp",
        "updates/.last.json.Ab3dE5gH.tmp", "pro/.rules.json.k2LmN0pQ.tmp",
        // Mend: an update's program copy and package folders, also those a killed one left.
        "updates/runner-Ab3dE5gH/talvonix/talvonix-core", "updates/package-k2LmN0pQ/talvonix/talvonix-core",
        // Mend: the hybrid build's worker copies of the program, and their lock files.
        "updates/vuziru-workers/0123456789abcdef0123456789abcdef/talvonix-vuziru",
        "updates/vuziru-workers/0123456789abcdef0123456789abcdef.lock",
        // Mend: the temporary file of a killed review state save (of our own form only).
        "map_review/.state2.json.k2lmn0pq.tmp", "map_review/.state2.json.k2LmN0pQ.tmp"}) {
    w.write(w.data / name, "x");
  }
  // Under a project, store.json is kept but its key files, their temporary files and the locks are
  // not. The same names are repeated under cloud-unlinked-2 because the rule must hold for such a
  // folder as well as for cloud.
  for (const char* name :
       {"maps.html", ".maps.lock", ".cloud-connect.request", "history/.mirror.lock", "history/1.html",
        "cloud/store.json", "cloud/store.json.keys", "cloud/store.json.keys.old", "cloud/sync.lock",
        "cloud-unlinked-2/store.json", "cloud-unlinked-2/store.json.keys.old", "cloud-unlinked-2/sync.lock",
        "cloud/.store.json.keys.Ab3dE5gH.tmp", "cloud-unlinked-2/.store.json.keys.Ab3dE5gH.tmp"}) {
    w.write(m / name, "x");
  }
  const auto roots = core::backup::_roots(core::backup::_effective(cfg));
  // The exclusions come from the same configuration as the roots, since they are matched by place.
  // The last argument leaves out archive registries too.
  const auto inv = _inventory(roots, _excluded(cfg), true);
  const auto names = file_names(inv);
  // Names are ordered folder by folder and not as whole paths: cloud precedes cloud-unlinked-2,
  // although '-' sorts before '/' in a plain string comparison. Temporary files follow the file
  // they belong to, so those of rules.json and last.json stay. Of the two for state2.json only the
  // mixed-case suffix survives; the lower-case one is left out.
  const std::vector<std::string> expected = {
      "r000/map_review/.state2.json.k2LmN0pQ.tmp",
      "r000/map_review/state2.json",
      "r000/pro/.rules.json.k2LmN0pQ.tmp",
      "r000/pro/rules.json",
      "r000/projects/demo/cloud/store.json",
      "r000/projects/demo/cloud-unlinked-2/store.json",
      "r000/projects/demo/history/1.html",
      "r000/projects/demo/maps.html",
      "r000/recall/log.jsonl",
      "r000/secrets.txt",
      "r000/updates/.last.json.Ab3dE5gH.tmp",
      "r000/updates/last.json",
      "r000/vuziru/account/pro/rules.json",
      "r000/vuziru/profile.json",
      "r002/p/cache/kept.txt",
      "r002/p/s.jsonl",
  };
  EXPECT_EQ(names, expected);
  // An excluded folder must itself be absent, or a restore would create it empty. The folder
  // recall stays because only its state subfolder and some of its files are excluded.
  const auto dirs = dir_names(inv);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/cache"), 0);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/recall/state"), 0);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/recall"), 1);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/updates/runner-Ab3dE5gH"), 0);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/updates/package-k2LmN0pQ"), 0);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "r000/updates/vuziru-workers"), 0);
}

TEST(Inventory, ARegistryIsLeftOutOnlyWhenAsked) {
  World w;
  // The registry lies in a subfolder, so the flag has to work below the top of a root too.
  w.write(w.dir / "r/sub/.talvonix-archive-ids.json", "{}");
  const std::vector<Root> roots = {{"r000", (w.dir / "r").string()}};
  EXPECT_EQ(file_names(_inventory(roots, {}, true)).size(), 0u);
  EXPECT_EQ(file_names(_inventory(roots, {}, false)),
            (std::vector<std::string>{"r000/sub/.talvonix-archive-ids.json"}));
}

TEST(Inventory, RefusesLinksSpecialFilesAndNamesARestoreWouldRefuse) {
  World w;
  const fs::path r = w.dir / "r";
  fs::create_directories(r);
  // The walk throws at the first entry it refuses, so each bad entry below is removed before the
  // next is made; otherwise the earlier one could answer for the later one.
  const std::vector<Root> roots = {{"r000", r.string()}};
  fs::create_symlink("/etc", r / "link");
  EXPECT_EQ(World::refusal([&] { (void)_inventory(roots); }),
            "cannot copy a link or special file: " + (r / "link").string());
  fs::remove(r / "link");
  ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(World::refusal([&] { (void)_inventory(roots); }),
            "cannot copy a link or special file: " + (r / "pipe").string());
  fs::remove(r / "pipe");
  // The names hold a colon, a backslash and the byte 0xff, which cannot occur in valid UTF-8. Each
  // is legal in a Linux file name, so the inventory has to catch it before the copy is made.
  for (const std::string& name : {std::string("a:b"), std::string("a\\b"), std::string("bad\xff")}) {
    w.write(r / name, "x");
    EXPECT_EQ(World::refusal([&] { (void)_inventory(roots); }),
              "cannot copy a file whose name a restore refuses: " + (r / name).string());
    fs::remove(r / name);
  }
  // A root that is a link is followed; an excluded link is left out without error.
  fs::create_symlink(r, w.dir / "via");
  w.write(r / "f", "x");
  EXPECT_EQ(file_names(_inventory({{"r000", (w.dir / "via").string()}})), (std::vector<std::string>{"r000/f"}));
  // The same kind of link to /etc was refused above. Here its full path is in the excluded
  // folders, and the call succeeds only if exclusion is tested before the check for links.
  fs::create_symlink("/etc", r / "cache");
  core::backup::Exclusions excluded;
  excluded.folders = {(r / "cache").string()};
  EXPECT_EQ(file_names(_inventory(roots, excluded)), (std::vector<std::string>{"r000/f"}));
}

}  // namespace
}  // namespace backup_test
