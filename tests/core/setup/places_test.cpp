/*
 * Checks where an installation goes and whether a program copy answers as this release. The
 * folders come from the environment handed in, with XDG_DATA_HOME ahead of HOME, and the running
 * bundle must be complete before places gives them out. finds starts the copy's entry file and
 * compares its output, so its tests use small shell scripts as the entry, and once a real core.
 */
#include "core/setup/places.hpp"

#include <gtest/gtest.h>

#include "core/connect/install_texts.hpp"
#include "core/setup/fake_bundle.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "support/test_bundle.hpp"

namespace {

using core::connect::InstallError;

TEST(NativeBase, TakesXdgDataHomeOnlyWhenAbsolute) {
  platform_test::TempFolder home;
  // HOME is given with its links already resolved, so the expected path holds even where the
  // temporary folder is reached through a link.
  const std::string home_path = std::filesystem::canonical(home.path()).string();
  const std::string fallback = home_path + "/.local/share/Talvonix";
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::string want;
  };
  const Case cases[] = {
      {"absolute", "/srv/data", "/srv/data/Talvonix"},
      {"relative", "rel/data", fallback},
      {"empty", "", fallback},
      {"unset", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Environment env = {{"HOME", home_path}};
    // Keeps "unset" apart from "empty": without a value the variable is missing from the
    // environment altogether. Both must fall back to HOME.
    if (c.xdg) env["XDG_DATA_HOME"] = *c.xdg;
    EXPECT_EQ(core::setup::native_base(env), c.want);
  }
}

TEST(Places, AreProgramAndBinUnderTheNativeBase) {
  platform_test::TempFolder box;
  const auto bundle = setup_test::fake_bundle(box.path() / "bundle", "exit 0");
  const platform::Environment env = {{"HOME", box.path().string()}, {"XDG_DATA_HOME", "/srv/data"}};
  const core::setup::Places found = core::setup::places(env, bundle.string());
  EXPECT_EQ(found.modules, "/srv/data/Talvonix/program");
  EXPECT_EQ(found.commands, "/srv/data/Talvonix/bin");
  EXPECT_EQ(core::setup::launcher_file(), "talvonix");
}

TEST(Places, RefuseARunningProgramThatIsNoCompleteBundle) {
  platform_test::TempFolder box;
  const auto bundle = setup_test::fake_bundle(box.path() / "bundle", "exit 0");
  // The folder and its other files remain; the missing entry file alone makes the bundle
  // incomplete.
  std::filesystem::remove(bundle / "talvonix-core");
  try {
    core::setup::places({{"HOME", box.path().string()}}, bundle.string());
    FAIL() << "no refusal";
  } catch (const InstallError& e) {
    EXPECT_EQ(e.key(), "native-package");
    EXPECT_EQ(e.args(), std::vector<std::string>{bundle.string()});
  }
}

TEST(Finds, TheRealCoreAnswersWithThisRelease) {
  platform_test::TempFolder box;
  support::EnvVar tmpdir("TMPDIR");
  std::filesystem::create_directories(box.path() / "tmp");
  // Points the temporary folder of this process into the box, so whatever the probe creates there
  // and forgets shows up in the last check.
  tmpdir.set((box.path() / "tmp").string());
  const auto bundle = support::make_test_bundle(box.path() / "talvonix");
  const platform::Environment env = {{"HOME", box.path().string()}, {"LANG", "C.UTF-8"}};
  EXPECT_TRUE(core::setup::finds(env, bundle.string()));
  EXPECT_TRUE(platform_test::names_in(box.path() / "tmp").empty());
}

TEST(Finds, ABrokenCopyIsNotFound) {
  const std::string ours = "talvonix " + std::string(core::setup::program_release());
  struct Case {
    const char* name;
    std::string script;
    bool want;
  };
  // Blanks around the answer are dropped, but the rest must equal the release line exactly and the
  // exit status must be 0. The last two scripts print only when their condition holds, so a wrong
  // working folder or a leaked HOME gives empty output and the result false.
  const Case cases[] = {
      {"answers with blanks around", "printf '  " + ours + "\\n\\n'", true},
      {"older release", "echo 'talvonix 0.0.1'", false},
      {"more text on its line", "echo '" + ours + " (build)'", false},
      {"fails", "echo '" + ours + "'; exit 1", false},
      {"started from the probe's own folder", "case $PWD in */talvonix-away-*) echo '" + ours + "';; esac", true},
      {"gets exactly the environment given", "[ \"$PROBE\" = yes ] && [ -z \"$HOME\" ] && echo '" + ours + "'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::TempFolder box;
    const auto bundle = setup_test::fake_bundle(box.path() / "talvonix", c.script);
    EXPECT_EQ(core::setup::finds({{"PROBE", "yes"}, {"PATH", "/usr/bin:/bin"}}, bundle.string()), c.want);
  }
  platform_test::TempFolder box;
  // A missing copy is an ordinary false, not an exception.
  EXPECT_FALSE(core::setup::finds({}, (box.path() / "nothing").string()));
}

}  // namespace
