/*
 * Pins the wording and the lookup rules of the hint's text tables, code tables and usage text.
 * texts() hands out the stored table until set_command() has recorded a command, and from then on
 * a fresh table with that command filled in; the code tables keep their stored wording. The
 * recorded command belongs to the whole process, so each test that sets it also has to forget it,
 * or later tests would meet the wrong texts.
 */
#include "core/hint/hint_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/config/command_text.hpp"

namespace {

namespace hint = core::hint;
namespace config = core::config;

// Fixes the program's command for one test and forgets it afterwards.
class HintTexts : public ::testing::Test {
 protected:
  // A destructor runs even when an ASSERT ends the test early, so the command cannot leak into the
  // next test.
  ~HintTexts() override { config::_forget_command(); }
};

TEST_F(HintTexts, WithoutACommandTheStoredTablesComeBack) {
  // Starts from a known state, since the command is shared by the whole process.
  config::_forget_command();
  const auto en = hint::texts("en");
  EXPECT_EQ(en, hint::texts("en"));  // the same table, no copy
  EXPECT_EQ(en->text("list"), "   open a category: python3 -m talvonix recall list \"word\" breakage");
  EXPECT_EQ(hint::texts("ru")->text("found"), "\u00AB%s\u00BB");
}

TEST_F(HintTexts, BothLanguagesHaveTheSameKeysInOrder) {
  const auto en = hint::texts("en");
  const auto ru = hint::texts("ru");
  // Asserted because the loop below reads both tables by the same index.
  ASSERT_EQ(en->items().size(), 44u);
  ASSERT_EQ(ru->items().size(), 44u);
  for (std::size_t i = 0; i < en->items().size(); ++i) {
    SCOPED_TRACE(en->items()[i].first);
    EXPECT_EQ(en->items()[i].first, ru->items()[i].first);
    // The index tells a single text from a list. A key has to be of the same kind in both
    // languages, because the caller picks text() or list() without knowing the language.
    EXPECT_EQ(en->items()[i].second.index(), ru->items()[i].second.index());
  }
  EXPECT_EQ(en->list("none").size(), 4u);
  EXPECT_EQ(ru->list("linked").size(), en->list("linked").size());
  // Both tables hold the words of both languages here, so either word is found whichever language
  // is in use.
  EXPECT_EQ(en->list("all"), (std::vector<std::string>{"all", "все", "всё"}));
  EXPECT_EQ(ru->list("all"), en->list("all"));
}

TEST_F(HintTexts, UnknownKeysAndLanguagesFail) {
  EXPECT_THROW(hint::texts("de"), std::out_of_range);
  const auto en = hint::texts("en");
  EXPECT_THROW(en->text("no-such-key"), std::out_of_range);
  // Asking for a list as a text, or for a text as a list, fails in the same way as an unknown key.
  EXPECT_THROW(en->text("none"), std::out_of_range);
  EXPECT_THROW(en->list("head"), std::out_of_range);
}

TEST_F(HintTexts, RecordedCommandReplacesThePlaceholder) {
  // The percent sign in the path is there on purpose: in a text that is filled in later, "%v"
  // would be read as the start of a conversion.
  config::set_command("/opt/tal%von/bin/talvonix-core");
  const auto stored_list = std::string("   open a category: python3 -m talvonix recall list \"word\" breakage");
  const auto en = hint::texts("en");
  // The first table is still held while the second is made, so the two addresses can differ only
  // if they are separate tables.
  EXPECT_NE(en, hint::texts("en"));  // a new table on every call
  struct Case {
    std::string key, want;
  };
  // Whether the percent sign is doubled depends on the text around it. "find-of" holds a "%s", so
  // it gets "tal%%von", which filling turns back into "tal%von". "build" is printed as it stands,
  // so a doubled sign would show.
  const Case cases[] = {
      // No "%s" or "%d" in the text: the command's percent sign stays single.
      {"list", "   open a category: /opt/tal%von/bin/talvonix-core recall list \"word\" breakage"},
      {"maps-find",
       "   search the maps: /opt/tal%von/bin/talvonix-core fact find \"word\" · "
       "/opt/tal%von/bin/talvonix-core plan find \"word\""},
      {"build", "build it: /opt/tal%von/bin/talvonix-core index"},
      // A text still to be filled in gets it doubled, so the filling leaves it single.
      {"find-of", "   search the archive: /opt/tal%%von/bin/talvonix-core find \"%s\""},
      {"open-task", " · /opt/tal%%von/bin/talvonix-core plan get %s"},
      // Texts without the placeholder come back equal.
      {"records", "records: %d"},
      {"then", " - "},
      {"state", "not a state: %s. The states: %s (or: all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(en->text(c.key), c.want);
  }
  // The lines of a list have the command put in too, not just the single texts.
  EXPECT_EQ(en->list("none")[2], "command:   /opt/tal%von/bin/talvonix-core recall --assistant claude   (or codex)");
  EXPECT_EQ(en->list("all"), (std::vector<std::string>{"all", "все", "всё"}));
  EXPECT_EQ(en->items().size(), 44u);

  config::_forget_command();
  EXPECT_EQ(hint::texts("en")->text("list"), stored_list);  // the stored table is unchanged
}

TEST(CodeTables, HoldTheCodesOfTheLogRowInTheirOrder) {
  struct Case {
    const hint::CodeTable& table;
    std::vector<std::string_view> codes;
  };
  // The codes are listed in full and compared in order, so adding, renaming or moving a code means
  // changing this list as well.
  const Case cases[] = {
      {hint::REASONS, {"off",        "bad-transcript", "no-session", "no-terms",     "maps-only", "new-subject",
                       "thanks",     "hint-feedback",  "put-in",     "no-index",     "bad-index", "index-busy",
                       "no-history", "no-hits",        "too-many",   "weak-events",  "no-such",   "nothing-new",
                       "no-reader",  "out-of-time",    "error",      "archive-error"}},
      {hint::INDEX_NOTES, {"stale"}},
      {hint::INDEXING, {"started", "recent", "failed"}},
      {hint::JOURNAL_NOTES, {"cut", "missing"}},
      {hint::STAGES, {"event", "look", "map", "say", "state", "indexing", "log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes.front());
    std::vector<std::string_view> codes;
    for (const auto& item : c.table.items()) {
      codes.push_back(item.key);
      EXPECT_FALSE(item.en.empty());
      EXPECT_FALSE(item.ru.empty());
      EXPECT_TRUE(c.table.contains(item.key));
      // find() has to point at the entry inside the table itself, not at a copy.
      EXPECT_EQ(c.table.find(item.key), &item);
    }
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(CodeTables, TellWhetherACodeIsAKey) {
  EXPECT_FALSE(hint::REASONS.contains("x-y"));
  EXPECT_FALSE(hint::REASONS.contains(""));
  EXPECT_FALSE(hint::REASONS.contains("Off"));     // codes are matched exactly
  EXPECT_EQ(hint::STAGES.find("stale"), nullptr);  // a code of another table
  // text() throws for an unknown code, where find() gives a null pointer. An unknown language
  // throws too, even with a good code.
  EXPECT_THROW((void)hint::REASONS.text("x-y", "en"), std::out_of_range);
  EXPECT_THROW((void)hint::REASONS.text("off", "de"), std::out_of_range);
}

TEST(CodeTables, TextsAreStoredWithThePlaceholder) {
  struct Case {
    const hint::CodeTable& table;
    std::string_view code, language, want;
  };
  const Case cases[] = {
      {hint::REASONS, "off", "en", "the hint is switched off in the config (\"recall\": false)"},
      {hint::REASONS, "out-of-time", "en", "ran out of time - nothing is said after a look that is not whole"},
      {hint::REASONS, "out-of-time", "ru", "не уложилась в срок — по недосмотренному не подсказывает"},
      {hint::REASONS, "bad-index", "en",
       "the index of the chats cannot be read: it is damaged or is not an index. It may be "
       "deleted and built anew: python3 -m talvonix index"},
      {hint::INDEXING, "failed", "ru", "запустить его сборку не удалось — запустите: python3 -m talvonix index"},
      {hint::INDEX_NOTES, "stale", "en",
       "the index was built by another version of the program: the indexing rebuilds it"},
      {hint::JOURNAL_NOTES, "missing", "ru", "журнал чата не найден"},
      {hint::STAGES, "say", "en", "while handing the hint over"},
  };
  config::set_command("/opt/talvonix/bin/talvonix-core");  // stored texts never change
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.table.text(c.code, c.language), c.want);
  }
  // There is no fixture here to forget the command. The checks above are EXPECTs, which do not
  // leave the test, so this line is reached after a mismatch too.
  config::_forget_command();
}

TEST(Usage, IsTwentyOneLinesWithThePlaceholderKept) {
  const auto lines = base::text::splitlines(hint::USAGE);
  ASSERT_EQ(lines.size(), 21u);
  // Counting lines need not reveal a final line feed, so it is checked by itself.
  EXPECT_NE(hint::USAGE.back(), '\n');
  EXPECT_EQ(lines[0],
            "The hint of Talvonix: says when earlier chats have records about what is being "
            "discussed.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[7],
            "        echo '{\"session_id\": \"try\", \"prompt\": \"what about page.html?\"}' | "
            "python3 -m talvonix recall --assistant claude");
  EXPECT_EQ(lines[9], "  python3 -m talvonix recall list \"word\" [state] [N]");
  EXPECT_EQ(lines[17], "  python3 -m talvonix recall why [--last N]");
  EXPECT_EQ(lines[20], "Switch: \"recall\": false in the config turns the hint off.");
}

}  // namespace
