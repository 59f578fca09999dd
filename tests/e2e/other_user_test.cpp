// Commands run over settings files that are not the running user's own, and settings folders
// that take no new files: root with the person's HOME kept (sudo -E, su without "-") once made
// ~/.claude/settings.json root's, mode 0600, through the refresh before a command, so that
// Claude Code loaded none of it and every later command of the person's stopped on it; and an
// uninstall that met a read-only ~/.codex had already taken Claude Code's lines out. Root runs
// are checked against the test user's files (only root can make them another user's); the
// read-only folders are checked as an unprivileged user, since root passes every mode.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "support/hybrid_package.hpp"
#include "support/sandbox.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;

constexpr const char* TESTER = "talvonix-tester";

// Each entry below a folder with its owner, mode and, for a file, the digest of its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) != 0) continue;
    std::string line = std::to_string(facts.st_uid) + " " + std::to_string(facts.st_mode & 07777);
    if (S_ISREG(facts.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      line += " " + base::digest::hex_digest(base::digest::Algorithm::sha256, bytes.str());
    }
    found[entry.path().string()] = line;
  }
  return found;
}

// tree_of without the hybrid's usage counts, which count a refused command too.
std::map<std::string, std::string> uncounted(std::map<std::string, std::string> tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.first.ends_with("/.talvonix/vuziru/reports.json"); });
  return tree;
}

// The entries below `folder` that do not belong to `uid`.
std::vector<std::string> not_owned_by(const fs::path& folder, uid_t uid) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) == 0 && facts.st_uid != uid) found.push_back(entry.path().string());
  }
  return found;
}

void chown_tree(const fs::path& folder, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// A person's home in a sandbox, all of it the test user's: the person installs, and root runs
// commands over it with the same HOME.
struct PersonHome {
  support::Sandbox box;
  fs::path data = box.root() / "data";
  fs::path launcher = data / "Talvonix" / "bin" / "talvonix";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";
  fs::path toml = box.home() / ".codex" / "config.toml";
  fs::path record = box.home() / ".talvonix" / "install-connections.json";
  std::string cmd = core::config::quoted(launcher.string());
  uid_t uid = 0;
  gid_t gid = 0;

  PersonHome() {
    box.set_env("XDG_DATA_HOME", data.string());
    box.set_env("PATH", "/usr/bin:/bin");
    box.write(claude, "{\"model\": \"x\"}\n");
    box.write(codex, "{}\n");
    box.write(toml, "model = \"x\"\n");
  }
  // Hands the whole sandbox to the test user; false (the test skips) when there is none.
  bool hand_over() {
    const struct passwd* tester = ::getpwnam(TESTER);
    if (tester == nullptr) return false;
    uid = tester->pw_uid;
    gid = tester->pw_gid;
    chown_tree(box.root(), uid, gid);
    return true;
  }
  // `program words` run as the person, with the sandbox's environment, HOME included.
  RunOutput as_person(const std::string& program, const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"-p", "-u", TESTER, "--", program};
    all.insert(all.end(), words.begin(), words.end());
    return box.run_program("/usr/sbin/runuser", all);
  }
  bool hooked(const fs::path& file, std::string_view key) const {
    return core::connect::connected(core::connect::read(file.string()).document, key, cmd);
  }
  // The person's files as the person left them: our hooks out of both settings files again.
  void unhook() const {
    for (const fs::path& file : {claude, codex}) {
      const std::string before = box.read(file);
      base::json::Value document =
          core::connect::without(core::connect::read(file.string()).document, file == claude ? "claude" : "codex");
      box.write(file, base::json::dump(document));
      ASSERT_EQ(::lchown(file.c_str(), uid, gid), 0);
      ASSERT_NE(box.read(file), before);
    }
  }
};

std::string refusal(const fs::path& path) {
  return "talvonix: not done: " + path.string() + " belongs to the user " + TESTER +
         ", and written by another user it would no longer be theirs; nothing is changed: run the command as " +
         TESTER + ", or, when a run as root left it there, give it back to its user with sudo chown\n";
}

TEST(OtherUser, RootWithThePersonsHomeLeavesTheirSettingsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run over another user's files";
  PersonHome w;
  const fs::path bundle =
      support::make_test_bundle(w.box.root() / "bundle" / "talvonix", support::Signing::signed_list);
  if (!w.hand_over()) GTEST_SKIP() << "no test user " << TESTER << ": scripts/test.sh makes it";
  const RunOutput installed = w.as_person((bundle / "talvonix-core").string(), {"install"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  w.unhook();
  const auto before = tree_of(w.box.home());

  // A command through sudo -E: the refresh before it finds both hooks missing.
  const RunOutput found = w.box.run_program(w.launcher.string(), {"find", "hello"});
  EXPECT_EQ(found.err.find("not done"), std::string::npos) << found.err;
  for (const fs::path& file : {w.claude, w.codex, w.toml, w.record}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(tree_of(w.box.home()).at(file.string()), before.at(file.string()));
  }
  EXPECT_EQ(not_owned_by(w.box.home(), w.uid), std::vector<std::string>{});

  // Install and uninstall as root refuse, naming the owner, and change nothing.
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"install", (bundle / "talvonix-core").string(), {"install"}},
      {"uninstall", w.launcher.string(), {"uninstall"}},
      {"uninstall of Codex", w.launcher.string(), {"uninstall", "--assistant", "codex"}},
  };
  const auto program_before = tree_of(w.data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutput r = w.box.run_program(c.program, c.words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, refusal(w.record));
    EXPECT_EQ(tree_of(w.box.home()), before);
    EXPECT_EQ(tree_of(w.data), program_before);
  }

  // The person's own next command works, and puts the hooks back as the person's.
  const RunOutput next = w.as_person(w.launcher.string(), {"find", "hello"});
  EXPECT_EQ(next.err.find("not done"), std::string::npos) << next.err;
  EXPECT_TRUE(w.hooked(w.claude, "claude"));
  EXPECT_TRUE(w.hooked(w.codex, "codex"));
  EXPECT_EQ(not_owned_by(w.box.home(), w.uid), std::vector<std::string>{});
  const RunOutput removed = w.as_person(w.launcher.string(), {"uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(w.hooked(w.claude, "claude"));
  EXPECT_FALSE(fs::exists(w.record));
}

// The settings files alone another user's (an earlier run as root made them so): the refresh
// of root's own installation passes over them in silence, and root's install names their owner.
TEST(OtherUser, SettingsFilesOfAnotherUserStopRootsInstallAndAreLeftByItsRefresh) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run over another user's files";
  PersonHome w;
  const fs::path bundle =
      support::make_test_bundle(w.box.root() / "bundle" / "talvonix", support::Signing::signed_list);
  ASSERT_EQ(w.box.run_program((bundle / "talvonix-core").string(), {"install"}).exit_code, 0);
  w.uid = 0;
  w.gid = 0;
  w.unhook();
  const struct passwd* tester = ::getpwnam(TESTER);
  if (tester == nullptr) GTEST_SKIP() << "no test user " << TESTER << ": scripts/test.sh makes it";
  for (const fs::path& folder : {w.claude.parent_path(), w.codex.parent_path()}) {
    chown_tree(folder, tester->pw_uid, tester->pw_gid);
  }
  const auto before = tree_of(w.box.home());
  const RunOutput found = w.box.run_program(w.launcher.string(), {"find", "hello"});
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(tree_of(w.box.home()), before);

  const RunOutput again = w.box.run_program((bundle / "talvonix-core").string(), {"install"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, refusal(w.claude));
  EXPECT_EQ(tree_of(w.box.home()), before);
}

// The hybrid build's own install and uninstall refuse alike.
TEST(OtherUser, RootsHybridSetupOverThePersonsHomeChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run over another user's files";
  PersonHome w;
  w.box.unset_env("XDG_DATA_HOME");
  const fs::path package = support::hybrid_package(w.box);
  if (!w.hand_over()) GTEST_SKIP() << "no test user " << TESTER << ": scripts/test.sh makes it";
  const RunOutput installed = w.as_person(TALVONIX_VUZIRU_EXE, {"install", "--source", package.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const fs::path launcher = w.box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
  ASSERT_TRUE(fs::exists(launcher));
  const auto before = tree_of(w.box.home());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"install", "--source", package.string()}, std::vector<std::string>{"uninstall"}}) {
    SCOPED_TRACE(words.front());
    const RunOutput r = w.box.run_program(launcher.string(), words);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(std::string("belongs to the user ") + TESTER), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(w.box.home()), before);
  }
  const RunOutput removed = w.as_person(launcher.string(), {"uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(w.record));
}

// With one settings folder read-only, an uninstall took the other assistant's lines out and
// then stopped, leaving the record, so that the next command wrote those lines back. Now it
// checks every folder first and changes nothing; once the folder is writable again, all goes.
TEST(OtherUser, UninstallWithAReadOnlySettingsFolderChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders: the suite checks this as its test user";
  struct Case {
    const char* folder;
    bool hybrid;
  };
  const Case cases[] = {{".claude", false}, {".codex", false}, {".claude", true}, {".codex", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.hybrid ? " hybrid" : " free"));
    PersonHome w;
    fs::path launcher = w.launcher;
    if (c.hybrid) {
      w.box.unset_env("XDG_DATA_HOME");
      const RunOutput installed = w.box.run({"install", "--source", support::hybrid_package(w.box).string()});
      ASSERT_EQ(installed.exit_code, 0) << installed.err;
      launcher = w.box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
    } else {
      const fs::path bundle =
          support::make_test_bundle(w.box.root() / "bundle" / "talvonix", support::Signing::signed_list);
      ASSERT_EQ(w.box.run_program((bundle / "talvonix-core").string(), {"install"}).exit_code, 0);
    }
    const fs::path closed = w.box.home() / c.folder;
    const fs::path settings = closed / (std::string(c.folder) == ".claude" ? "settings.json" : "hooks.json");
    const auto before = tree_of(w.box.home());
    const fs::perms open = fs::status(closed).permissions();
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    const RunOutput refused = w.box.run_program(launcher.string(), {"uninstall"});
    fs::permissions(closed, open);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("nothing can be written beside " + settings.string() +
                               ", the settings file; nothing is changed"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(uncounted(tree_of(w.box.home())), uncounted(before));

    const RunOutput removed = w.box.run_program(launcher.string(), {"uninstall"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_FALSE(fs::exists(w.record));
    EXPECT_EQ(w.box.read(w.claude), "{\n  \"model\": \"x\"\n}\n");
    EXPECT_EQ(w.box.read(w.codex), "{}\n");
  }
}

}  // namespace
