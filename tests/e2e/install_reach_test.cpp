// How the installed program is reached after a real install, free and hybrid, in a temporary
// home with Claude Code's and Codex's folders: the hybrid's launcher stays ours once its
// program folder is deleted; the first install with ~/.local/bin on PATH already gives Claude
// Code the short word's rules and a second leaves the settings as they are; the report right
// after an install finds the hooks as that install wrote them; and the refresh of stale hooks
// runs whichever way the launcher was started, the short command through PATH included.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/connect/settings_file.hpp"
#include "support/hybrid_package.hpp"
#include "support/sandbox.hpp"
#include "support/test_bundle.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;
using support::Sandbox;

enum class Form { free_edition, hybrid };

const char* name_of(Form form) { return form == Form::free_edition ? "free" : "hybrid"; }

// A home with both assistants' folders and settings files, and the places of one form's
// install: the free bundle under XDG_DATA_HOME as the free tests keep it, the hybrid in the
// home's own ~/.local/share.
struct Home {
  Form form;
  Sandbox box;
  fs::path base;
  fs::path launcher;
  fs::path short_command = box.home() / ".local" / "bin" / "talvonix";
  fs::path claude = box.home() / ".claude" / "settings.json";
  fs::path codex = box.home() / ".codex" / "hooks.json";
  fs::path source;

  Home(Form f, bool is_short_on_path) : form(f) {
    if (form == Form::free_edition) {
      base = box.root() / "data" / "Talvonix";
      box.set_env("XDG_DATA_HOME", base.parent_path().string());
      source = support::make_test_bundle(box.root() / "bundle" / "talvonix");
    } else {
      base = box.home() / ".local" / "share" / "Talvonix";
      source = support::hybrid_package(box);
    }
    launcher = base / "bin" / "talvonix";
    // No Codex client is found on this PATH: its trust is told as not checked.
    box.set_env("PATH",
                (is_short_on_path ? short_command.parent_path().string() + ":" : std::string()) + "/usr/bin:/bin");
    box.write(claude, "{\"model\": \"x\"}\n");
    box.write(codex, "{}\n");
  }

  // The install a person runs from the unpacked package or bundle.
  RunOutput install() const {
    if (form == Form::free_edition) return box.run_program((source / "talvonix-core").string(), {"install"});
    return box.run({"install", "--source", source.string()});
  }
  RunOutput uninstall() const {
    if (form == Form::free_edition) return box.run_program((source / "talvonix-core").string(), {"uninstall"});
    return box.run({"uninstall"});
  }
  // What the install wrote into Claude Code's permissions.allow.
  std::vector<std::string> allowed() const {
    std::vector<std::string> rules;
    const base::json::Value document = core::connect::read(claude.string()).document;
    for (const base::json::Value& rule : document.find("permissions")->find("allow")->as_array()) {
      rules.push_back(rule.as_string());
    }
    return rules;
  }
  std::string settings_bytes() const { return box.read(claude) + box.read(codex); }
};

bool has(const std::vector<std::string>& rules, const std::string& rule) {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// The hybrid's program folder deleted by hand takes its profile marker with it: the launcher
// left in bin/ is ours by its own text, so install mends the place and uninstall takes it away.
TEST(HybridReach, TheLauncherStaysOursOnceTheProgramFolderIsDeleted) {
  struct Case {
    const char* then;
    std::function<void(const Home&)> check;
  };
  const Case cases[] = {
      {"install repairs",
       [](const Home& h) {
         const RunOutput r = h.install();
         ASSERT_EQ(r.exit_code, 0) << r.err;
         EXPECT_EQ(r.err.find("Unrelated launcher"), std::string::npos) << r.err;
         const RunOutput version = h.box.run_program(h.launcher.string(), {"--version"});
         EXPECT_EQ(version.exit_code, 0) << version.err;
         EXPECT_TRUE(fs::exists(h.base / "program" / "talvonix.vuziru.json"));
       }},
      {"uninstall leaves no launcher",
       [](const Home& h) {
         const RunOutput r = h.uninstall();
         ASSERT_EQ(r.exit_code, 0) << r.err;
         EXPECT_NE(r.err.find("The program Talvonix and its command are removed."), std::string::npos) << r.err;
         // Only the launcher was there to remove, and the answer names only that.
         const base::json::Value answer = base::json::parse(r.out);
         EXPECT_TRUE(answer.find("program")->is_null()) << r.out;
         EXPECT_EQ(base::json::dump(*answer.find("launcher")),
                   base::json::dump(base::json::Value(h.launcher.string())));
         EXPECT_FALSE(fs::exists(fs::symlink_status(h.launcher)));
         EXPECT_FALSE(fs::exists(fs::symlink_status(h.short_command)));
         EXPECT_FALSE(fs::exists(h.base)) << "the kept bundle or an emptied folder stays in " << h.base;
         EXPECT_EQ(h.box.read(h.claude), "{\n  \"model\": \"x\"\n}\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    Home h(Form::hybrid, false);
    ASSERT_EQ(h.install().exit_code, 0);
    fs::remove_all(h.base / "program");
    c.check(h);
  }
}

// A launcher of another program at bin/talvonix is still refused, and uninstall leaves it.
TEST(HybridReach, AForeignLauncherIsStillRefusedAndKept) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a script of another program", "#!/bin/sh\nexec /usr/bin/other \"$@\"\n"},
      {"our form with more after it", "#!/bin/sh\nexec /x/talvonix-vuziru \"$@\"\nrm -rf ~\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home h(Form::hybrid, false);
    h.box.write(h.launcher, c.text);
    const RunOutput r = h.install();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("Talvonix: Unrelated launcher\n")) << r.err;
    ASSERT_EQ(h.uninstall().exit_code, 0);
    EXPECT_EQ(h.box.read(h.launcher), c.text);
  }
}

// With ~/.local/bin on PATH the short word reaches the launcher once the install has linked
// it: the first install already gives Claude Code the rules for "talvonix find ..." and the
// others, and the same install again writes neither settings file.
TEST(ShortWordRules, TheFirstInstallWritesThemAndASecondChangesNothing) {
  for (const Form form : {Form::free_edition, Form::hybrid}) {
    SCOPED_TRACE(name_of(form));
    Home h(form, true);
    const RunOutput first = h.install();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(fs::read_symlink(h.short_command), h.launcher);
    const std::vector<std::string> rules = h.allowed();
    for (const char* word : {"find", "cmd", "context", "today", "index", "recall"}) {
      EXPECT_TRUE(has(rules, "Bash(talvonix " + std::string(word) + ":*)")) << word;
    }
    EXPECT_EQ(rules.back(), "Bash(talvonix recall:*)") << "the short word's rules come last";

    const std::string before = h.settings_bytes();
    const RunOutput again = h.install();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(h.settings_bytes(), before);
  }
}

// The report judges the hooks by what the installation record says the install wrote, with or
// without the short word's rules, whichever PATH the install and the report see.
TEST(ReportAfterInstall, TheHooksAreAsTheInstallWritesThem) {
  struct Case {
    Form form;
    bool is_short_at_install;
    bool is_short_at_report;
  };
  const Case cases[] = {
      {Form::free_edition, true, true}, {Form::free_edition, false, false}, {Form::free_edition, true, false},
      {Form::hybrid, true, true},       {Form::hybrid, false, false},       {Form::hybrid, true, false},
      {Form::hybrid, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.form)) + ", short word on PATH at install " +
                 (c.is_short_at_install ? "yes" : "no") + ", at report " + (c.is_short_at_report ? "yes" : "no"));
    Home h(c.form, c.is_short_at_install);
    ASSERT_EQ(h.install().exit_code, 0);
    h.box.set_env("PATH", (c.is_short_at_report ? h.short_command.parent_path().string() + ":" : std::string()) +
                              "/usr/bin:/bin");
    const RunOutput r = h.box.run_program(h.launcher.string(), {"report"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string verdict =
        c.form == Form::free_edition ? "as this system's install writes them" : "as this installation writes them";
    for (const char* title : {"Claude Code", "Codex"}) {
      SCOPED_TRACE(title);
      EXPECT_NE(r.out.find(std::string(title) +
                           ": settings read · hooks of Talvonix: SessionStart, UserPromptSubmit, " + verdict),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(r.out.find("not " + verdict), std::string::npos) << r.out;
  }
}

// Hooks taken out of Claude Code's settings are put back before the next command, whether the
// free launcher is started by its path, by the link's path or as the short word through PATH
// (where the launcher tells the link's path, not its own).
TEST(StaleHooksRefresh, RunsWhicheverWayTheLauncherIsStarted) {
  struct Case {
    const char* how;
    std::function<RunOutput(const Home&)> run;
  };
  const Case cases[] = {
      {"the launcher's path", [](const Home& h) { return h.box.run_program(h.launcher.string(), {"where"}); }},
      {"the link's path", [](const Home& h) { return h.box.run_program(h.short_command.string(), {"where"}); }},
      {"the short word through PATH",
       [](const Home& h) {
         return h.box.run_program("/bin/sh", {"-c", "talvonix where"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Home h(Form::free_edition, true);
    ASSERT_EQ(h.install().exit_code, 0);
    const std::string connected = h.box.read(h.claude);
    h.box.write(h.claude, "{\"model\": \"x\"}\n");
    const RunOutput r = c.run(h);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(h.box.read(h.claude), connected);
  }
}

}  // namespace
