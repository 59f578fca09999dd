// install and uninstall as a person runs them: the real core executable in a signed bundle
// folder installs itself into a temporary home whose assistants' settings files already hold
// other tools' hooks; the program, its launcher and both hook files are checked, a second
// install changes nothing, a placed copy that does not answer is taken back, the installed
// launcher answers a real prompt event, and uninstall gives back both settings files as they
// were. Also the words the commands take and the stop line of a refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/cli/cli.hpp"
#include "core/config/command_text.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/release/program_folder.hpp"
#include "platform/faults.hpp"
#include "support/chat_journals.hpp"
#include "support/codex_client.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::RunOutput;
using support::Sandbox;

// Other tools' hooks and rules, in a person's spacing, with a key order to keep.
constexpr std::string_view CLAUDE_BEFORE = R"~({
    "zeta" :1,
  "hooks":{"UserPromptSubmit":[{"matcher":"","hooks":[{"type":"command","command":"other-tool prompt","timeout":30}]}]},
  "permissions": {"allow": ["Bash(npm test:*)"]},
  "énergie": "ünïcode ✓", "alpha": {"b": 2, "a": 1}
}
)~";
constexpr std::string_view CODEX_BEFORE =
    R"~({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "lint --fast"}]}]}, "x-note": "é"})~";

// A signed free bundle folder <root>/<name>/talvonix with the files `extra` besides.
fs::path make_bundle(const Sandbox& box, const std::string& name, const std::vector<std::string>& extra = {}) {
  return support::make_test_bundle(box.root() / name / "talvonix", support::Signing::signed_list, extra);
}

// The names in a folder, sorted; none when it is missing.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// The compact JSON of a settings file: equal for equal values in equal key order.
std::string value_of(const fs::path& file) { return base::json::dump(core::connect::read(file.string()).document); }

struct Installed {
  Sandbox box;
  fs::path data = box.root() / "data";
  fs::path base = data / "Talvonix";
  fs::path dest = base / "program" / "talvonix";
  fs::path launcher = base / "bin" / "talvonix";
  fs::path short_command = box.home() / ".local" / "bin" / "talvonix";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";
  fs::path copies = box.home() / ".talvonix" / "install-copies";
  fs::path bundle;
  std::string cmd = core::config::quoted(launcher.string());

  Installed() {
    box.set_env("XDG_DATA_HOME", data.string());
    // No Codex client can be found: its trust is reported as not checked.
    box.set_env("PATH", "/usr/bin:/bin");
    box.write(claude, CLAUDE_BEFORE);
    box.write(codex, CODEX_BEFORE);
    bundle = make_bundle(box, "bundle");
  }
  RunOutput install(const fs::path& from) const {
    return box.run_program((from / "talvonix-core").string(), {"install"});
  }

  // The lines on the short command when nothing foreign stands at its place and its folder is
  // not on PATH (the fixture's PATH is /usr/bin:/bin).
  std::string link_report(bool fresh) const {
    return (fresh ? "  the short command talvonix: " + short_command.string() + " -> " + launcher.string()
                  : "  the short command talvonix is in " + short_command.string() + ", as it was") +
           "\n  the folder of the command is not on your PATH: type the command by its path, or once in this "
           "terminal: alias talvonix=" +
           launcher.string() + "\n";
  }

  // The report of an install that finds the settings files as the fixtures wrote them.
  std::string first_report(const std::vector<std::string>& kept) const {
    const std::string h = box.home().string();
    return "Preparing the program and its search index before connecting hooks. Large archives can take time.\n"
           "Talvonix is installed.\n"
           "  the program is put into " +
           dest.string() +
           "\n"
           "  the command: " +
           cmd + "\n" + link_report(true) + "  standalone program: " + dest.string() +
           "/talvonix-core (no external Python needed)\n"
           "  Claude Code: the hint and the thread at the start are connected in " +
           claude.string() +
           "\n"
           "    the file as it was: " +
           (copies / kept.at(0)).string() +
           "\n"
           "    Claude Code keeps conversation transcripts for 3650 days\n"
           "  Codex: hook commands are recorded in " +
           codex.string() +
           "\n"
           "    the file as it was: " +
           (copies / kept.at(1)).string() +
           "\n"
           "    Codex runs a hook only after you trust the hook itself in /hooks, whether or not it trusts the folder\n"
           "    Codex: hook state could not be checked; open /hooks and review Talvonix\n"
           "What next:\n"
           "  1. " +
           cmd +
           " find \"two three words\"   - words you remember from an earlier chat\n"
           "  2. start a new chat in a folder you worked in and ask about a file or a command by its name: the hint comes before the answer\n"
           "  3. " +
           cmd +
           " recall why   - what the hint told the last times, or why it kept silent\n"
           "  to remove: " +
           cmd + " uninstall\n";
  }
};

TEST(Install, PlacesTheProgramAndConnectsBothAssistantsAroundOtherToolsHooks) {
  Installed w;
  const RunOutput r = w.install(w.bundle);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> kept = names(w.copies);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].starts_with("claude-settings.json.")) << kept[0];
  EXPECT_TRUE(kept[1].starts_with("codex-hooks.json.")) << kept[1];
  EXPECT_EQ(w.box.read(w.copies / kept[0]), CLAUDE_BEFORE);
  EXPECT_EQ(w.box.read(w.copies / kept[1]), CODEX_BEFORE);
  EXPECT_EQ(r.out, w.first_report(kept));

  // The program folder is the bundle, read-only; beside it the notices; the kept bundle.
  EXPECT_EQ(names(w.dest), names(w.bundle));
  EXPECT_EQ(w.box.read(w.dest / "talvonix-bundle.json"), w.box.read(w.bundle / "talvonix-bundle.json"));
  EXPECT_EQ(fs::status(w.dest / "talvonix-core").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(names(w.base / "program"), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "talvonix"}));
  EXPECT_EQ(names(w.base / "release"), std::vector<std::string>{"talvonix.tar.gz"});
  EXPECT_EQ(names(w.base), (std::vector<std::string>{"bin", "program", "release"}));
  const RunOutput version = w.box.run_program(w.launcher.string(), {"--version"});
  EXPECT_EQ(version.out, "talvonix " + std::string(core::cli::RELEASE) + "\n");

  // Both files connected to the launcher, with the foreign entries kept in their places.
  const Value claude = core::connect::read(w.claude.string()).document;
  const Value codex = core::connect::read(w.codex.string()).document;
  EXPECT_TRUE(core::connect::connected(claude, "claude", w.cmd));
  EXPECT_TRUE(core::connect::connected(codex, "codex", w.cmd));
  EXPECT_EQ(base::json::dump(core::connect::without(codex, "codex")),
            base::json::dump(base::json::parse(CODEX_BEFORE)));
}

TEST(Install, ASecondInstallChangesNothing) {
  Installed w;
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const std::string claude = w.box.read(w.claude);
  const std::string codex = w.box.read(w.codex);
  const std::vector<std::string> kept = names(w.copies);
  const RunOutput again = w.install(w.bundle);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string h = w.box.home().string();
  EXPECT_EQ(
      again.out,
      "Preparing the program and its search index before connecting hooks. Large archives can take time.\n"
      "Talvonix is already installed: nothing to change.\n"
      "  the program is in " +
          w.dest.string() +
          ", as it was\n"
          "  the command: " +
          w.cmd + "\n" + w.link_report(false) + "  standalone program: " + w.dest.string() +
          "/talvonix-core (no external Python needed)\n"
          "  Claude Code: connected in " +
          w.claude.string() +
          ", as it was\n"
          "    Claude Code keeps conversation transcripts for 3650 days\n"
          "  Codex: hook commands are recorded in " +
          w.codex.string() +
          "\n"
          "    Codex: hook state could not be checked; open /hooks and review Talvonix\n"
          "What next:\n"
          "  1. " +
          w.cmd +
          " find \"two three words\"   - words you remember from an earlier chat\n"
          "  2. start a new chat in a folder you worked in and ask about a file or a command by its name: the hint comes before the answer\n"
          "  3. " +
          w.cmd +
          " recall why   - what the hint told the last times, or why it kept silent\n"
          "  to remove: " +
          w.cmd + " uninstall\n");
  EXPECT_EQ(w.box.read(w.claude), claude);
  EXPECT_EQ(w.box.read(w.codex), codex);
  EXPECT_EQ(names(w.copies), kept);
}

TEST(Install, APlacedCopyThatDoesNotAnswerIsTakenBack) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Installed w;
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const std::string claude = w.box.read(w.claude);
  const fs::path newer = make_bundle(w.box, "newer", {"extra.txt"});
  // The placed copy dies when it is asked for its version, which only the probe asks.
  w.box.set_env("TALVONIX_FAULT", "version:1");
  const RunOutput r = w.install(newer);
  w.box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Told as it ended: the new copy is taken back out, not put in.
  EXPECT_EQ(r.err, "talvonix: not done: the new program is taken back out of " + w.dest.string() + ": " +
                       (newer / "talvonix-core").string() +
                       " does not find it from another folder; the earlier program is in place again\n");
  // The working copy is back, whole, and nothing of the swap is left beside it.
  EXPECT_EQ(names(w.dest), names(w.bundle));
  EXPECT_EQ(names(w.base / "program"), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "talvonix"}));
  EXPECT_EQ(w.box.read(w.claude), claude);
  const RunOutput version = w.box.run_program(w.launcher.string(), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
}

// An install killed right after the swap: the new copy has the place, not yet read-only, and
// the copy it replaced still lies beside it. The program runs, repair takes it (the kept
// bundle is of its release), and the next install leaves no swap folder behind.
TEST(Install, AKillJustAfterTheSwapLeavesAProgramThatRunsAndRepairs) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Installed w;
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const fs::path newer = support::make_test_bundle(w.box.root() / "newer" / "talvonix", support::Signing::signed_list,
                                                   {"extra.txt"}, "99.0.0");
  w.box.set_env("TALVONIX_FAULT", "place.swapped:1");
  const RunOutput killed = w.install(newer);
  w.box.unset_env("TALVONIX_FAULT");
  ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
  EXPECT_EQ(w.box.read(w.dest / "extra.txt"), "extra.txt\n");

  const RunOutput version = w.box.run_program(w.launcher.string(), {"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  const RunOutput repaired = w.box.run_program(w.launcher.string(), {"repair"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.out << repaired.err;
  EXPECT_EQ(w.box.run_program(w.launcher.string(), {"verify"}).exit_code, 0);

  const RunOutput again = w.install(newer);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(names(w.base / "program"), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "talvonix"}));
  EXPECT_EQ(names(w.dest), names(newer));
}

// The install's short command, a link in ~/.local/bin, runs the program: the launcher finds
// it from its own real folder, not from the link's.
TEST(Install, TheLauncherRunsThroughALinkInAnotherFolder) {
  Installed w;
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const fs::path link = w.box.home() / ".local" / "bin" / "talvonix";
  ASSERT_EQ(fs::read_symlink(link), w.launcher);
  const RunOutput version = w.box.run_program(link.string(), {"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "talvonix " + std::string(core::cli::RELEASE) + "\n");
}

// The short command is made only where nothing stands, told with its place (and with PATH's
// gap when its folder is not on PATH), and uninstall takes away only the link it made.
TEST(Install, TheShortCommandIsMadeWhereNothingStandsAndOnlyOursIsRemoved) {
  enum class Before { nothing, foreign_file, foreign_link };
  struct Case {
    const char* name;
    Before before;
    bool on_path;
  };
  const Case cases[] = {
      {"nothing there, folder off PATH", Before::nothing, false},
      {"nothing there, folder on PATH", Before::nothing, true},
      {"another program's file", Before::foreign_file, false},
      {"a link to another program", Before::foreign_link, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed w;
    const fs::path link = w.short_command;
    const std::string h = w.box.home().string();
    if (c.on_path) w.box.set_env("PATH", (link.parent_path().string() + ":/usr/bin:/bin"));
    if (c.before == Before::foreign_file) w.box.write(link, "#!/bin/sh\necho other\n");
    if (c.before == Before::foreign_link) {
      fs::create_directories(link.parent_path());
      fs::create_symlink("/usr/bin/true", link);
    }
    const RunOutput r = w.install(w.bundle);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string made = "  the short command talvonix: " + link.string() + " -> " + w.launcher.string() + "\n";
    const std::string taken = "  " + link.string() + " is another command named talvonix; it is left as it is\n";
    const std::string off_path = "  the folder of the command is not on your PATH";
    const bool ours = c.before == Before::nothing;
    EXPECT_EQ(r.out.find(made) != std::string::npos, ours) << r.out;
    EXPECT_EQ(r.out.find(taken) != std::string::npos, !ours) << r.out;
    EXPECT_EQ(r.out.find(off_path) != std::string::npos, ours && !c.on_path) << r.out;
    if (ours) {
      EXPECT_EQ(fs::read_symlink(link), w.launcher);
    }
    if (c.before == Before::foreign_link) {
      EXPECT_EQ(fs::read_symlink(link), "/usr/bin/true");
    }

    const RunOutput out = w.box.run_program(w.launcher.string(), {"uninstall"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out.find("  the short command link is removed: " + link.string() + "\n") != std::string::npos, ours)
        << out.out;
    EXPECT_EQ(fs::is_symlink(link) || fs::exists(link), !ours);
    if (c.before == Before::foreign_file) {
      EXPECT_EQ(w.box.read(link), "#!/bin/sh\necho other\n");
    }
    if (c.before == Before::foreign_link) {
      EXPECT_EQ(fs::read_symlink(link), "/usr/bin/true");
    }
  }
}

TEST(Install, TheInstalledHookAnswersAPromptEvent) {
  Installed w;
  w.box.write(w.box.home() / ".claude/projects/-w-shop/0a1b2c3d-old1.jsonl",
              journal_lines::claude_user("old-1", "/w/shop", "the billing-worker.py deploy broke on friday",
                                         "2026-01-10T09:00:00Z") +
                  journal_lines::claude_reply("old-1", "/w/shop", "I fixed billing-worker.py after the rollback.",
                                              "2026-01-10T09:01:00Z"));
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  // The prepared index is fresh: the hook starts no indexer that would outlive the test.
  w.box.write(w.box.home() / ".talvonix/recall/index.stamp", "");
  // The hook command as Claude Code runs it: the text from settings.json, through a shell.
  const Value claude = core::connect::read(w.claude.string()).document;
  const Value& group = claude.find("hooks")->find("UserPromptSubmit")->as_array().back();
  const std::string command = group.find("hooks")->as_array().at(0).find("command")->as_string();
  EXPECT_EQ(command, w.cmd + " recall --assistant claude");
  const RunOutput r = w.box.run_program(
      "/bin/sh", {"-c", command}, R"({"session_id": "cur-1", "prompt": "what happened with billing-worker.py?"})");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"billing-worker.py\""), std::string::npos) << r.out;
}

// Codex lists new hooks as untrusted and its `codex exec` skips them without a word: the
// install asks Codex and, while it lists one of ours as untrusted, ends by telling the person
// to trust them in /hooks. Once the person did, the next install says they are trusted.
TEST(Install, TheReportEndsWithWhatCodexStillNeeds) {
  Installed w;
  // Without the top-level key that Codex does not know (see the test below).
  w.box.write(w.codex, R"({"hooks": {"SessionStart": [{"hooks": [{"type": "command", "command": "lint --fast"}]}]}})");
  support::put_codex_client(w.box, w.codex.parent_path());
  const std::string trust_line =
      "Codex runs the hooks of Talvonix only once you trust them: open /hooks in Codex and trust Talvonix\n";
  const RunOutput first = w.install(w.bundle);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("    Codex SessionStart: needs review; trust Talvonix in /hooks\n"
                           "    Codex UserPromptSubmit: needs review; trust Talvonix in /hooks\n"),
            std::string::npos)
      << first.out;
  EXPECT_TRUE(first.out.ends_with("  to remove: " + w.cmd + " uninstall\n" + trust_line)) << first.out;

  const support::CodexTrust ours = support::codex_trust_of(w.box, w.codex, w.cmd + " ");
  ASSERT_EQ(ours.size(), 2u);
  // Only one of the two trusted: the line stays; both: it goes.
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    support::put_codex_client(w.box, w.codex.parent_path(), support::CodexTrust(ours.begin(), ours.begin() + count));
    const RunOutput again = w.install(w.bundle);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("    Codex SessionStart: enabled and trusted\n"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.ends_with(trust_line), count == 1) << again.out;
  }
}

// Codex cannot read a hooks.json with a top-level key it does not know: it runs none of its
// hooks and lists none to trust. The install wrote ours there and said only "could not be
// checked"; it relays Codex's own reason instead, and so does the refresh that rewrites the file.
TEST(Install, RelaysThatCodexCannotReadTheHooksFile) {
  Installed w;  // its hooks.json holds "x-note"
  support::put_codex_client(w.box, w.codex.parent_path());
  const std::string line = "    Codex cannot read " + w.codex.string() +
                           ": unknown field `x-note`, expected `description` or `hooks`; it runs none of the hooks "
                           "there until the file is mended\n";
  const RunOutput r = w.install(w.bundle);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Codex: hook commands are recorded in " + w.codex.string() + "\n"), std::string::npos);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("could not be checked"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("open /hooks in Codex and trust"), std::string::npos) << r.out;

  w.box.write(w.codex, CODEX_BEFORE);
  const RunOutput refreshed = w.box.run_program(w.launcher.string(), {"where"});
  EXPECT_EQ(refreshed.exit_code, 0);
  EXPECT_EQ(refreshed.err, line);
}

TEST(Uninstall, TakesOutProgramLauncherAndHooksAndGivesBackTheSettings) {
  Installed w;
  const std::string claude_before = value_of(w.claude);
  const std::string codex_before = value_of(w.codex);
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const std::vector<std::string> first_copies = names(w.copies);
  const RunOutput r = w.box.run_program(w.launcher.string(), {"uninstall"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> kept = names(w.copies);
  ASSERT_EQ(kept.size(), 4u);
  std::vector<std::string> added;
  for (const std::string& name : kept) {
    if (std::find(first_copies.begin(), first_copies.end(), name) == first_copies.end()) added.push_back(name);
  }
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(r.out,
            "Talvonix is removed.\n"
            "  Claude Code: the lines of Talvonix are taken out of " +
                w.claude.string() +
                "\n"
                "    the file as it was: " +
                (w.copies / added[0]).string() +
                "\n"
                "  Codex: the lines of Talvonix are taken out of " +
                w.codex.string() +
                "\n"
                "    the file as it was: " +
                (w.copies / added[1]).string() +
                "\n"
                "  the short command link is removed: " +
                w.short_command.string() +
                "\n"
                "  the program is removed from " +
                w.dest.string() +
                "\n"
                "  the command is removed: " +
                w.launcher.string() +
                "\n"
                "  the memory stays where it was: " +
                (w.box.home() / ".talvonix").string() + "\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.dest)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.launcher)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.short_command)));
  // Nothing is left of the program place: its emptied folders went too.
  EXPECT_FALSE(fs::exists(w.base));
  EXPECT_EQ(value_of(w.claude), claude_before);
  EXPECT_EQ(value_of(w.codex), codex_before);
  EXPECT_FALSE(fs::exists(w.box.home() / ".talvonix/install-connections.json"));
  // A second uninstall finds nothing of the program.
  const RunOutput again = w.box.run_program((w.bundle / "talvonix-core").string(), {"uninstall"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "Nothing of Talvonix is installed here: nothing to remove.\n");
}

// The launcher is ours by its own text, also once its program folder is gone: deleted by
// hand, or moved aside by an install killed between the two renames it once made. The install
// then mends the place, and the uninstall takes away the launcher and everything beside it.
TEST(Uninstall, ALauncherWhoseProgramFolderIsGoneIsStillOurs) {
  struct Case {
    const char* how;
    std::function<void(const Installed&)> lose;
  };
  const Case cases[] = {
      {"deleted", [](const Installed& w) { fs::remove_all(w.dest); }},
      {"moved aside by a killed run",
       [](const Installed& w) {
         fs::create_directories(w.dest.parent_path() / ".talvonix-old-k1ll3d");
         fs::rename(w.dest, w.dest.parent_path() / ".talvonix-old-k1ll3d" / "talvonix");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Installed w;
    ASSERT_EQ(w.install(w.bundle).exit_code, 0);
    c.lose(w);
    const RunOutput mended = w.install(w.bundle);
    ASSERT_EQ(mended.exit_code, 0) << mended.err;
    EXPECT_EQ(w.box.run_program(w.launcher.string(), {"--version"}).exit_code, 0);
    EXPECT_EQ(names(w.base / "program"), (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "talvonix"}));

    c.lose(w);
    const RunOutput r = w.box.run_program((w.bundle / "talvonix-core").string(), {"uninstall"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Talvonix is removed.\n")) << r.out;
    EXPECT_NE(r.out.find("  the command is removed: " + w.launcher.string() + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.launcher)));
    EXPECT_FALSE(fs::exists(w.base)) << "notices, kept bundle or a swap folder left in " << w.base;
  }
}

// Our hooks and rules stayed in the file the receipt names once Claude Code's folder had moved
// back; a file there that our install created goes altogether.
TEST(Uninstall, TakesHooksAndRetentionOutOfTheReceiptsFileAfterTheFolderMoved) {
  struct Case {
    const char* name;
    std::optional<std::string_view> before;  // none: no settings file there before the install
  };
  const Case cases[] = {
      {"a file of the person's", R"({"cleanupPeriodDays": 14, "model": "x"})"},
      {"no file before", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed w;
    const fs::path moved = w.box.root() / "claude-elsewhere";
    const fs::path moved_file = moved / "settings.json";
    fs::create_directories(moved);
    if (c.before) w.box.write(moved_file, std::string(*c.before) + "\n");
    w.box.set_env("CLAUDE_CONFIG_DIR", moved.string());
    ASSERT_EQ(w.install(w.bundle).exit_code, 0);
    ASSERT_TRUE(core::connect::connected(core::connect::read(moved_file.string()).document, "claude", w.cmd));
    // The person goes back to the usual folder; the receipt names the other file.
    w.box.unset_env("CLAUDE_CONFIG_DIR");
    const std::vector<std::string> first_copies = names(w.copies);
    const RunOutput r = w.box.run_program(w.launcher.string(), {"uninstall"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string added;
    for (const std::string& name : names(w.copies)) {
      if (std::find(first_copies.begin(), first_copies.end(), name) == first_copies.end() &&
          name.starts_with("claude-")) {
        added = name;
      }
    }
    EXPECT_NE(r.out.find("  Claude Code: the lines of Talvonix are taken out of " + moved_file.string() +
                         "\n    the file as it was: " + (w.copies / added).string() + "\n"),
              std::string::npos)
        << r.out;
    if (c.before) {
      EXPECT_EQ(value_of(moved_file), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(moved_file)));
    }
  }
}

// A settings file that did not exist before the install stayed as "{}" after the uninstall. It
// goes again, unless it holds something of someone else's by then; a file that was there
// before, even one holding nothing, stays.
TEST(Uninstall, RemovesASettingsFileThatOnlyTheInstallMade) {
  struct Case {
    const char* name;
    std::optional<std::string_view> claude_before, codex_before;  // none: no file before the install
    std::optional<std::string_view> claude_added;                 // a key the person adds afterwards
    std::optional<std::string_view> claude_after, codex_after;    // none: the file is gone
  };
  const Case cases[] = {
      {"neither file before", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"an empty file before", std::nullopt, "{}", std::nullopt, std::nullopt, "{}"},
      {"the person's key since", std::nullopt, std::nullopt, "model", R"({"model": "x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed w;
    fs::remove(w.claude);
    fs::remove(w.codex);
    if (c.claude_before) w.box.write(w.claude, *c.claude_before);
    if (c.codex_before) w.box.write(w.codex, *c.codex_before);
    ASSERT_EQ(w.install(w.bundle).exit_code, 0);
    if (c.claude_added) {
      Value claude = core::connect::read(w.claude.string()).document;
      claude.as_object().set(std::string(*c.claude_added), "x");
      w.box.write(w.claude, core::connect::dump(claude));
    }
    const RunOutput r = w.box.run_program(w.launcher.string(), {"uninstall"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  Claude Code: the lines of Talvonix are taken out of " + w.claude.string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Codex: the lines of Talvonix are taken out of " + w.codex.string() + "\n"),
              std::string::npos)
        << r.out;
    for (const auto& [file, want] : {std::pair{w.claude, c.claude_after}, std::pair{w.codex, c.codex_after}}) {
      SCOPED_TRACE(file.string());
      if (want) {
        EXPECT_EQ(value_of(file), *want);
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      }
    }
    // Every file as it was before the uninstall is kept all the same.
    EXPECT_EQ(names(w.copies).size(), 2u + (c.codex_before ? 1u : 0u));
  }
}

// A hook that ran while the uninstall was taking our entries out connected Claude Code again
// and left a record holding only the retention receipt, which later installs refused.
TEST(Uninstall, AHookRunningMeanwhileWritesNothingBack) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Installed w;
  const std::string claude_before = value_of(w.claude);
  const std::string codex_before = value_of(w.codex);
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  // The prepared index is fresh: the hook starts no indexer that would outlive the test.
  w.box.write(w.box.home() / ".talvonix/recall/index.stamp", "");

  // The uninstall has written both settings files and not yet dropped the record.
  w.box.set_env("TALVONIX_FAULT", "uninstall.settings:1:STOP");
  support::StoppedRun uninstall(w.box.start_program(w.launcher.string(), {"uninstall"}));
  w.box.unset_env("TALVONIX_FAULT");
  ASSERT_TRUE(uninstall.wait_stopped());
  EXPECT_EQ(value_of(w.claude), claude_before);
  const RunOutput hook = w.box.run_program(w.launcher.string(), {"recall", "--assistant", "claude"},
                                           R"({"session_id": "cur-1", "prompt": "what about billing?"})");
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.err, "");
  EXPECT_EQ(value_of(w.claude), claude_before);
  EXPECT_EQ(uninstall.finish(), 0);

  EXPECT_EQ(value_of(w.claude), claude_before);
  EXPECT_EQ(value_of(w.codex), codex_before);
  EXPECT_FALSE(fs::exists(w.box.home() / ".talvonix/install-connections.json"));
  EXPECT_FALSE(fs::exists(w.box.home() / ".talvonix/install-connections.json.lock"));
  // Nothing is left that would make the next install refuse.
  const RunOutput again = w.install(w.bundle);
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

// A kill between a temporary file's write and its rename left the file beside the settings
// files and the record for good; the next write of each removes it, and nothing else.
TEST(Install, AKilledWritersTemporaryFileGoesAtTheNextWrite) {
  Installed w;
  ASSERT_EQ(w.install(w.bundle).exit_code, 0);
  const fs::path record = w.box.home() / ".talvonix" / "install-connections.json";
  const std::vector<fs::path> left = {w.claude.string() + ".k1ll3d_0.tmp", w.codex.string() + ".k1ll3d_0.tmp",
                                      record.string() + ".k1ll3d_0.tmp"};
  const std::vector<fs::path> others = {w.claude.string() + ".tmp", w.codex.string() + ".backup.tmp",
                                        record.string() + ".k1ll3d_0.tmp.keep"};
  for (const fs::path& path : left) w.box.write(path, "half written");
  for (const fs::path& path : others) w.box.write(path, "someone's");
  // The person lowered Claude Code's retention and deleted hooks.json: the next command writes
  // both files and the record's receipt again.
  w.box.write(w.claude, R"({"cleanupPeriodDays": 30})");
  fs::remove(w.codex);
  const RunOutput r = w.box.run_program(w.launcher.string(), {"where"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(core::connect::connected(core::connect::read(w.claude.string()).document, "claude", w.cmd));
  for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : others) EXPECT_EQ(w.box.read(path), "someone's") << path;
}

TEST(InstallCommand, TakesOnlyTheAssistantChoiceAndStopsWithOneLine) {
  Installed w;
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  };
  const std::string usage = ": takes only --assistant claude or --assistant codex\n";
  const Case cases[] = {
      {{"install", "help", "--assistant", "codex"}, 2, "", "talvonix install" + usage},
      {{"uninstall", "--assistant"}, 2, "", "talvonix uninstall" + usage},
      {{"uninstall", "--assistant", "Claude"}, 2, "", "talvonix uninstall" + usage},
      {{"install", "--assistant=claude"}, 2, "", "talvonix install" + usage},
  };
  const std::string core = (w.bundle / "talvonix-core").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const RunOutput r = w.box.run_program(core, c.words);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const RunOutput help = w.box.run_program(core, {"install", "help"});
  EXPECT_EQ(help.exit_code, 0);
  // The rows show the command that reaches the program, never the script form.
  EXPECT_NE(help.out.find("Putting the program in place: talvonix install [--assistant claude|codex]\n" +
                          std::string(33, ' ') + "talvonix uninstall [--assistant claude|codex]\n"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("python3 -m"), std::string::npos) << help.out;
  EXPECT_TRUE(help.out.ends_with("the launcher and the memory stay as they were.\n\n")) << help.out;
  // It tells what this install does: the data folder and the short command it links, no Python.
  EXPECT_EQ(help.out.find("Python"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("the short command ~/.local/bin/talvonix"), std::string::npos) << help.out;

  // A settings file that is no object stops the install before anything is written.
  w.box.write(w.claude, "[]\n");
  const RunOutput refused = w.install(w.bundle);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "talvonix: not done: " + w.claude.string() + " is not a JSON object; nothing is changed\n");
  EXPECT_FALSE(fs::exists(w.data));
  EXPECT_FALSE(fs::exists(w.box.home() / ".talvonix"));
  EXPECT_EQ(w.box.read(w.codex), CODEX_BEFORE);
}

}  // namespace

namespace {

TEST(InstallCommand, SpeaksTheConfiguredLanguageAndEnglishWhenTheConfigurationIsBroken) {
  Installed w;
  const fs::path config = w.box.home() / ".talvonix/config.json";
  w.box.write(config, R"({"version": 1, "language": "ru"})");
  w.box.write(w.claude, "[]\n");
  const RunOutput refused = w.install(w.bundle);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "talvonix: не сделано: " + w.claude.string() + " — не объект JSON; ничего не изменено\n");

  // A broken configuration does not stop the install: the index of the chats waits until the
  // file is mended, and the last line, in English, says so.
  w.box.write(w.claude, CLAUDE_BEFORE);
  w.box.write(config, "{");
  const RunOutput broken = w.install(w.bundle);
  EXPECT_EQ(broken.exit_code, 0) << broken.err;
  EXPECT_TRUE(broken.out.starts_with("Talvonix is installed.\n")) << broken.out;
  EXPECT_EQ(broken.out.find("Preparing"), std::string::npos) << broken.out;
  const std::string last = broken.out.substr(broken.out.rfind('\n', broken.out.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("  the settings of Talvonix are broken (")) << last;
  EXPECT_NE(last.find(config.string()), std::string::npos) << last;
  EXPECT_TRUE(core::connect::connected(core::connect::read(w.claude.string()).document, "claude", w.cmd));

  // The uninstall runs in English and says nothing about the configuration.
  const RunOutput out = w.box.run_program((w.bundle / "talvonix-core").string(), {"uninstall"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(out.out.starts_with("Talvonix is removed.\n")) << out.out;
  EXPECT_EQ(core::connect::read(w.claude.string()).document, base::json::parse(CLAUDE_BEFORE));
}

}  // namespace
