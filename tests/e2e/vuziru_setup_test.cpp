// The hybrid executable's install and uninstall, run for real: a package folder made from the
// built talvonix-vuziru, installed into the sandbox's home, reconnected through its launcher,
// and removed again; and an unsigned package, taken only into an isolated home.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "core/release/program_folder.hpp"
#include "platform/faults.hpp"
#include "support/codex_client.hpp"
#include "support/hybrid_package.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

std::string hex(const std::string& bytes) { return base::digest::hex_digest(base::digest::Algorithm::sha256, bytes); }

// The built program with its manifest, signed with the test key unless `is_signed` is false;
// a release other than the default one is made in a folder of its own, with one more file.
fs::path package(const support::Sandbox& box, bool is_signed = true, const std::string& release = "1.2.3") {
  return support::hybrid_package(box, is_signed, release);
}

// The lines that name the command after an install: the launcher, its short command (made
// now or there already) and, as the sandbox's PATH lacks ~/.local/bin, how to reach it.
std::string command_lines(const support::Sandbox& box, bool fresh) {
  const fs::path launcher = box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
  const fs::path link = box.home() / ".local" / "bin" / "talvonix";
  return "  the command: " + launcher.string() + "\n" +
         (fresh ? "  the short command talvonix: " + link.string() + " -> " + launcher.string()
                : "  the short command talvonix is in " + link.string() + ", as it was") +
         "\n  the folder of the command is not on your PATH: type the command by its path, or once in this "
         "terminal: alias talvonix=" +
         launcher.string() + "\n";
}

// The one-time notice about the usage reports, naming the installer's command word.
std::string notice(const std::string& word) {
  return "Reports: once a day and after a failure Talvonix tells its developers which of its commands were run and "
         "which errors happened - no text of a chat, no question, no name of a folder or a file. What waits to be "
         "sent: " +
         word + " report auto status. To switch off: " + word + " report auto off.\n";
}

TEST(VuziruSetup, InstallsReconnectsAndUninstalls) {
  support::Sandbox box;
  const fs::path settings = box.write(box.home() / ".claude" / "settings.json", "{\"model\": \"x\"}\n");
  const fs::path base = box.home() / ".local" / "share" / "Talvonix";
  const fs::path launcher = base / "bin" / "talvonix";
  const fs::path record = box.home() / ".talvonix" / "install-connections.json";

  const auto installed = box.run({"install", "--source", package(box).string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_NE(installed.out.find(R"("hooks": 1, "signed": true, "assistants": ["claude"], "missing": ["Codex"])"),
            std::string::npos)
      << installed.out;
  EXPECT_NE(installed.err.find("Talvonix is connected to: Claude Code."), std::string::npos);
  EXPECT_NE(box.read(settings).find("/program/talvonix/talvonix-vuziru start --assistant claude"), std::string::npos);
  // The short command, as the hints write it, is a link to the launcher and runs the program.
  const fs::path link = box.home() / ".local" / "bin" / "talvonix";
  EXPECT_NE(installed.err.find(command_lines(box, true)), std::string::npos) << installed.err;
  ASSERT_EQ(fs::read_symlink(link), launcher);
  EXPECT_EQ(box.run_program(link.string(), {"--version"}).exit_code, 0);

  const std::string before = box.read(settings) + box.read(record) + box.read(launcher);
  const auto again = box.run_program(launcher.string(), {"install"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find(R"("hooks": 0)"), std::string::npos);
  EXPECT_NE(again.out.find(R"("reconnected": true)"), std::string::npos);
  EXPECT_NE(installed.err.find(notice(launcher.string())), std::string::npos) << installed.err;
  EXPECT_EQ(again.err.find("Reports:"), std::string::npos) << "the notice is given once";
  EXPECT_EQ(box.read(settings) + box.read(record) + box.read(launcher), before);

  const auto removed = box.run_program(launcher.string(), {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_NE(removed.err.find("The program Talvonix and its command are removed."), std::string::npos);
  EXPECT_NE(removed.err.find("  the short command link is removed: " + link.string() + "\n"), std::string::npos)
      << removed.err;
  EXPECT_EQ(box.read(settings), "{\n  \"model\": \"x\"\n}\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(base));
  EXPECT_FALSE(fs::exists(record));
}

// The hybrid install asks Codex as the free install does: it never started the client, so
// nothing said that Codex skips the untrusted hooks. Once trusted, the same lines say so.
TEST(VuziruSetup, TellsWhatCodexStillNeedsForItsHooks) {
  support::Sandbox box;
  const fs::path codex = box.write(box.home() / ".codex" / "hooks.json", "{}");
  support::put_codex_client(box, codex.parent_path());
  const auto installed = box.run({"install", "--source", package(box).string(), "--assistant", "codex"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::string trust_line =
      "Codex runs the hooks of Talvonix only once you trust them: open /hooks in Codex and trust Talvonix\n";
  EXPECT_EQ(installed.err,
            "Talvonix is connected to: Codex. Start a new chat: the hints come from the start of a chat.\n" +
                command_lines(box, true) +
                "    Codex SessionStart: needs review; trust Talvonix in /hooks\n"
                "    Codex UserPromptSubmit: needs review; trust Talvonix in /hooks\n" +
                trust_line + notice((box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix").string()));

  support::put_codex_client(box, codex.parent_path(), support::codex_trust_of(box, codex, "talvonix-vuziru "));
  const fs::path launcher = box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
  const auto again = box.run_program(launcher.string(), {"install", "--assistant", "codex"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "Talvonix is connected to: Codex. Start a new chat: the hints come from the start of a chat.\n" +
                           command_lines(box, false) +
                           "    Codex SessionStart: enabled and trusted\n"
                           "    Codex UserPromptSubmit: enabled and trusted\n");
}

// A setup of a newer release killed right after the swap leaves the program in place, never
// an empty folder, beside the kept bundle of its own release, so repair takes it (kept after
// the swap, the earlier release's bundle stood there); the stage it was killed with goes at
// the next setup.
TEST(VuziruSetup, AKillJustAfterTheSwapLeavesAProgramThatRunsAndRepairs) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  support::Sandbox box;
  const fs::path program_parent = box.home() / ".local" / "share" / "Talvonix" / "program";
  const fs::path launcher = box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
  ASSERT_EQ(box.run({"install", "--source", package(box).string()}).exit_code, 0);
  const fs::path newer = package(box, true, "9.9.9");
  box.set_env("TALVONIX_FAULT", "setup.swapped:1");
  const auto killed = box.run({"install", "--source", newer.string()});
  box.unset_env("TALVONIX_FAULT");
  ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
  EXPECT_EQ(box.read(program_parent / "talvonix" / "extra.txt"), "9.9.9\n");
  const auto version = box.run_program(launcher.string(), {"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  box.write(program_parent / "talvonix" / "extra.txt", "changed\n");
  const auto repaired = box.run_program(launcher.string(), {"repair"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
  EXPECT_EQ(box.read(program_parent / "talvonix" / "extra.txt"), "9.9.9\n");

  ASSERT_EQ(box.run({"install", "--source", newer.string()}).exit_code, 0);
  for (const auto& entry : fs::directory_iterator(program_parent)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vuziru-")) << entry.path();
  }
}

// A settings file that did not exist before the install stayed as "{}" after the uninstall;
// one that was there before, holding nothing, stays as it was.
TEST(VuziruSetup, UninstallRemovesASettingsFileOnlyTheInstallMade) {
  support::Sandbox box;
  fs::create_directories(box.home() / ".claude");
  const fs::path codex = box.write(box.home() / ".codex" / "hooks.json", "{}");
  const fs::path claude = box.home() / ".claude" / "settings.json";
  const fs::path launcher = box.home() / ".local" / "share" / "Talvonix" / "bin" / "talvonix";
  const auto installed = box.run({"install", "--source", package(box).string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_TRUE(fs::exists(claude));
  const auto removed = box.run_program(launcher.string(), {"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude)));
  EXPECT_EQ(box.read(codex), "{}");
}

TEST(VuziruSetup, UnsignedPackageOnlyIntoAnIsolatedHome) {
  support::Sandbox box;
  const std::string source = package(box, false).string();
  struct Case {
    std::string name;
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"unsigned refused, after the notice of a first install",
       {"install", "--source", source},
       1,
       notice("talvonix") +
           "Talvonix: no signed list of files: a copy of the source or a bundle made before the lists\n"},
      {"the user's own home",
       {"install", "--source", source, "--allow-unsigned"},
       1,
       "Talvonix: Unsigned tests require an isolated home\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = box.run(c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(box.home() / ".local" / "share" / "Talvonix"));
  }
  const fs::path isolated = box.root() / "isolated";
  fs::create_directories(isolated);
  const auto r = box.run({"install", "--source", source, "--allow-unsigned", "--home", isolated.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("signed": false)"), std::string::npos);
  EXPECT_TRUE(fs::exists(isolated / ".local" / "share" / "Talvonix" / "bin" / "talvonix"));
}

// A placed program that fails its --version probe is taken back out, and the failure ends the
// command as the installer's refusals do: "Talvonix: ...", 1.
TEST(VuziruSetup, AFailedProbeEndsLikeTheOtherRefusals) {
  support::Sandbox box;
  const fs::path folder = box.root() / "pkg";
  fs::create_directories(folder);
  const fs::path program = box.write(folder / "talvonix-vuziru", "#!/bin/sh\nexit 3\n");
  fs::permissions(program, fs::perms::owner_all);
  box.write(folder / "BUILD-MANIFEST.json", R"({"talvonix-vuziru": ")" + hex(box.read(program)) + R"("})");
  const fs::path isolated = box.root() / "isolated";
  fs::create_directories(isolated);
  const auto r = box.run({"install", "--source", folder.string(), "--allow-unsigned", "--home", isolated.string()});
  EXPECT_EQ(r.exit_code, 1);
  const std::string line = "Talvonix: the installed program ended --version with code 3\n";
  EXPECT_TRUE(r.err.ends_with(line)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(isolated / ".local" / "share" / "Talvonix" / "program" / "talvonix"));
}

TEST(VuziruSetup, UsageErrorsAndHelp) {
  support::Sandbox box;
  const auto help = box.run({"uninstall", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "usage: talvonix uninstall [-h] [--assistant {claude,codex}]");
  const auto bad = box.run({"install", "--assistant", "cursor"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(
      bad.err,
      "usage: talvonix install [-h] [--assistant {claude,codex}]\n"
      "talvonix install: error: argument --assistant: invalid choice: 'cursor' (choose from 'claude', 'codex')\n");
}

}  // namespace
