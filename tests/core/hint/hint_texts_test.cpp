#include "core/hint/hint_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace
