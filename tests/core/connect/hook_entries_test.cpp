/*
 * Checks the strings the connect code builds against the patterns that must recognise them later.
 * hook_entry(), prefix() and rules() are compared with exact literals, while _text(),
 * line_pattern() and rule_pattern() run over small tables of texts. The two sides depend on each
 * other: _text() flattens an entry into one line of the kind line_pattern() searches, so a change
 * in how commands are written can stop old or new entries from being recognised. The last test
 * turns to the message texts in both languages.
 */
#include "core/connect/hook_entries.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "core/connect/install_texts.hpp"

namespace core::connect {
namespace {

using base::json::Value;

std::string dumped(const Value& value) { return base::json::dump(value); }

// The comparison is made on dumped JSON, so the order of the keys and the placing of the
// assistant's name are pinned along with the values.
TEST(HookEntries, EntriesFollowTheAssistantsFormats) {
  EXPECT_EQ(dumped(hook_entry("/home/u/.local/share/Talvonix/bin/talvonix", "recall", "codex")),
            "{\"type\": \"command\", \"command\": \"/home/u/.local/share/Talvonix/bin/talvonix recall --assistant "
            "codex\", \"timeout\": 5}");
  // The prefix comes in already quoted and is put in verbatim. The quotes stay inside the command
  // string, which keeps a path with a blank one shell word.
  EXPECT_EQ(dumped(hook_entry("'/a b/bin/talvonix'", "start", "claude")),
            "{\"type\": \"command\", \"command\": \"'/a b/bin/talvonix' start --assistant claude\", \"timeout\": 5}");
  // A carried-over Windows prefix that starts with an executable names it and its arguments apart.
  EXPECT_EQ(dumped(hook_entry("/x/Python.EXE -I /x/talvonix", "recall", "claude")),
            "{\"type\": \"command\", \"command\": \"/x/Python.EXE\", \"args\": [\"-I\", \"/x/talvonix\", \"recall\", "
            "\"--assistant\", \"claude\"], \"timeout\": 5}");
  // Codex never gets that form.
  EXPECT_EQ(hook_entry("/x/Python.EXE -I /x/talvonix", "recall", "codex").find("args"), nullptr);
}

TEST(HookEntries, PrefixIsOneShellWordAndRefusesALineBreak) {
  EXPECT_EQ(prefix("/home/u/bin/talvonix"), "/home/u/bin/talvonix");
  EXPECT_EQ(prefix("/home/u/my tools/talvonix"), "'/home/u/my tools/talvonix'");
  try {
    prefix("/home/u/a\nb/talvonix");
    // FAIL() returns from the test, so this line is reached only when prefix() did not throw.
    FAIL() << "a line break was taken";
  } catch (const InstallError& e) {
    EXPECT_EQ(e.key(), "odd-path");
    // The error carries the raw path, line break included and without quotes.
    EXPECT_EQ(e.args(), std::vector<std::string>{"/home/u/a\nb/talvonix"});
  }
}

// One argument that is no string discards the whole list: ["-I", 3] gives "/x/py" and not "/x/py
// -I". An empty argument must show up as '' or it would vanish from the line.
TEST(HookEntries, TextJoinsArgumentsAsShellWords) {
  struct Case {
    std::string_view json, want;
  };
  const Case cases[] = {
      {R"({"command": "/x/talvonix recall --assistant claude"})", "/x/talvonix recall --assistant claude"},
      {R"({"command": "/x/py", "args": "-I"})", "/x/py"},
      {R"({"command": "/x/py", "args": ["-I", 3]})", "/x/py"},
      {R"({"command": "/x/py", "args": ["-I", "/a b/talvonix", "recall", "--assistant", "claude", ""]})",
       "/x/py -I '/a b/talvonix' recall --assistant claude ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(_text(base::json::parse(c.json)), c.want);
  }
}

TEST(HookEntries, LineKnowsOurCommandsWhateverLauncherWroteThem) {
  struct Case {
    std::string_view text;
    bool ours;
  };
  const Case cases[] = {
      {"/home/u/.local/share/Talvonix/bin/talvonix recall --assistant claude", true},
      {"'/home/u/my tools/talvonix' start --assistant codex", true},
      {"/opt/t/program/talvonix/talvonix-core recall --assistant codex  ", true},
      {"\"C:\\Users\\u\\bin\\talvonix.cmd\" recall --assistant claude", true},
      {"C:/Users/u/program/talvonix/talvonix-core.exe start --assistant claude", true},
      {"python3 -m talvonix recall --assistant codex", true},
      {"talvonix recall --assistant claude", false},  // the bare name, no path
      {"/x/talvonix find --assistant claude", false},
      {"/x/talvonix recall --assistant Claude", false},
      {"/x/talvonix recall --assistant claude --more", false},
      {"/x/talvonixx recall --assistant claude", false},
      {"/x/talvonix\n recall --assistant claude", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::regex::Subject subject(c.text);
    // search() may match anywhere in the text, so the refusal of "--more" rests on the pattern
    // tying itself to the end. Trailing blanks are still allowed there.
    EXPECT_EQ(line_pattern().search(subject).has_value(), c.ours);
  }
}

TEST(HookEntries, RulesNameOnlyTheReadOnlyCommands) {
  EXPECT_EQ(rules("/x/bin/talvonix"),
            (std::vector<std::string>{"Bash(/x/bin/talvonix find:*)", "Bash(/x/bin/talvonix cmd:*)",
                                      "Bash(/x/bin/talvonix context:*)", "Bash(/x/bin/talvonix today:*)",
                                      "Bash(/x/bin/talvonix index:*)", "Bash(/x/bin/talvonix recall:*)"}));
  struct Case {
    std::string_view rule;
    bool ours;
  };
  const Case cases[] = {
      {"Bash(talvonix find:*)", true},
      {"Bash(talvonix:*)", true},  // the older form that let every command through
      {"Bash('/a b/talvonix' recall:*)", true},
      {"Bash(/x/program/talvonix/talvonix-core:*)", true},
      {"Bash(\"C:\\x\\talvonix.cmd\":*)", true},
      {"Bash(python3 -m talvonix:*)", true},
      {"Bash(/x/talvonix uninstall:*)", false},
      {"Bash(/x/talvonix:*) ", false},
      {"Bash(/x/talvonixes:*)", false},
      {"Bash(npm test:*)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const base::regex::Subject subject(c.rule);
    // Here the whole text has to match, which is why a rule with one blank after its closing
    // bracket is not ours.
    EXPECT_EQ(rule_pattern().fullmatch(subject).has_value(), c.ours);
  }
}

TEST(InstallTexts, BothLanguagesTakeTheSameArguments) {
  for (const std::string_view key : keys()) {
    SCOPED_TRACE(key);
    auto count = [](std::string_view t) {
      std::size_t n = 0;
      // Stepping by two passes over the mark just found, so "%s%s" counts as 2.
      for (std::size_t at = t.find("%s"); at != std::string_view::npos; at = t.find("%s", at + 2)) ++n;
      return n;
    };
    EXPECT_EQ(count(text("en", key)), count(text("ru", key)));
  }
  EXPECT_EQ(say("en", "installed"), "Talvonix is installed.");
  EXPECT_EQ(say("ru", "hooks-new", {"Codex", "/h/.codex/hooks.json"}),
            "  Codex: подсказка и нить при старте подключены в /h/.codex/hooks.json");
  // A percent sign inside an argument must come out as it went in, not be read as another mark.
  EXPECT_EQ(shown("en", InstallError("stopped", {"50% done"})), "talvonix: not done: 50% done");
  EXPECT_EQ(copies_folder("/home/u"), "/home/u/.talvonix/install-copies");
  EXPECT_TRUE(HELP_TEXT.ends_with("stay as they were.\n"));
}

}  // namespace
}  // namespace core::connect
