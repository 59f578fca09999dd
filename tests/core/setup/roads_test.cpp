// The refusals of the install and uninstall roads that must come before their first write:
// each case builds a small home, runs the road in this process with an environment of its own,
// and checks the refusal's key and that not one file or folder changed anywhere in the home
// or the program place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/connect/install_texts.hpp"
#include "core/release/program_folder.hpp"
#include "core/setup/install_road.hpp"
#include "core/setup/uninstall_road.hpp"
#include "platform/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::connect::InstallError;

// Every entry below `root`: its kind and, for a file or a link, its contents or target.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keyed by path and sorted, so two snapshots compare equal whatever order the folders were read
  // in. Modes and times are not recorded.
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string key = fs::relative(p, root).string();
    // Links come first, because is_directory follows them: a link to a folder would count as a
    // folder, and a dangling one would be read as a file.
    if (fs::is_symlink(p)) {
      found[key] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(p)) {
      found[key] = "folder";
    } else {
      found[key] = "file:" + platform_test::read_text(p);
    }
  }
  return found;
}

// A home with both assistants' folders, an empty program place and a bundle to install from.
struct World {
  // Must stay the first member: the paths below are built from it in order of declaration.
  platform_test::TempFolder temp;
  fs::path home = temp.path() / "home";
  fs::path data = temp.path() / "data";
  fs::path bundle = temp.path() / "bundle" / "talvonix";
  platform::Environment env;

  // The bundle is left unsigned. A case that needs an official bundle calls sign itself, so it can
  // also choose what to change after the signing.
  World() {
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".codex");
    fs::create_directories(data);
    release_test::put(bundle, "talvonix-core", "#!/bin/sh\n");
    fs::permissions(bundle / "talvonix-core", fs::perms(0755));
    release_test::put(bundle, "talvonix-bundle.json",
                      R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "release": "1.2.3"})");
    // An isolated home: the assistants' folder variables are not set, so nothing outside the
    // home can be reached.
    env = {{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}, {"PATH", "/usr/bin:/bin"}};
  }
  // Lists the files as they are at this moment; anything put into the bundle later makes it differ
  // from its release.
  void sign() const { release_test::sign(bundle, "1.2.3"); }
  std::string install(std::optional<std::string_view> named = std::nullopt) const {
    std::vector<std::string> lines;
    // The bundle's path is passed in, so the road installs from the box and not from the program
    // that runs the test.
    const std::string head = core::setup::_install(home.string(), named, "en", env, lines, bundle.string());
    EXPECT_EQ(lines, std::vector<std::string>{});
    return head;
  }
  std::string uninstall() const {
    std::vector<std::string> lines;
    return core::setup::_uninstall(home.string(), std::nullopt, "en", env, lines);
  }
};

// The table is written before any World exists, so arrange receives the fresh one and the expected
// arguments use marks in place of its paths.
struct Case {
  std::string name;
  std::function<void(World&)> arrange;
  std::string key;
  std::vector<std::string> args;  // with <HOME> for the home folder, <DATA> for the program place
};

// Takes the arguments by value, so the table keeps its marks. With the data folder at /tmp/x/data,
// "<DATA>/Talvonix/bin/talvonix" becomes "/tmp/x/data/Talvonix/bin/talvonix".
std::vector<std::string> filled(std::vector<std::string> args, const World& w) {
  for (std::string& arg : args) {
    for (const auto& [mark, by] : {std::pair<std::string, std::string>{"<HOME>", w.home.string()},
                                   std::pair<std::string, std::string>{"<DATA>", w.data.string()}}) {
      // Replaces the first occurrence of each mark only, so an argument must not hold the same
      // mark twice.
      if (const auto at = arg.find(mark); at != std::string::npos) arg.replace(at, mark.size(), by);
    }
  }
  return args;
}

void expect_refused_untouched(const Case& c, const std::function<void(const World&)>& road) {
  SCOPED_TRACE(c.name);
  World w;
  c.arrange(w);
  // Taken after arrange, so the files of the case itself do not count as changes, and from the top
  // folder, so writes into the home, the program place or the bundle all show.
  const auto before = tree(w.temp.path());
  try {
    road(w);
    ADD_FAILURE() << "no refusal";
  } catch (const InstallError& e) {
    EXPECT_EQ(e.key(), c.key);
    EXPECT_EQ(e.args(), filled(c.args, w));
  }
  EXPECT_EQ(tree(w.temp.path()), before);
}

TEST(InstallRoad, RefusesBeforeTheFirstWrite) {
  const std::string settings = "<HOME>/.claude/settings.json";
  // Each case but the first signs the bundle and then spoils one thing. Without the signature the
  // road would stop at "not-official" and never reach the refusal that the case is about.
  const Case cases[] = {
      {"unsigned bundle",
       [](World&) {},
       "not-official",
       {"no signed list of files: a copy of the source or a bundle made before the lists"}},
      {"bundle changed after signing",
       [](World& w) {
         w.sign();
         // One file more than the signed list is enough; none of the listed files has changed.
         release_test::put(w.bundle, "added.txt", "x");
       },
       "not-official",
       {"files of the program differ from the release (1: added.txt) - run: talvonix repair"}},
      {"settings file that is not an object",
       [](World& w) {
         w.sign();
         release_test::put(w.home, ".claude/settings.json", "[1]");
       },
       "not-object",
       {settings}},
      {"settings file holding a number that would not come back the same",
       [](World& w) {
         w.sign();
         // A double cannot hold this number: it reads as 1, so writing the file back would change
         // a setting that belongs to the user. The refusal names the number as it was written.
         release_test::put(w.home, ".codex/hooks.json", R"({"n": 1.0000000000000000001})");
       },
       "lossy",
       {"<HOME>/.codex/hooks.json", "1.0000000000000000001"}},
      {"installation record of another shape",
       [](World& w) {
         w.sign();
         // Valid JSON, but "assistants" is a plain string here, so a check that the file parses
         // would not be enough.
         release_test::put(w.home, ".talvonix/install-connections.json", R"({"version": 1, "assistants": "claude"})");
       },
       "shape",
       {"<HOME>/.talvonix/install-connections.json", "installation", "an Talvonix installation record"}},
      {"foreign file at the launcher's place",
       [](World& w) {
         w.sign();
         // The script is not one of our launchers, so the road must not overwrite it.
         release_test::put(w.data, "Talvonix/bin/talvonix", "#!/bin/sh\necho mine\n");
       },
       "taken",
       {"<DATA>/Talvonix/bin/talvonix"}},
      {"dangling link at the launcher's place",
       [](World& w) {
         w.sign();
         fs::create_directories(w.data / "Talvonix/bin");
         // The target does not exist, so a check that follows the link would take the place for
         // free.
         fs::create_symlink(w.temp.path() / "gone", w.data / "Talvonix/bin/talvonix");
       },
       "taken",
       {"<DATA>/Talvonix/bin/talvonix"}},
      {"program place with a line break",
       [](World& w) {
         w.sign();
         // The folder is never created: the path alone is refused, and the message carries it with
         // the line break in it.
         w.env["XDG_DATA_HOME"] = w.data.string() + "/a\nb";
       },
       "odd-path",
       {"<DATA>/a\nb/Talvonix/program"}},
      {"edition with the maps in place (a marker naming no edition)",
       [](World& w) {
         w.sign();
         const fs::path dest = w.data / "Talvonix/program/talvonix";
         release_test::put(dest, "talvonix-core", "#!/bin/sh\n");
         fs::permissions(dest / "talvonix-core", fs::perms(0755));
         // The marker has no "edition" key, and that counts as the edition with the maps; only a
         // marker that says "free" can stand for the other one.
         release_test::put(
             dest, "talvonix-bundle.json",
             R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "release": "1.0"})");
       },
       "pro-installed",
       {}},
      {"free marker in place beside the maps module of the script form",
       [](World& w) {
         w.sign();
         const fs::path dest = w.data / "Talvonix/program/talvonix";
         release_test::put(dest, "talvonix-core", "#!/bin/sh\n");
         fs::permissions(dest / "talvonix-core", fs::perms(0755));
         release_test::put(
             dest, "talvonix-bundle.json",
             R"({"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": "free", "release": "1.0"})");
         // The marker says free, yet this file beside it decides: a copy that holds the maps
         // module is treated as the edition with the maps.
         release_test::put(dest, "maps.py", "");
       },
       "pro-installed",
       {}},
      {"named assistant without its folder",
       [](World& w) {
         w.sign();
         fs::remove(w.home / ".codex");
       },
       "absent",
       {"Codex", "<HOME>/.codex"}},
  };
  for (const Case& c : cases) {
    // The name is passed for the last case only, which is picked out by its text here; renaming
    // that case in the table means changing this line too.
    expect_refused_untouched(c, [&](const World& w) {
      (void)w.install(c.name == "named assistant without its folder" ? std::optional<std::string_view>("codex")
                                                                     : std::nullopt);
    });
  }
}

TEST(InstallRoad, RefusesSettingsFoldersItCannotWriteInto) {
  // Permission bits do not stop root, so the folder made read-only below would still take the
  // write and no refusal would come.
  if (platform::user_id() == 0) GTEST_SKIP() << "root writes into any folder";
  World w;
  w.sign();
  release_test::put(w.home, ".claude/settings.json", "{}\n");
  // The settings file keeps its own mode; it is the folder that no longer takes new or renamed
  // entries. The refusal still names the file.
  fs::permissions(w.home / ".claude", fs::perms(0555));
  const auto before = tree(w.temp.path());
  try {
    (void)w.install();
    ADD_FAILURE() << "no refusal";
  } catch (const InstallError& e) {
    EXPECT_EQ(e.key(), "no-write-settings");
    EXPECT_EQ(e.args(), std::vector<std::string>{(w.home / ".claude/settings.json").string()});
  }
  EXPECT_EQ(tree(w.temp.path()), before);
  // Entries cannot be removed from a folder without write permission, so the temporary folder
  // could not be cleared away with the mode left at 0555.
  fs::permissions(w.home / ".claude", fs::perms(0755));
}

TEST(UninstallRoad, RefusesBrokenFilesBeforeTheFirstWrite) {
  // Our hooks stand in Codex's file, so a road that wrote before reading everything would
  // change it before it meets the broken file.
  const std::string ours =
      R"({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "/x/bin/talvonix start --assistant codex"}]}]}})";
  // No case signs the bundle: the uninstall road is not given one.
  const Case cases[] = {
      {"settings file that is not an object",
       [&](World& w) {
         release_test::put(w.home, ".codex/hooks.json", ours);
         release_test::put(w.home, ".claude/settings.json", "[]");
       },
       "not-object",
       {"<HOME>/.claude/settings.json"}},
      {"installation record of another shape",
       [&](World& w) {
         release_test::put(w.home, ".codex/hooks.json", ours);
         release_test::put(w.home, ".talvonix/install-connections.json", R"({"version": "1"})");
       },
       "shape",
       {"<HOME>/.talvonix/install-connections.json", "installation", "an Talvonix installation record"}},
  };
  for (const Case& c : cases) {
    // No assistant is named, so the road covers both, and the broken file of one must hold back
    // the change to the other.
    expect_refused_untouched(c, [](const World& w) { (void)w.uninstall(); });
  }
}

}  // namespace
