// The hybrid report screen: the free screen's lines rewritten for the hybrid installation, the
// assistants' hooks judged against the hook command that installation writes, and the state
// of the automatic reports at the end, each way that state can be told.
#include "vuziru/reports/report_screen.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/connect/settings_file.hpp"
#include "platform/clock.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/setup/assistant_settings.hpp"
#include "vuziru/setup/setup_places.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using vuziru::reports::StateSeen;

// A home of its own for the process, with the hybrid installation's places in it.
struct HybridHome {
  platform_test::TempFolder dir;
  // Relies on dir being declared above it, since members are initialised in the order of their
  // declaration.
  fs::path home = dir.path();
  // Addressed by position in the constructor's list: 0 is HOME, 2 is XDG_DATA_HOME, 3 is
  // EXPERIMENT_PROFILE. A further name belongs at the end of that list, or these indexes would set
  // the wrong variable.
  std::vector<std::unique_ptr<support::EnvVar>> vars;
  vuziru::setup::Places places;

  HybridHome() {
    // All are cleared first, so that the folders and settings of whoever runs the tests cannot
    // show up in the screen.
    for (const char* name : {"HOME", "USERPROFILE", "XDG_DATA_HOME", "EXPERIMENT_PROFILE", "TALVONIX_CONFIG",
                             "TALKS_ROOTS", "TALKS_CACHE", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      vars.push_back(std::make_unique<support::EnvVar>(name));
      vars.back()->unset();
    }
    vars[0]->set(home.string());
    vars[2]->set((home / ".local" / "share").string());
    // Comes after the variables are set, because the places are worked out from this snapshot;
    // taken earlier, they would lie in the real home.
    places = vuziru::setup::places_for(platform::env_snapshot());
  }
  void set_profile(const fs::path& path) { vars[3]->set(path.string()); }
  // The settings file of `key` as the hybrid installation writes it for the program `folder`.
  void connect(std::string_view key, const fs::path& file, const std::string& folder) const {
    // The given folder enters through the hook command alone, while the launcher is this
    // installation's in either case. A file written for another folder therefore differs in its
    // hooks.
    const std::optional<Value> document = vuziru::setup::settings(
        Value::object(), key, vuziru::reports::hook_command(folder), file.string(), places.launcher);
    // On failure this leaves connect() only and the calling test goes on, with the failure
    // recorded and no settings file written.
    ASSERT_TRUE(document);
    fs::create_directories(file.parent_path());
    platform_test::write_text(file, core::connect::dump(*document));
  }
};

// Gives the first match, or an empty string when there is none, so a comparison with "" states
// that the screen has no such line.
std::string line_beginning(const std::vector<std::string>& lines, std::string_view start) {
  for (const std::string& line : lines) {
    if (line.starts_with(start)) return line;
  }
  return "";
}

TEST(ReportScreen, RewritesTheFreeScreenForTheHybridInstallation) {
  HybridHome h;
  h.connect("claude", h.home / ".claude" / "settings.json", h.places.program_folder);
  // Codex connected for a program folder elsewhere: not this installation's hooks.
  h.connect("codex", h.home / ".codex" / "hooks.json", (h.home / "elsewhere").string());
  fs::create_directories(fs::path(h.places.launcher).parent_path());
  // The script starts the program from this installation's folder, which the screen reports as
  // "command: there". The next test has it start one elsewhere and gets "of another program".
  platform_test::write_text(h.places.launcher,
                            "#!/bin/sh\nexec " + h.places.program_folder + "/talvonix-vuziru \"$@\"\n");
  // With this profile the package line ends in "account: connected"; in the last test, which sets
  // none, it ends in "not connected".
  platform_test::write_text(h.home / "profile.json", R"({"project": "p1"})");
  h.set_profile(h.home / "profile.json");

  const double now = platform::wall_seconds();
  const std::vector<std::string> lines = vuziru::reports::screen([&] {
    StateSeen seen;
    seen.errors = {{"find", "OperationalError", "talvonix.talks:88", 2},
                   {"report", "ConfigError", "vuziru.reports:9", 1}};
    seen.automatic = true;
    // Two hours are 7200 s. The 100 s on top keep the age past that mark, and it would take almost
    // another hour to reach 3 h, so a slow run does not change the text.
    seen.sent = now - 7300;
    return seen;
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Talvonix report: numbers, times and words of the program only - no text of a chat, no name of a project "
            "or of a folder, no key. The screen is sent only with --send: read it, then send it yourself or run the "
            "command with --send.");
  EXPECT_EQ(lines[1], "release: cannot be told");
  EXPECT_EQ(line_beginning(lines, "program: "),
            "program: not the installed one - it runs from a folder of its own · command: there");
  EXPECT_EQ(line_beginning(lines, "installed: "), "");
  EXPECT_EQ(line_beginning(lines, "launcher: "), "");
  EXPECT_EQ(line_beginning(lines, "edition: "), "");
  // The package line stands where the edition line stood: after the settings, before the projects.
  const auto package = std::find(lines.begin(), lines.end(), "package: cannot be told · account: connected");
  // Stops the test when the line is missing, because its neighbours are read through the iterator
  // next.
  ASSERT_NE(package, lines.end());
  EXPECT_TRUE((package - 1)->starts_with("chats of "));
  EXPECT_TRUE((package + 1)->starts_with("projects: "));
  // Both assistants have the same two hooks in their files. The verdict differs because the Codex
  // command was written for a folder elsewhere, so finding the hooks by name is not enough.
  EXPECT_EQ(line_beginning(lines, "Claude Code: "),
            "Claude Code: settings read · hooks of Talvonix: SessionStart, UserPromptSubmit, as this installation "
            "writes them · the rule for the commands of the hints: there");
  EXPECT_EQ(line_beginning(lines, "Codex: "),
            "Codex: settings read · hooks of Talvonix: SessionStart, UserPromptSubmit, not as this installation "
            "writes them");
  ASSERT_GE(lines.size(), 2u);
  // Each error shows its members in the order given above, with the count last: {"find",
  // "OperationalError", "talvonix.talks:88", 2} ends in "x2".
  EXPECT_EQ(lines[lines.size() - 2],
            "errors of commands, not sent yet: find OperationalError talvonix.talks:88 x2 · report ConfigError "
            "vuziru.reports:9 x1");
  EXPECT_EQ(lines.back(), "reports: automatic on · sent 2 h ago");
}

TEST(ReportScreen, TheInstalledProgramIsTheOneRunningBesideItsMarker) {
  HybridHome h;
  // The installation's program folder leads to the folder this program runs from.
  fs::create_directories(fs::path(h.places.program_folder).parent_path());
  // Only the parent folder is created above, since a link cannot be made where a folder already
  // stands.
  fs::create_directory_symlink(vuziru::places::root(), h.places.program_folder);
  fs::create_directories(fs::path(h.places.launcher).parent_path());
  platform_test::write_text(h.places.launcher, "#!/bin/sh\nexec /elsewhere/talvonix-vuziru \"$@\"\n");
  // Builds the screen anew at each call, so the second call sees the marker written after the
  // first.
  const auto program_line = [] {
    return line_beginning(vuziru::reports::screen([] { return StateSeen{}; }), "program: ");
  };
  // The folder already matches through the link, but that alone does not make the program the
  // installed one: the marker is still absent.
  EXPECT_EQ(program_line(),
            "program: not the installed one - it runs from a folder of its own · command: of another program");
  // The marker is the one thing that changes between the two calls. The part about the command
  // stays as it was, so it is judged from the launcher independently.
  platform_test::write_text(h.places.marker, "{}");
  EXPECT_EQ(program_line(), "program: the installed one · command: of another program");
}

TEST(ReportScreen, TellsTheReportStateHoweverItCanBeRead) {
  HybridHome h;
  // No launcher, no profile: nothing of the installation stands.
  struct Case {
    vuziru::reports::SeeState see;
    std::vector<std::string> want;
  };
  const double now = platform::wall_seconds();
  // A busy state gives one line and drops the line of errors. A sending time ahead of the clock,
  // here by 5000 s, shows as 0 s ago and not as a negative age. An exception from the callback
  // does not end the screen: EACCES is told as PermissionError in the last line.
  const std::vector<Case> cases = {
      {[] { return StateSeen{.busy = true}; }, {"reports: cannot be told now"}},
      {[] { return StateSeen{}; }, {"errors of commands, not sent yet: none", "reports: automatic off · sent never"}},
      {[&] { return StateSeen{.automatic = true, .sent = now + 5000}; },
       {"errors of commands, not sent yet: none", "reports: automatic on · sent 0 s ago"}},
      {[]() -> StateSeen { throw platform::OsError("open", "/x", EACCES); },
       {"reports: cannot be told (PermissionError)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.back());
    const std::vector<std::string> lines = vuziru::reports::screen(c.see);
    // Without enough lines, the subtraction below would step in front of the first one.
    ASSERT_GE(lines.size(), c.want.size());
    // Compares only the end of the screen, as many lines as the case expects: one for a state that
    // cannot be told, two otherwise.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.want.size()), lines.end()), c.want);
    // Checked for each state, so that a failed or busy reading is seen to leave the rest of the
    // screen as it was.
    EXPECT_EQ(line_beginning(lines, "program: "),
              "program: not the installed one - it runs from a folder of its own · command: absent");
    EXPECT_EQ(line_beginning(lines, "package: "), "package: cannot be told · account: not connected");
    EXPECT_EQ(line_beginning(lines, "Claude Code: "), "Claude Code: no folder of the assistant");
  }
}

}  // namespace
