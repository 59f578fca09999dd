// The hybrid installer in process: the settings it writes for the assistants, the words that
// reach its launcher, the staged setup with its refusals and its undo, and the uninstall.
// Packages here hold a small shell script as their program, so a probe can be made to fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/merge.hpp"
#include "core/release/program_folder.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/launcher_words.hpp"
#include "vuziru/setup/staged_setup.hpp"
#include "vuziru/setup/uninstall.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using platform_test::read_text;
using platform_test::write_text;

// Package manifests, the marker's launcher digest and the refusal cases all use this one SHA-256
// helper, so an expected digest is computed from the content the test itself wrote.
std::string hex(const std::string& bytes) { return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes); }

Value json(const std::string& text) { return base::json::parse(text); }

// The first list is taken by value, so the append works on a copy. The callers need that: the same
// rule lists go into several expected results within one test.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The list from _allow is dereferenced unchecked, so the settings passed in must already hold an
// allow list. Rules are returned in stored order, because the tests compare positions as well as
// content.
std::vector<std::string> allow_of(const Value& data) {
  std::vector<std::string> out;
  for (const Value& rule : *core::connect::_allow(data)) out.push_back(rule.as_string());
  return out;
}

using platform_test::mode_of;

// A folder for the launcher that no PATH entry names.
class AssistantSettings : public ::testing::Test {
 protected:
  // With no usable PATH folder the short word does not count for the launcher, so the expected
  // lists hold only the rules with its full path. A machine that really has the program on PATH
  // would otherwise change the results.
  void SetUp() override { path_.set("/nonexistent-bin"); }
  platform_test::TempFolder tmp_;
  support::EnvVar path_{"PATH"};
  // This reads tmp_, so it must stay declared after it: members are initialised in declaration
  // order. The tests of this fixture never create the file, they only use its path.
  std::string launcher_ = (tmp_.path() / "bin" / "talvonix").string();
  std::string cmd_ = "/opt/x/talvonix-vuziru";
};

// Checks both the order and the stability of the result: other people's rules first, then the hook
// command's, then the launcher's. What settings() made must count as written, and a second run
// over it must find nothing to do.
TEST_F(AssistantSettings, LauncherRulesStandOnceAtTheVeryEnd) {
  const auto ours = core::connect::rules(cmd_);
  const auto launcher = core::connect::rules(launcher_);
  // Taken from inside the launcher's list, so a stray copy is neither its first rule nor all of
  // it. The list must have at least three rules.
  const std::string mid = launcher[2];
  struct Case {
    std::string name, allow;
    std::vector<std::string> want;
  };
  // In the second case the input is ls, mid, git, mid. Both copies of mid leave their old places,
  // ls and git keep their order, and mid comes back once, inside the launcher's block at the end.
  const Case cases[] = {
      {"no permissions", "", joined(ours, launcher)},
      {"launcher rule in the middle and twice",
       R"x(, "permissions": {"allow": ["Bash(ls:*)", ")x" + mid + R"x(", "Bash(git:*)", ")x" + mid + R"x("]})x",
       joined(joined({"Bash(ls:*)", "Bash(git:*)"}, ours), launcher)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case text is spliced in before the closing brace, which is why a case that adds
    // permissions begins with a comma.
    const Value data = json(R"({"cleanupPeriodDays": 3650)" + c.allow + "}");
    const auto made = vuziru::setup::settings(data, "claude", cmd_, "/s.json", launcher_);
    ASSERT_TRUE(made);
    EXPECT_EQ(allow_of(*made), c.want);
    EXPECT_TRUE(vuziru::setup::written(*made, "claude", cmd_, launcher_));
    // An empty result means that there is nothing to change. If this returned a value, repeated
    // setups would keep rewriting the settings file.
    EXPECT_FALSE(vuziru::setup::settings(*made, "claude", cmd_, "/s.json", launcher_));
    // The untouched input must not pass as written, even in the second case, where one launcher
    // rule is already present but in the wrong places.
    EXPECT_FALSE(vuziru::setup::written(data, "claude", cmd_, launcher_));
  }
}

// Holds written() to the order of the rules: the short word's rules are accepted after the full
// path's and refused before them, and a doubled or absent block of path rules is refused as well.
TEST_F(AssistantSettings, WrittenWantsTheLauncherRulesInTypedOrder) {
  // Starting from an empty object leaves no foreign rules in the list, so the hook command's own
  // rules are at its front. The cut in the loop below relies on that.
  const Value made = *vuziru::setup::settings(Value::object(), "claude", cmd_, "/s.json", launcher_);
  const auto word = core::connect::rules("talvonix");
  const auto launcher = core::connect::rules(launcher_);
  struct Case {
    std::string name;
    std::vector<std::string> tail;
    bool want;
  };
  const Case cases[] = {
      {"path rules", launcher, true},
      {"path rules, then the short word's once", joined(launcher, word), true},
      {"short word's first", joined(word, launcher), false},
      {"path rules twice", joined(launcher, launcher), false},
      {"path rules missing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a fresh copy, since the list is cut and extended in place.
    Value data = made;
    auto& allow = *core::connect::_allow(data);
    allow.resize(core::connect::RULE_WORDS.size());  // the hook command's own rules only
    for (const auto& rule : c.tail) allow.emplace_back(rule);
    EXPECT_EQ(vuziru::setup::written(data, "claude", cmd_, launcher_), c.want);
  }
}

TEST_F(AssistantSettings, HybridEntriesAreOursOnceLoaded) {
  vuziru::setup::load();
  // The program's path holds a space and is therefore quoted in the command, so recognising the
  // entry has to cope with shell quoting and not just split at blanks.
  const Value hook = json(R"({"type": "command", "command": "'/a b/talvonix-vuziru' start --assistant codex"})");
  EXPECT_TRUE(core::connect::_ours(hook));
  // This rule and the next name the same program and differ only in the word after it. The find
  // rule is claimed as ours and the uninstall rule is not, so the path alone does not decide.
  EXPECT_TRUE(core::connect::_rule_ours(Value("Bash(/a/talvonix-vuziru find:*)")));
  EXPECT_FALSE(core::connect::_rule_ours(Value("Bash(/a/talvonix-vuziru uninstall:*)")));
}

TEST(LauncherWords, ShortWordCountsOnlyForTheLauncherItself) {
  platform_test::TempFolder tmp;
  const fs::path bin = tmp.path() / "bin";
  const fs::path other = tmp.path() / "other";
  fs::create_directories(bin);
  fs::create_directories(other);
  // A second executable of the same name, for the case where PATH reaches a different copy before
  // the launcher.
  write_text(other / "talvonix", "#!/bin/sh\n");
  ::chmod((other / "talvonix").c_str(), 0755);
  const std::string launcher = (bin / "talvonix").string();
  support::EnvVar path("PATH");
  struct Case {
    std::string name, path;
    bool written, is_short;
    std::string spoken;
  };
  // The first PATH has empty entries and a slash after the folder, and still counts as naming it.
  // There the file does not exist yet, so two forms are typed while the spoken one stays the full
  // path. A foreign copy earlier on PATH takes the short word away altogether.
  const Case cases[] = {
      {"not written, folder on PATH", "::" + bin.string() + "/:", false, true, launcher},
      {"written, found", bin.string(), true, true, "talvonix"},
      {"another copy first", other.string() + ":" + bin.string(), true, false, launcher},
      {"not on PATH", "/nonexistent-bin", true, false, launcher},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The launcher of the previous case would otherwise still be there when a case wants it
    // unwritten. Removing a file that does not exist is no error here.
    fs::remove(launcher);
    if (c.written) {
      write_text(launcher, "#!/bin/sh\n");
      ::chmod(launcher.c_str(), 0755);
    }
    path.set(c.path);
    EXPECT_EQ(vuziru::setup::is_short(launcher), c.is_short);
    // Two forms mean the full path and the short word, one means the full path alone.
    EXPECT_EQ(vuziru::setup::typed(launcher).size(), c.is_short ? 2u : 1u);
    EXPECT_EQ(vuziru::setup::spoken(launcher), c.spoken);
  }
}

// A home with Claude Code's folder, and packages whose program is a script.
class StagedSetup : public ::testing::Test {
 protected:
  // The three variables could point setup at the real folders of whoever runs the tests; unset,
  // the paths fall under home_. Only Claude's folder is created, which is why the first install
  // reports Codex as missing.
  void SetUp() override {
    claude_.unset();
    codex_.unset();
    xdg_.unset();
    fs::create_directories(home_ / ".claude");
  }

  // A signed package whose program ends --version with `code`.
  fs::path package(const std::string& name, int code = 0, bool is_signed = true) {
    const fs::path folder = tmp_.path() / name;
    // The script's exit status is what setup's probe sees: 0 lets the install go on, and 1 makes
    // it fail after the package itself was accepted.
    release_test::put(folder, "talvonix-vuziru", "#!/bin/sh\nexit " + std::to_string(code) + "\n");
    ::chmod((folder / "talvonix-vuziru").c_str(), 0755);
    // The package's own name is the content, so a test can read this file later and tell which
    // package stands in a folder.
    release_test::put(folder, "lib/data.txt", name);
    // Left out of the manifest on purpose; the install test expects that this folder does not
    // reach the installed program.
    release_test::put(folder, "__pycache__/x.pyc", "x");
    // Must be written before signing, as a file changed after that is refused. Cases that replace
    // the manifest sign the package again for the same reason.
    release_test::put(folder, "BUILD-MANIFEST.json",
                      R"({"talvonix-vuziru": ")" + hex(read_text(folder / "talvonix-vuziru")) +
                          R"(", "lib/data.txt": ")" + hex(name) + R"("})");
    if (is_signed) release_test::sign(folder);
    return folder;
  }

  // The profile is not created beforehand. After a first install it exists and holds an empty
  // object.
  Value install(const fs::path& source) {
    return vuziru::setup::setup(source.string(), home_.string(), profile_.string());
  }

  // The marker text makes an absent file differ from an empty one, and the error code keeps the
  // existence check from throwing.
  std::string read_or_none(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored) ? read_text(path) : std::string("<none>");
  }

  // Finds the folders setup leaves beside the program by a part of their name. The program's
  // parent folder must exist, or the iterator throws, and the order is unspecified, so callers
  // make sure there is exactly one match before they take the front.
  std::vector<std::string> siblings(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(base_ / "program")) {
      if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }

  platform_test::TempFolder tmp_;
  support::EnvVar claude_{"CLAUDE_CONFIG_DIR"}, codex_{"CODEX_HOME"}, xdg_{"XDG_DATA_HOME"};
  // The paths from here on build on each other and on tmp_, so their declaration order matters.
  // base_ is the usual data folder under a home when XDG_DATA_HOME is unset.
  fs::path home_ = tmp_.path() / "home";
  fs::path profile_ = home_ / ".talvonix" / "vuziru" / "profile.json";
  fs::path base_ = home_ / ".local" / "share" / "Talvonix";
  fs::path folder_ = base_ / "program" / "talvonix";
  fs::path launcher_ = base_ / "bin" / "talvonix";
  fs::path marker_ = base_ / "program" / "talvonix.vuziru.json";
  fs::path settings_ = home_ / ".claude" / "settings.json";
  fs::path record_ = home_ / ".talvonix" / "install-connections.json";
};

TEST_F(StagedSetup, InstallsAndThenReconnectsWithoutChange) {
  // The first run on an empty home: the profile, marker, launcher, settings and connection record
  // are all new, and there is no previous program to report.
  const Value first = install(package("pkg"));
  EXPECT_EQ(
      release_test::shown(first),
      R"({"installed": ")" + folder_.string() + R"(", "launcher": ")" + launcher_.string() +
          R"(", "previous": null, "profile": ")" + profile_.string() +
          R"(", "hooks": 1, "signed": true, "assistants": ["claude"], "missing": ["Codex"], "reconnected": false})");
  // The quoted "$@" passes arguments on unchanged, blanks included, and exec replaces the shell,
  // so the program's exit status is the launcher's.
  EXPECT_EQ(read_text(launcher_), "#!/bin/sh\nexec " + (folder_ / "talvonix-vuziru").string() + " \"$@\"\n");
  EXPECT_EQ(mode_of(launcher_), 0700u);
  // The marker keeps the launcher's digest, so a launcher that was edited later can be told from
  // the one setup wrote.
  EXPECT_EQ(read_text(marker_), R"({"profile": ")" + profile_.string() +
                                    R"(", "kind": "vuziru", "previous": null, "launcher_sha256": ")" +
                                    hex(read_text(launcher_)) + R"("})");
  EXPECT_EQ(mode_of(marker_), 0600u);
  EXPECT_EQ(read_text(profile_), "{}");
  EXPECT_EQ(mode_of(profile_), 0600u);
  EXPECT_FALSE(fs::exists(folder_ / "__pycache__"));
  EXPECT_TRUE(fs::exists(base_ / "release" / "talvonix.tar.gz"));

  const std::string settings = read_text(settings_), record = read_text(record_), marker = read_text(marker_);
  // The source is now the installed folder itself, which makes this a reconnection and not an
  // install. It must add no hooks and leave the settings, record and marker byte for byte as they
  // were.
  const Value again = vuziru::setup::setup(folder_.string(), home_.string(), profile_.string());
  EXPECT_EQ(*again.find("reconnected"), Value(true));
  EXPECT_EQ(*again.find("hooks"), Value(0));
  EXPECT_EQ(read_text(settings_), settings);
  EXPECT_EQ(read_text(record_), record);
  EXPECT_EQ(read_text(marker_), marker);
}

// After "two" the kept folder holds "one"; after "three" it holds "two" and "one" is gone. So old
// programs do not pile up, and the answer names the folder that was really kept.
TEST_F(StagedSetup, SecondInstallKeepsOnePreviousFolder) {
  install(package("one"));
  install(package("two"));
  const Value third = install(package("three"));
  ASSERT_EQ(siblings(".previous-").size(), 1u);
  EXPECT_EQ(third.find("previous")->as_string(), siblings(".previous-").front());
  EXPECT_EQ(read_text(folder_ / "lib" / "data.txt"), "three");
  EXPECT_EQ(read_text(fs::path(siblings(".previous-").front()) / "lib" / "data.txt"), "two");
}

TEST_F(StagedSetup, FailedProbePutsTheFormerProgramBack) {
  install(package("good"));
  // Taken after the good install, to show that the failed one restores these files exactly and
  // does not merely write valid ones.
  const std::string launcher = read_text(launcher_), settings = read_text(settings_), record = read_text(record_),
                    marker = read_text(marker_);
  EXPECT_THROW(install(package("bad", 1)), std::runtime_error);
  EXPECT_EQ(read_text(folder_ / "lib" / "data.txt"), "good");
  EXPECT_EQ(read_text(launcher_), launcher);
  EXPECT_EQ(read_text(settings_), settings);
  EXPECT_EQ(read_text(record_), record);
  EXPECT_EQ(read_text(marker_), marker);
  // The rejected program stays under a .failed- name. The staging folder must be gone, and so must
  // the .previous- one, because the former program has moved back into place.
  ASSERT_EQ(siblings(".failed-").size(), 1u);
  EXPECT_EQ(read_text(fs::path(siblings(".failed-").front()) / "lib" / "data.txt"), "bad");
  EXPECT_TRUE(siblings(".vuziru-").empty());
  EXPECT_TRUE(siblings(".previous-").empty());
}

TEST_F(StagedSetup, FailureAfterTheSettingsPutsThemAndTheRecordBack) {
  write_text(settings_, R"({"model": "x"})");
  fs::create_directories(base_);
  write_text(base_ / "bin", "not a folder");  // the launcher's folder cannot be made
  EXPECT_THROW(install(package("pkg")), platform::OsError);
  // Compared as text, so settings that were only parsed and written back in another layout would
  // fail here.
  EXPECT_EQ(read_text(settings_), R"({"model": "x"})");
  // The record did not exist before the install, so undoing it means removing the file, not
  // leaving an empty one.
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(siblings(".failed-").size(), 1u);
}

// A fresh install writes its marker before the program stands; failing, it takes that marker
// away, or puts back the one a killed install had left.
TEST_F(StagedSetup, AFailedFreshInstallLeavesTheMarkerAsItFoundIt) {
  struct Case {
    std::string name;
    std::optional<std::string> left;  // the marker before the install
  };
  const std::string left = R"({"profile": ")" + profile_.string() + R"(", "kind": "vuziru", "previous": null})";
  const Case cases[] = {{"no marker", std::nullopt}, {"a killed install's marker", left}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, above all its marker, so that each case starts from
    // exactly the state it describes.
    fs::remove_all(base_);
    if (c.left) {
      fs::create_directories(marker_.parent_path());
      write_text(marker_, *c.left);
    }
    // The flag becomes 0 or 1, giving the packages bad-0 and bad-1, so the second case does not
    // build on the folder of the first.
    EXPECT_THROW(install(package("bad-" + std::to_string(c.left.has_value()), 1)), std::runtime_error);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(read_or_none(marker_), c.left.value_or("<none>"));
    EXPECT_FALSE(fs::exists(base_ / "release" / "talvonix.next.tar.gz"));
  }
  // What the failed runs left stands in no next install's way.
  install(package("good"));
  // There was no cleaning before this last install: the failed folder and the left marker of the
  // second case were still in place.
  EXPECT_EQ(read_text(folder_ / "lib" / "data.txt"), "good");
}

// The cases share one home and run in order. The third needs the p1 package the first one built,
// and the last puts a folder in the program's place, which would get in the way of any case after
// it.
TEST_F(StagedSetup, RefusesBeforeTouchingTheProgram) {
  struct Case {
    std::string name;
    std::function<fs::path()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"digest of another file",
       [&] {
         const fs::path p = package("p1");
         // The file holds "p1" while the manifest gives the digest of "other". The new signature
         // covers this manifest, so the refusal comes from the digest and not from the signature.
         release_test::put(p, "BUILD-MANIFEST.json", R"({"lib/data.txt": ")" + hex("other") + R"("})");
         release_test::sign(p);
         return p;
       },
       "Damaged package: lib/data.txt"},
      {"upper-case digest",
       [&] {
         const fs::path p = package("p2");
         std::string digest = hex("p2");
         // The digest is the right one apart from its letter case, so the comparison must be
         // exact.
         for (char& ch : digest) ch = static_cast<char>(std::toupper(ch));
         release_test::put(p, "BUILD-MANIFEST.json", R"({"lib/data.txt": ")" + digest + R"("})");
         release_test::sign(p);
         return p;
       },
       "Damaged package: lib/data.txt"},
      {"a key outside the package",
       [&] {
         const fs::path p = package("p3");
         // p1/lib/data.txt exists and the digest given for it is correct, so only the path leading
         // out of the package can cause the refusal.
         release_test::put(p, "BUILD-MANIFEST.json", R"({"../p1/lib/data.txt": ")" + hex("p1") + R"("})");
         release_test::sign(p);
         return p;
       },
       "Damaged package: ../p1/lib/data.txt"},
      {"a folder as key",
       [&] {
         const fs::path p = package("p4");
         release_test::put(p, "BUILD-MANIFEST.json", R"({"lib": ")" + hex("") + R"("})");
         release_test::sign(p);
         return p;
       },
       "Damaged package: lib"},
      {"a file changed after signing",
       [&] {
         const fs::path p = package("p5");
         // Not signed again. The manifest's digest is wrong now too, yet the message is the one
         // about the signed release, so that check comes first.
         release_test::put(p, "lib/data.txt", "changed");
         return p;
       },
       "files of the program differ from the release (1: lib/data.txt) - run: talvonix repair"},
      {"a foreign folder in the program's place",
       [&] {
         // An empty folder with no marker beside it is not taken for an earlier install and is not
         // replaced.
         fs::create_directories(folder_);
         return package("p6");
       },
       "Unrelated installation directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = c.arrange();
    try {
      install(source);
      // Reached only if install() returns, so a refusal that never came cannot pass unnoticed.
      ADD_FAILURE() << "installed";
    } catch (const base::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
    EXPECT_FALSE(fs::exists(launcher_));
    EXPECT_FALSE(fs::exists(marker_));
  }
}

TEST_F(StagedSetup, UnrelatedLauncherIsRefused) {
  fs::create_directories(launcher_.parent_path());
  // There is no marker here, so nothing shows this script to be one that setup wrote. It must
  // survive unchanged, and the program must not be installed beside it.
  write_text(launcher_, "#!/bin/sh\necho mine\n");
  try {
    install(package("pkg"));
    ADD_FAILURE() << "installed";
  } catch (const base::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Unrelated launcher");
  }
  EXPECT_EQ(read_text(launcher_), "#!/bin/sh\necho mine\n");
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StagedSetup, UninstallRemovesTheProgramAndGivesTheSettingsBack) {
  write_text(settings_, R"({"model": "x"})");
  install(package("pkg"));
  const Value removed = vuziru::setup::remove(home_.string());
  EXPECT_EQ(*removed.find("program"), Value(folder_.string()));
  EXPECT_EQ(*removed.find("launcher"), Value(launcher_.string()));
  EXPECT_EQ(*removed.find("assistants"), json(R"(["claude"])"));
  // The content comes back but the layout does not: what was one line is now indented.
  EXPECT_EQ(read_text(settings_), "{\n  \"model\": \"x\"\n}");  // no final line feed, as before
  EXPECT_FALSE(fs::exists(base_));
  EXPECT_FALSE(fs::exists(record_));
  // The profile is kept, while the program, the launcher and the connection record go.
  EXPECT_TRUE(fs::exists(profile_));
}

// The edited text no longer matches the digest in the marker. Uninstall then leaves the file alone
// and reports a null launcher, but still removes the program and the marker.
TEST_F(StagedSetup, UninstallLeavesAnEditedLauncher) {
  install(package("pkg"));
  write_text(launcher_, "#!/bin/sh\necho edited\n");
  const Value removed = vuziru::setup::remove(home_.string());
  EXPECT_TRUE(removed.find("launcher")->is_null());
  EXPECT_EQ(read_text(launcher_), "#!/bin/sh\necho edited\n");
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
