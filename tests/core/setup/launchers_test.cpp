/*
 * Checks which files count as our launcher, judged by their content, and when place_launcher
 * writes one or refuses. Every test works in a temporary folder of its own with a fake bundle, so
 * real launchers are not touched. place_launcher answers true when it put a launcher there and
 * false when the same one already stood; a refusal is an InstallError, whose key tells the reason.
 */
#include "core/setup/launchers.hpp"

#include <gtest/gtest.h>

#include "core/bundle/native.hpp"
#include "core/connect/install_texts.hpp"
#include "core/setup/fake_bundle.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::connect::InstallError;

const std::string HEAD(core::setup::LAUNCHER_HEAD);

TEST(OurLauncher, TellsOursFromForeignFiles) {
  platform_test::TempFolder box;
  const auto bundle = setup_test::fake_bundle(box.path() / "program" / "talvonix", "exit 0");
  const fs::path native = box.path() / "bin" / "talvonix";
  fs::create_directories(native.parent_path());
  platform_test::write_text(native, core::bundle::cmd_text((bundle / "talvonix-core").string(), native.string()));
  EXPECT_TRUE(core::setup::_is_our_launcher(native.string()));
  // Still ours once its program folder is gone: the install mends the place, the uninstall
  // takes the launcher away.
  const fs::path orphan = box.path() / "bin" / "orphan";
  platform_test::write_text(orphan,
                            core::bundle::cmd_text((box.path() / "gone" / "talvonix-core").string(), orphan.string()));
  EXPECT_TRUE(core::setup::_is_our_launcher(orphan.string()));
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  // The "#!" and 398 letters fill exactly 400 bytes, so the line feed is byte 401 and the head
  // after it no longer counts. With a short "#!" line the head on the second line is accepted. The
  // CRLF case shows that the head must match byte for byte, line ends included.
  const Case cases[] = {
      {"script head", HEAD + "\nanything", true},
      {"script head after #!", "#!/usr/bin/python3 -I\n" + HEAD, true},
      {"#! without a line feed in 400 bytes", "#!" + std::string(398, 'x') + "\n" + HEAD, false},
      {"head with CRLF", "# -*- coding: utf-8 -*-\r\n\"\"\"Talvonix: memory for AI - the launcher", false},
      {"foreign", "#!/bin/sh\necho hello\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_test::write_text(box.path() / "f", c.text);
    EXPECT_EQ(core::setup::_is_our_launcher((box.path() / "f").string()), c.want);
  }
  // A missing file and a folder both answer false; an exception from either would fail the test.
  EXPECT_FALSE(core::setup::_is_our_launcher((box.path() / "missing").string()));
  EXPECT_FALSE(core::setup::_is_our_launcher(box.path().string()));
}

TEST(PlaceLauncher, NeverWritesOverAForeignFile) {
  // The link points to a name that does not exist, so a check that follows links would take the
  // place for free. It has to count as taken all the same.
  const std::function<void(const fs::path&)> makers[] = {
      [](const fs::path& p) { platform_test::write_text(p, "#!/bin/sh\necho mine\n"); },
      [](const fs::path& p) { fs::create_directories(p); },
      [](const fs::path& p) { fs::create_symlink("gone", p); },
  };
  for (const auto& make : makers) {
    platform_test::TempFolder box;
    const auto bundle = setup_test::fake_bundle(box.path() / "program" / "talvonix", "exit 0");
    const fs::path launcher = box.path() / "bin" / "talvonix";
    fs::create_directories(launcher.parent_path());
    make(launcher);
    try {
      core::setup::place_launcher(launcher.string(), bundle.string());
      ADD_FAILURE() << "no refusal";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.key(), "taken");
    }
    // The exact list also shows that a refusal leaves no half-written or temporary file beside the
    // foreign one.
    EXPECT_EQ(platform_test::names_in(launcher.parent_path()), std::vector<std::string>{"talvonix"});
  }
}

TEST(PlaceLauncher, ReplacesOurOwnAndKeepsTheSame) {
  platform_test::TempFolder box;
  const auto bundle = setup_test::fake_bundle(box.path() / "program" / "talvonix", "exit 0");
  const fs::path launcher = box.path() / "bin" / "talvonix";
  fs::create_directories(launcher.parent_path());
  platform_test::write_text(launcher, HEAD + "\nold script launcher\n");
  EXPECT_TRUE(core::setup::place_launcher(launcher.string(), bundle.string()));
  EXPECT_TRUE(core::bundle::launcher(launcher.string()));
  // Nothing changed since the call before, so the same launcher is kept and the answer is false.
  EXPECT_FALSE(core::setup::place_launcher(launcher.string(), bundle.string()));
}

TEST(PlaceLauncher, RefusesAPathWithALineBreak) {
  platform_test::TempFolder box;
  const auto bundle = setup_test::fake_bundle(box.path() / "program" / "talvonix", "exit 0");
  const auto odd_bundle = setup_test::fake_bundle(box.path() / "odd\nprogram" / "talvonix", "exit 0");
  struct Case {
    fs::path launcher;
    fs::path bundle;
    fs::path named;
  };
  // The last case has a plain launcher path but a line feed in the bundle's path, so the error
  // must name the bundle. In the first two it names the launcher.
  const Case cases[] = {
      {box.path() / "bin\n" / "talvonix", bundle, box.path() / "bin\n" / "talvonix"},
      {box.path() / "bin\r" / "talvonix", bundle, box.path() / "bin\r" / "talvonix"},
      {box.path() / "bin" / "talvonix", odd_bundle, odd_bundle},
  };
  for (const auto& c : cases) {
    try {
      core::setup::place_launcher(c.launcher.string(), c.bundle.string());
      ADD_FAILURE() << "no refusal";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.key(), "odd-path");
      EXPECT_EQ(e.args(), std::vector<std::string>{c.named.string()});
    }
  }
  // Even the plain "bin" is absent, so the paths are checked before any folder is made.
  for (const char* folder : {"bin\n", "bin\r", "bin"}) EXPECT_FALSE(fs::exists(box.path() / folder));
}

}  // namespace
