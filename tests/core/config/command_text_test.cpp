/*
 * Checks how command lines are quoted and split, and how the command's name is shown in help and
 * hook texts. Quoting is tested by splitting its result again, while the shlex variant has its own
 * table of expected words. The last two tests depend on state kept between calls, a cached command
 * name and a command set for the process, so the order of their steps matters.
 */
#include "core/config/command_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/bundle/native.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace config = core::config;

// A word is quoted only when needed, and reading it back must give exactly one word equal to the
// input.
TEST(Quoted, LeavesNothingLiveForTheShell) {
  struct Case {
    std::string_view in, want;
  };
  // A tilde needs quotes only where a shell may expand it: at the start, or after = or :, so a~b
  // stays bare. Empty input must become '' or the argument would disappear from the command line.
  const Case cases[] = {
      {"recall", "recall"},
      {"--assistant", "--assistant"},
      {"name=value", "name=value"},
      {"/opt/talvonix/bin/talvonix", "/opt/talvonix/bin/talvonix"},
      {"/home/юля/talvonix", "/home/юля/talvonix"},
      {"a~b", "a~b"},
      {"", "''"},
      {"~/x", "'~/x'"},
      {"a=~/x", "'a=~/x'"},
      {"a:~/x", "'a:~/x'"},
      {"/my tools/talvonix", "'/my tools/talvonix'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a`b`", "'a`b`'"},
      {"50%", "'50%'"},
      {"a\\b", "'a\\b'"},
      {"a;rm", "'a;rm'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(config::quoted(c.in), c.want);
    const auto back = config::shell_words(config::quoted(c.in));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), c.in);
  }
}

TEST(ShellWords, SplitsAsAPosixShell) {
  using Words = std::vector<std::string>;
  // Pieces that touch form one word: 'b c' followed by "d\"e" gives b cd"e. Empty text gives an
  // empty list, '' gives one empty word, and an unclosed quote gives no result, so callers can
  // tell the three apart.
  EXPECT_EQ(config::shell_words("a  'b c'\"d\\\"e\" f\\ g"), (Words{"a", "b cd\"e", "f g"}));
  EXPECT_EQ(config::shell_words(""), Words{});
  EXPECT_EQ(config::shell_words("''"), Words{""});
  EXPECT_FALSE(config::shell_words("'open"));
  EXPECT_FALSE(config::shell_words("\"open"));
  EXPECT_TRUE(config::literal("a b (c) 'd'"));
  for (std::string_view bad : {"a\"b", "$x", "`x`", "50%", "hi!", "a\\b", "\u201cx\u201d", "a\tb"}) {
    EXPECT_FALSE(config::literal(bad)) << bad;
  }
}

TEST(ShlexWords, SplitsAsPythonShlex) {
  // Expected column from python3: shlex.split(text).
  using Words = std::vector<std::string>;
  struct Case {
    std::string_view in;
    Words want;
  };
  // Differs from a shell in several ways: operators such as ; and && do not split words, # starts
  // no comment, and a backslash before a line end leaves the line end in the word. Inside double
  // quotes the backslash escapes only " and itself, so \$ keeps both characters. Vertical tab and
  // form feed do not separate words.
  const Case cases[] = {
      {"cd /srv/app && python3 /opt/atlas.py get 'Deploy flow'",
       {"cd", "/srv/app", "&&", "python3", "/opt/atlas.py", "get", "Deploy flow"}},
      {"a;b|c&&d", {"a;b|c&&d"}},
      {"  lead\ttab\rcr\nlf  ", {"lead", "tab", "cr", "lf"}},
      {"'it'\\''s' x", {"it's", "x"}},
      {"\"a\\\"b\\\\c\\$d\\`e\\nf\"", {"a\"b\\c\\$d\\`e\\nf"}},
      {"a\\ b \\\nc", {"a b", "\nc"}},
      {"# not a comment", {"#", "not", "a", "comment"}},
      {"''", {""}},
      {"a'' \"\"", {"a", ""}},
      {"x\\y '\u00e9' \"\\\u00e9\"", {"xy", "\u00e9", "\\\u00e9"}},
      {"a\vb\fc", {"a\vb\fc"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto words = config::shlex_words(c.in);
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, c.want);
  }
  // A backslash with nothing after it fails just as an open quote does.
  for (std::string_view bad : {"'open", "\"open", "end\\", "\"x\\"}) {
    EXPECT_FALSE(config::shlex_words(bad)) << bad;
  }
}

TEST(CommandName, ShortensOnlyWhenTheBareWordReachesThisProgram) {
  platform_test::TempFolder dir;
  // Resolved first, so that a link on the way to the temporary folder cannot make the expected
  // paths differ.
  const std::string root = platform::real_path(dir.path()).string();
  const std::string core = root + "/program/talvonix/talvonix-core";
  std::filesystem::create_directories(root + "/program/talvonix");
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::copy_file("/bin/true", core);
  EXPECT_FALSE(config::_launcher_of_core(core));
  core::bundle::place_launcher(root + "/bin/talvonix", root + "/program/talvonix");
  EXPECT_EQ(config::_launcher_of_core(core).value_or("-"), root + "/bin/talvonix");
  // The name found is remembered, so the cache has to be emptied before asking with another search
  // path; otherwise the earlier answer could come back.
  config::clear_command_name_cache();
  EXPECT_EQ(config::_command_name(core, root + "/bin"), "talvonix");
  config::clear_command_name_cache();
  EXPECT_EQ(config::_command_name(core, "bin:" + root + "/elsewhere"), core);  // relative entries never count
  config::clear_command_name_cache();
  // With words added, the command is no longer just the path of the program, and it stays as
  // given.
  EXPECT_EQ(config::_command_name(core + " --x", root + "/bin"), core + " --x");
  config::clear_command_name_cache();
  EXPECT_EQ(config::_command_name(core, ""), core);
}

TEST(HelpText, MovesColumnsAndAddsTheHeading) {
  // Before the command is fixed, texts stay as written.
  EXPECT_EQ(config::cmd("run python3 -m talvonix help"), "run python3 -m talvonix help");
  // This setting outlives the call, so the checks below build on each other and _forget_command()
  // at the end puts back the state that the first check saw.
  config::set_command("/x/talvonix-core");
  config::set_command_name([] { return std::string("/x/talvonix-core"); });
  // The placeholder has 19 characters and talvonix has 8, so the row's description moves 11
  // columns left, from 53 to 42, and the continuation at that column moves along. Lines at another
  // column, or below a row that does not begin with the command, keep their indent.
  const std::string text =
      "Head:\n"
      "  python3 -m talvonix where                          folder,\n"
      "                                                     more\n"
      "                              short continuation\n"
      "  1. run  python3 -m talvonix init\n"
      "                                                     not moved";
  EXPECT_EQ(config::help_text(text, "en"),
            "The command talvonix in this text is called here by its full path:\n  /x/talvonix-core\n\n"
            "Head:\n"
            "  talvonix where                          folder,\n"
            "                                          more\n"
            "                              short continuation\n"
            "  1. run  talvonix init\n"
            "                                                     not moved");
  EXPECT_EQ(config::help_text("x", "ru", config::Heading::no), "x");
  EXPECT_EQ(config::cmd("run python3 -m talvonix help"), "run /x/talvonix-core help");
  EXPECT_EQ(config::cmd_text("%s: python3 -m talvonix"), "%s: /x/talvonix-core");
  config::set_command_name([] { return std::string("/50%/t"); });
  // A text with %s is a format, so a percent sign in the command's path is doubled to survive
  // formatting. The next text has no %s and keeps the single sign.
  EXPECT_EQ(config::cmd_text("%s: python3 -m talvonix"), "%s: /50%%/t");
  EXPECT_EQ(config::cmd_text("python3 -m talvonix"), "/50%/t");
  config::set_command_name([] { return std::string("/x/talvonix-core"); });
  const std::vector<std::string> lines = {"🧠 Talvonix · Conversation archive (look if needed):",
                                          "  /x/talvonix-core recall list \"w\""};
  // The note joins the bracket that already closes the first line; a first line without one, as in
  // the Russian case below, gets its own bracket and a colon. The later lines then use the bare
  // name.
  EXPECT_EQ(config::hook_lines(lines, "en"),
            (std::vector<std::string>{
                "🧠 Talvonix · Conversation archive (look if needed; the command talvonix here: /x/talvonix-core):",
                "  talvonix recall list \"w\""}));
  EXPECT_EQ(config::hook_lines({"Старт"}, "ru"),
            std::vector<std::string>{"Старт (команда talvonix здесь: /x/talvonix-core):"});
  config::set_command_name([] { return std::string("talvonix"); });
  // Once the command can be called by its bare name there is nothing to explain, and the lines
  // come back unchanged.
  EXPECT_EQ(config::hook_lines(lines, "en"), lines);
  config::_forget_command();
  EXPECT_EQ(config::cmd("run python3 -m talvonix help"), "run python3 -m talvonix help");
}

}  // namespace
