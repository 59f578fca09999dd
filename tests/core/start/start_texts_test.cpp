// The start thread's texts in both languages, with the program's command put in.
#include "core/start/start_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"

namespace {

namespace config = core::config;
namespace start = core::start;

class StartTexts : public ::testing::Test {
 protected:
  // The recorded command outlives the test that set it, so it is forgotten here, also when a fatal
  // assertion ended the test early. Left in place, it would fill the texts of whichever test runs
  // next.
  ~StartTexts() override { config::_forget_command(); }
};

TEST_F(StartTexts, WithoutACommandThePlaceholderStays) {
  config::_forget_command();
  EXPECT_EQ(start::texts("en")->text("open"), "   open a record: python3 -m talvonix context ADDRESS");
  EXPECT_EQ(start::texts("ru")->text("one"), "   • «%s» → %s");
  EXPECT_EQ(start::texts("en")->text("name"), "\"%s\"");
}

TEST_F(StartTexts, BothLanguagesHaveTheSame23KeysInOrder) {
  const auto en = start::texts("en");
  const auto ru = start::texts("ru");
  // The sizes are asserted before the loop because it indexes both lists by the length of the
  // first.
  ASSERT_EQ(en->items().size(), 23u);
  ASSERT_EQ(ru->items().size(), 23u);
  for (std::size_t i = 0; i < en->items().size(); ++i) EXPECT_EQ(en->items()[i].first, ru->items()[i].first);
  EXPECT_EQ(en->items().front().first, "last");
  EXPECT_EQ(en->items().back().first, "name");
  // An unknown language throws; neither of the two languages stands in for it.
  EXPECT_THROW(start::texts("de"), std::out_of_range);
}

TEST_F(StartTexts, RecordedCommandReplacesEveryPlaceholderAndKeepsOrder) {
  // Fetched before a command is recorded, this is the reference for the key order. The fetch after
  // set_command gives the filled texts.
  const auto stored = start::texts("en");
  // The percent sign in the path is deliberate: put unescaped into a text that is formatted later,
  // "%v" would be taken for a conversion.
  config::set_command("/opt/tal%von/talvonix-core");
  const auto en = start::texts("en");
  ASSERT_EQ(en->items().size(), stored->items().size());
  for (std::size_t i = 0; i < en->items().size(); ++i) {
    SCOPED_TRACE(en->items()[i].first);
    EXPECT_EQ(en->items()[i].first, stored->items()[i].first);
    EXPECT_EQ(en->text(en->items()[i].first).find("python3 -m talvonix"), std::string::npos);
  }
  // Filled, a text with placeholders shows the command's percent sign once; a text without any
  // shows it as it is.
  EXPECT_EQ(base::percent_format(en->text("last-ask"), {"go", "abcdef-1"}),
            "   the last request of the person: \"go\" -> /opt/tal%von/talvonix-core context abcdef-1");
  EXPECT_EQ(en->text("open"), "   open a record: /opt/tal%von/talvonix-core context ADDRESS");
}

TEST(StartSettings, UsageHasFourteenLinesAndEndsWithoutALineFeed) {
  const auto lines = base::text::splitlines(start::USAGE);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[7], "        echo '{\"source\": \"startup\"}' | python3 -m talvonix start --assistant claude");
  EXPECT_EQ(lines[13], "Switch: \"start\": false in the config turns it off.");
  // The split lines carry no line feeds, so the ending is checked on the whole text.
  EXPECT_NE(start::USAGE.back(), '\n');
}

TEST(StartSettings, DisplayNamesByJournalKind) {
  EXPECT_EQ(start::display_name("claude"), "Claude Code");
  EXPECT_EQ(start::display_name("codex"), "Codex");
  // An unknown kind has no name, and asking for it does not throw.
  EXPECT_EQ(start::display_name("unknown"), std::nullopt);
}

}  // namespace
