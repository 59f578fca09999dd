/*
 * Checks the wording of a hint piece by piece: JSON findings go in, and the finished English or
 * Russian lines are compared character for character. One step renders a finding's words, days and
 * counts, and another builds the commands to run for it; the tests take both together, then the
 * helpers for plurals, day ranges, dates and category order. Badly shaped input has to give
 * shorter text or none, not an error. The command name is state that outlives a test, so a fixture
 * clears it around those that print commands. The last tests clean, mask and cut a word against a
 * list file of secrets.
 */
#include "core/hint/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/hint_texts.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace hint = core::hint;
namespace config = core::config;
using base::json::Value;

Value parsed(std::string_view json) { return base::json::parse(json); }

// The whole hint of one finding as the pipeline puts it together: head, finding, commands.
std::vector<std::string> hint_of(std::string_view language, const Value& found,
                                 const std::vector<std::string>& kinds = {}) {
  // _line returns its text without indentation, so the three blanks are added here; the lines of
  // _to_run already carry theirs.
  std::vector<std::string> lines{hint::texts(language)->text("head"), "   " + hint::_line(language, found, kinds)};
  // _to_run takes an array of findings, so the single one is wrapped.
  Value shown = Value::array();
  shown.push_back(found);
  for (auto& line : hint::_to_run(language, shown, kinds)) lines.push_back(line);
  return lines;
}

// No command is fixed in these tests, so the texts show the placeholder.
class HintLines : public ::testing::Test {
 protected:
  // Cleared on both sides: a command set by one test must not reach the next, and one left from
  // elsewhere must not reach this one.
  HintLines() { config::_forget_command(); }
  ~HintLines() override { config::_forget_command(); }

  // "status" has the highest count but appears in no expected line, and neither does "chats";
  // "records" shows only once the events are gone.
  const Value backup = parsed(
      R"({"words": ["backup"], "records": 9, "chats": 2, "days": ["2025-03-01", "2025-03-04"],
          "events": {"deploy": 3, "check": 4, "breakage": 2, "status": 5}})");
};

// "check" comes last despite its count of 4, because it ranks as a side category behind deploy 3
// and breakage 2.
TEST_F(HintLines, BackupFindingReadsAsInBothLanguages) {
  EXPECT_EQ(hint_of("en", backup),
            (std::vector<std::string>{
                "🧠 Talvonix · Conversation archive (look if needed):",
                "   \"backup\" - 2025-03-01..2025-03-04 · word-based search categories: deploy 3, "
                "breakage 2, check 4",
                "   open a category: python3 -m talvonix recall list \"backup\" deploy",
                "   search the archive: python3 -m talvonix find \"backup\"",
            }));
  // The category argument of the command is translated along with the text, while the subcommands
  // stay as they are. The year is written once because both days share it.
  EXPECT_EQ(
      hint_of("ru", backup),
      (std::vector<std::string>{
          "🧠 Talvonix · Архив разговоров (смотреть — по необходимости):",
          "   «backup» — 01.03–04.03.2025 · разделы поиска по словам: деплой 3, поломка 2, "
          "проверка 4",
          "   открыть раздел: python3 -m talvonix recall list \"backup\" деплой",
          "   поиск по архиву: python3 -m talvonix find \"backup\"",
      }));
}

TEST_F(HintLines, AskedStateLeadsAndNamesTheListCommand) {
  // Asking for "check" lifts it from the side group to the very front, and the list command then
  // names that first category.
  const auto lines = hint_of("en", backup, {"check"});
  EXPECT_EQ(lines[1],
            "   \"backup\" - 2025-03-01..2025-03-04 · word-based search categories: check 4, "
            "deploy 3, breakage 2");
  EXPECT_EQ(lines[2], "   open a category: python3 -m talvonix recall list \"backup\" check");

  // With no category to show, the line falls back to the record count. The fixture's finding is
  // const, so a copy is changed.
  Value no_events = backup;
  no_events.as_object().set("events", Value::object());
  EXPECT_EQ(hint::_line("en", no_events), "\"backup\" - 2025-03-01..2025-03-04 · records: 9");
  EXPECT_EQ(hint::_line("ru", no_events), "«backup» — 01.03–04.03.2025 · записей: 9");
}

// Russian has three forms: a last digit of 1 takes the singular and 2 to 4 the second form, except
// that numbers ending in 11 to 14 take the third, like everything else. So 21 gives "запись" but
// 111 gives "записей". English has a singular for 1 alone, so 0 and 21 are plural.
TEST(Counted, TakesThePluralOfTheNumber) {
  struct Case {
    std::int64_t n;
    std::string_view ru, en;
  };
  const Case cases[] = {
      {0, "0 записей", "0 records"},       {1, "1 запись", "1 record"},         {2, "2 записи", "2 records"},
      {4, "4 записи", "4 records"},        {5, "5 записей", "5 records"},       {11, "11 записей", "11 records"},
      {12, "12 записей", "12 records"},    {14, "14 записей", "14 records"},    {21, "21 запись", "21 records"},
      {22, "22 записи", "22 records"},     {101, "101 запись", "101 records"},  {104, "104 записи", "104 records"},
      {111, "111 записей", "111 records"}, {112, "112 записей", "112 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(hint::counted("ru", c.n), c.ru);
    EXPECT_EQ(hint::counted("en", c.n), c.en);
  }
  EXPECT_EQ(hint::counted("de", 1), "1 record");  // any other language writes English
}

// Equal days collapse into one. Russian drops the year of the first day when both years match, and
// keeps both across a new year, as in 28.12.2024–03.01.2025.
TEST(Spanned, WritesOneDayOrBothInTheLanguage) {
  struct Case {
    std::string_view first, last, en, ru;
  };
  const Case cases[] = {
      {"2025-03-05", "2025-03-05", "2025-03-05", "05.03.2025"},
      {"2025-03-01", "2025-03-04", "2025-03-01..2025-03-04", "01.03–04.03.2025"},
      {"2024-12-28", "2025-01-03", "2024-12-28..2025-01-03", "28.12.2024–03.01.2025"},
      // Neither order nor validity is this step's business.
      {"2025-03-04", "2025-03-01", "2025-03-04..2025-03-01", "04.03–01.03.2025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(hint::spanned("en", c.first, c.last), c.en);
    EXPECT_EQ(hint::spanned("ru", c.first, c.last), c.ru);
  }
}

TEST(IsDay, AcceptsOnlyRealDatesWrittenInFull) {
  struct Case {
    Value day;
    bool want;
  };
  // Century years are leap years only when divisible by 400, hence 2000 passes and 1900 fails. The
  // match covers the whole string, so a trailing line end or a time spoils it, and values that are
  // not strings are refused.
  const Case cases[] = {
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"9999-12-31", true},
      {"0001-01-01", true},
      {"2025-02-29", false},
      {"1900-02-29", false},
      {"2025-04-31", false},
      {"2025-13-01", false},
      {"2025-00-10", false},
      {"0000-01-01", false},
      {"2025-3-01", false},
      {"2025-03-01\n", false},
      {" 2025-03-01", false},
      {"2025-03-01T10:00", false},
      {"\u0662\u0660\u0662\u0664-02-29", false},  // digits of another script
      {"2025-03-\xed\xa0\x80", false},            // a lone surrogate
      {20250301, false},
      {Value(), false},
      {Value::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::dump(c.day));
    EXPECT_EQ(hint::_is_day(c.day), c.want);
  }
}

TEST(StatesOf, CountsKnownStatesAndOrdersThem) {
  // Only whole numbers above zero under a known name count: 0, 1.0, true and "3" drop out, as do
  // "status" and "nonsense". The 24-digit number must survive, so counts cannot be forced into 64
  // bits.
  const Value found = parsed(
      R"({"events": {"plan": 7, "fix": 2, "status": 9, "breakage": 2, "deploy": 0, "check": 1.0,
          "removal": true, "nonsense": 5, "setup": "3", "rollback": 1,
          "decision": 100000000000000000000000}})");
  const auto states_of = hint::_states_of(found);
  // The counts keep the order of the JSON; sorting by size shows only in main and side.
  std::vector<std::string> counted;
  for (const auto& member : states_of.counts) counted.push_back(member.key);
  EXPECT_EQ(counted, (std::vector<std::string>{"plan", "fix", "breakage", "rollback", "decision"}));
  // Equal counts follow the fixed order of the states: breakage before fix.
  EXPECT_EQ(states_of.main, (std::vector<std::string>{"decision", "breakage", "fix", "rollback"}));
  EXPECT_EQ(states_of.side, (std::vector<std::string>{"plan"}));

  // Asked states go ahead of larger ones, so rollback with 1 precedes the huge decision. "removal"
  // was asked for too, but its count is no number and asking does not bring it back.
  const auto asked = hint::_states_of(found, {"plan", "removal", "rollback"});
  EXPECT_EQ(asked.main, (std::vector<std::string>{"plan", "rollback", "decision", "breakage", "fix"}));
  EXPECT_TRUE(asked.side.empty());

  // A list for events, a missing key and a root that is no object all give three empty results.
  for (const char* json : {R"({"events": [1]})", R"({})", R"([])", R"("events")"}) {
    SCOPED_TRACE(json);
    const auto none = hint::_states_of(parsed(json));
    EXPECT_TRUE(none.counts.empty());
    EXPECT_TRUE(none.main.empty());
    EXPECT_TRUE(none.side.empty());
  }
}

TEST_F(HintLines, FieldsOfTheWrongKindGiveNoText) {
  struct Case {
    std::string_view json, want;
  };
  // Days need exactly two real dates, so one bad day drops the whole range. A "read" of 0 is left
  // out while "records" of 0 is written. Records give way to categories, and return when no event
  // count is usable, as with fix 0 and status 3. Words that are not strings are skipped one by
  // one.
  const Case cases[] = {
      {R"({"words": ["a"], "days": ["2025-03-01", "2025-02-30"], "records": 3})", "\"a\" - records: 3"},
      {R"({"words": ["a"], "days": ["2025-03-01", "2025-03-02", "2025-03-03"]})", "\"a\""},
      {R"({"words": ["a"], "days": "2025-03-01"})", "\"a\""},
      {R"({"words": ["a"], "read": 0, "records": 0})", "\"a\" - records: 0"},
      {R"({"words": ["a"], "read": 4, "records": -1})", "\"a\" - latest records read: 4"},
      {R"({"words": ["a"], "read": true, "records": true})", "\"a\""},
      {R"({"words": ["a"], "read": 2.0, "records": 3.0})", "\"a\""},
      {R"({"words": ["a"], "records": 9, "events": {"fix": 1}})", "\"a\" - word-based search categories: fix 1"},
      {R"({"words": ["a"], "records": 9, "events": {"fix": 0, "status": 3}})", "\"a\" - records: 9"},
      {R"({"words": ["a"], "records": 123456789012345678901234567890})",
       "\"a\" - records: 123456789012345678901234567890"},
      {R"({"words": ["a", 1, null, "b"]})", "\"a b\""},
      {R"({"words": []})", "\"\""},
      {R"({"words": "a"})", "\"\""},
      {R"({})", "\"\""},
      {R"([1, 2])", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(hint::_line("en", parsed(c.json)), c.want);
  }
  EXPECT_EQ(hint::_line("ru", parsed("{}")), "«»");
  // described gives the details without the quoted words, so an empty finding leaves nothing,
  // where _line still writes the empty quotes.
  EXPECT_EQ(hint::described("en", parsed("{}")), "");
  EXPECT_EQ(hint::described("en", parsed(R"({"read": 2, "records": 5})")), "latest records read: 2 · records: 5");
}

TEST_F(HintLines, CommandsNameTheFirstItemACommandCanQuote) {
  const std::string long_word(81, 'a');
  // Everything before "page.html" is passed over: a non-object, a word with a blank, a quote or an
  // ellipsis, one of 81 characters, and an empty list. The chosen item has no events, so its list
  // command names no category; "fix" is not borrowed from a neighbour.
  const Value shown = parsed(R"([
      "not a finding",
      {"words": ["two words"], "events": {"fix": 1}},
      {"words": ["say\"what"]},
      {"words": ["cut…"]},
      {"words": [")" + long_word +
                             R"("]},
      {"words": []},
      {"words": ["page.html", "a/b:c@d+e"]},
      {"words": ["next"], "events": {"fix": 1}}])");
  EXPECT_EQ(hint::_to_run("en", shown),
            (std::vector<std::string>{
                "   open a category: python3 -m talvonix recall list \"page.html a/b:c@d+e\"",
                "   search the archive: python3 -m talvonix find \"page.html a/b:c@d+e\"",
            }));
  EXPECT_EQ(hint::_to_run("ru", parsed(R"([{"words": ["старт"], "events": {"plan": 2}}])"), {}, hint::WithMaps::yes),
            (std::vector<std::string>{
                "   открыть раздел: python3 -m talvonix recall list \"старт\" план",
                "   поиск по архиву: python3 -m talvonix find \"старт\"",
                "   поиск по картам: python3 -m talvonix fact find \"старт\" · "
                "python3 -m talvonix plan find \"старт\"",
            }));
  // A word of exactly 80 characters still qualifies; nothing qualifying gives the examples.
  const std::string eighty(80, 'b');
  EXPECT_EQ(hint::_to_run("en", parsed(R"([{"words": [")" + eighty + R"("]}])"))[1],
            "   search the archive: python3 -m talvonix find \"" + eighty + "\"");
  for (const char* json :
       {R"([{"words": ["-x"]}])", R"([{"words": ["a b"]}])", R"([{"words": ["a\ud800"]}])", "{}", "null"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(hint::_to_run("en", parsed(json), {}, hint::WithMaps::yes),
              (std::vector<std::string>{
                  "   open a category: python3 -m talvonix recall list \"word\" breakage",
                  "   search the archive: python3 -m talvonix find \"two three words\"",
                  "   search the maps: python3 -m talvonix fact find \"word\" · "
                  "python3 -m talvonix plan find \"word\"",
              }));
  }
}

TEST_F(HintLines, ACommandWithAPercentSignTakesTheWordsInItsPlaceholders) {
  // The %s inside the path has to come out literally; if it were taken as a slot, page.html would
  // land in the path and the later slots would shift.
  config::set_command("/opt/t%s/talvonix");
  const auto lines = hint::_to_run("en", parsed(R"([{"words": ["page.html"], "events": {"fix": 1}}])"));
  EXPECT_EQ(lines[0], "   open a category: /opt/t%s/talvonix recall list \"page.html\" fix");
  EXPECT_EQ(lines[1], "   search the archive: /opt/t%s/talvonix find \"page.html\"");
}

class Shown : public ::testing::Test {
 protected:
  Shown() { platform_test::write_text(m_list, "hunter2-hunter2\n"); }

  std::string shown(std::string_view word) { return hint::_shown(word, m_list.string()); }

  // Must stay above m_list, whose initializer uses it: members are initialized in order of
  // declaration, and the constructor body then writes to the finished path.
  platform_test::TempFolder m_folder;
  std::filesystem::path m_list = m_folder / "secrets.txt";
};

TEST_F(Shown, KeepsPrintableCharactersMaskedAndCut) {
  const std::string eighty(80, 'x');
  struct Case {
    std::string in, want;
  };
  // An ordinary blank stays, but a no-break space goes with the invisible characters. The ellipsis
  // comes on top of the 80 characters kept. The last case is masked without being in the list
  // file.
  const Case cases[] = {
      {"", ""},
      {"a\tb\nc\r\nd", "abcd"},  // removed, not turned into blanks
      {"two words", "two words"},
      {"nb\u00A0sp\u200Bzw\u2028ls\xed\xa0\x80x", "nbspzwlsx"},
      {eighty, eighty},
      {eighty + "y", eighty + "…"},
      {"key hunter2-hunter2 end", "key *** end"},
      {"password=swordfish", "password=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shown(c.in), c.want);
  }
}

TEST_F(Shown, MasksBeforeItCuts) {
  // The listed secret reaches past the cut: it is hidden whole first, so no piece shows.
  const std::string lead(70, 'a');
  // Cut first, the text would end in "hunter2-h", which no longer matches the listed secret.
  // Masked first, it is 70 + 1 + 3 + 5 = 79 characters and needs no cut.
  EXPECT_EQ(shown(lead + " hunter2-hunter2 tail"), lead + " *** tail");
  // The mask ends at character 79, so one "z" fits before the cut. The secret is found even with
  // letters directly behind it.
  EXPECT_EQ(shown(std::string(75, 'a') + " hunter2-hunter2" + std::string(20, 'z')),
            std::string(75, 'a') + " ***" + std::string(1, 'z') + "…");
}

TEST_F(Shown, LooksAtTheFirstCharactersOnly) {
  // Past the first 8000 characters nothing is read, so what follows a run of line ends is gone.
  EXPECT_EQ(shown(std::string(8000, '\n') + "abc"), "");
  // The limit counts characters before the line ends are removed: "a" is the 8000th, and "b" is
  // never reached.
  EXPECT_EQ(shown(std::string(7999, '\n') + "abc"), "a");
  EXPECT_EQ(shown(std::string(7998, '\n') + "abc"), "ab");
  // Characters, not bytes: 7999 line separators of three bytes each still leave one.
  std::string separators;
  // These take 23997 bytes, so a limit of 8000 bytes would stop among the separators and return
  // nothing.
  for (int i = 0; i < 7999; ++i) separators += "\u2028";
  EXPECT_EQ(shown(separators + "abc"), "a");
}

}  // namespace
