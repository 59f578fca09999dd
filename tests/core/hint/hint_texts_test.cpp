#include "core/hint/hint_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/config/command_text.hpp"

namespace {

namespace recall = core::recall;
namespace config = core::config;

// Fixes the program's command for one test and forgets it afterwards.
class HintTexts : public ::testing::Test {
 protected:
  ~HintTexts() override { config::_forget_command(); }
};

TEST_F(HintTexts, WithoutACommandTheStoredTablesComeBack) {
  config::_forget_command();
  const auto en = recall::texts("en");
  EXPECT_EQ(en, recall::texts("en"));  // the same table, no copy
  EXPECT_EQ(en->text("list"),
            "   open a category: python3 -m talvonix recall list \"word\" breakage");
  EXPECT_EQ(recall::texts("ru")->text("found"), "\u00AB%s\u00BB");
}

TEST_F(HintTexts, BothLanguagesHaveTheSameKeysInOrder) {
  const auto en = recall::texts("en");
  const auto ru = recall::texts("ru");
  ASSERT_EQ(en->items().size(), 42u);
  ASSERT_EQ(ru->items().size(), 42u);
  for (std::size_t i = 0; i < en->items().size(); ++i) {
    SCOPED_TRACE(en->items()[i].first);
    EXPECT_EQ(en->items()[i].first, ru->items()[i].first);
    EXPECT_EQ(en->items()[i].second.index(), ru->items()[i].second.index());
  }
  EXPECT_EQ(en->list("none").size(), 4u);
  EXPECT_EQ(en->list("all"), (std::vector<std::string>{"all", "все", "всё"}));
  EXPECT_EQ(ru->list("all"), en->list("all"));
}

TEST_F(HintTexts, UnknownKeysAndLanguagesFail) {
  EXPECT_THROW(recall::texts("de"), std::out_of_range);
  const auto en = recall::texts("en");
  EXPECT_THROW(en->text("no-such-key"), std::out_of_range);
  EXPECT_THROW(en->text("none"), std::out_of_range);
  EXPECT_THROW(en->list("head"), std::out_of_range);
}

TEST_F(HintTexts, RecordedCommandReplacesThePlaceholder) {
  config::set_command("/opt/tal%von/bin/talvonix-core");
  const auto stored_list = std::string(
      "   open a category: python3 -m talvonix recall list \"word\" breakage");
  const auto en = recall::texts("en");
  EXPECT_NE(en, recall::texts("en"));  // a new table on every call
  struct Case { std::string key, want; };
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
  EXPECT_EQ(en->list("none")[2],
            "command:   /opt/tal%von/bin/talvonix-core recall --assistant claude   (or codex)");
  EXPECT_EQ(en->list("all"), (std::vector<std::string>{"all", "все", "всё"}));
  EXPECT_EQ(en->items().size(), 42u);

  config::_forget_command();
  EXPECT_EQ(recall::texts("en")->text("list"), stored_list);  // the stored table is unchanged
}

TEST(CodeTables, HoldTheCodesOfTheLogRowInTheirOrder) {
  struct Case {
    const recall::CodeTable& table;
    std::vector<std::string_view> codes;
  };
  const Case cases[] = {
      {recall::REASONS,
       {"off", "bad-transcript", "no-session", "no-terms", "maps-only", "new-subject", "thanks",
        "hint-feedback", "put-in", "no-index", "bad-index", "index-busy", "no-history", "no-hits",
        "too-many", "weak-events", "no-such", "nothing-new", "no-reader", "out-of-time", "error",
        "archive-error"}},
      {recall::INDEX_NOTES, {"stale"}},
      {recall::INDEXING, {"started", "recent", "failed"}},
      {recall::JOURNAL_NOTES, {"cut", "missing"}},
      {recall::STAGES, {"event", "look", "map", "say", "state", "indexing", "log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes.front());
    std::vector<std::string_view> codes;
    for (const auto& item : c.table.items()) {
      codes.push_back(item.code);
      EXPECT_FALSE(item.en.empty());
      EXPECT_FALSE(item.ru.empty());
      EXPECT_TRUE(c.table.contains(item.code));
      EXPECT_EQ(c.table.find(item.code), &item);
    }
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(CodeTables, TellWhetherACodeIsAKey) {
  EXPECT_FALSE(recall::REASONS.contains("x-y"));
  EXPECT_FALSE(recall::REASONS.contains(""));
  EXPECT_FALSE(recall::REASONS.contains("Off"));  // codes are matched exactly
  EXPECT_EQ(recall::STAGES.find("stale"), nullptr);  // a code of another table
  EXPECT_THROW((void)recall::REASONS.text("x-y", "en"), std::out_of_range);
  EXPECT_THROW((void)recall::REASONS.text("off", "de"), std::out_of_range);
}

TEST(CodeTables, TextsAreStoredWithThePlaceholder) {
  struct Case { const recall::CodeTable& table; std::string_view code, language, want; };
  const Case cases[] = {
      {recall::REASONS, "off", "en", "the hint is switched off in the config (\"recall\": false)"},
      {recall::REASONS, "out-of-time", "en",
       "ran out of time - nothing is said after a look that is not whole"},
      {recall::REASONS, "out-of-time", "ru",
       "не уложилась в срок — по недосмотренному не подсказывает"},
      {recall::REASONS, "bad-index", "en",
       "the index of the chats cannot be read: it is damaged or is not an index. It may be "
       "deleted and built anew: python3 -m talvonix index"},
      {recall::INDEXING, "failed", "ru",
       "запустить его сборку не удалось — запустите: python3 -m talvonix index"},
      {recall::INDEX_NOTES, "stale", "en",
       "the index was built by another version of the program: the indexing rebuilds it"},
      {recall::JOURNAL_NOTES, "missing", "ru", "журнал чата не найден"},
      {recall::STAGES, "say", "en", "while handing the hint over"},
  };
  config::set_command("/opt/talvonix/bin/talvonix-core");  // stored texts never change
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.table.text(c.code, c.language), c.want);
  }
  config::_forget_command();
}

TEST(Usage, IsTwentyOneLinesWithThePlaceholderKept) {
  const auto lines = base::text::splitlines(recall::USAGE);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_NE(recall::USAGE.back(), '\n');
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
