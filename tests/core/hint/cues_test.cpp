/*
 * Checks the readers of a user's message, which tell whether it points back at the reply, changes
 * the subject, only says thanks or goodbye, or comments on the hints. These share one table
 * runner, expect_all, and the cleaning of single words has a test of its own. The second half
 * covers the lookup of names in the start log: the StartupNames fixture writes log files into a
 * temporary folder, and each test then asks which names come back. That lookup goes from the
 * newest row to older ones and from the newer file to the older, so the order of rows in a test
 * matters.
 */
#include "core/hint/cues.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/hint_state.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace hint = core::hint;

// The text is a view and owns nothing. Temporary strings such as `near + " hints"` work because
// the table is built inside the call to expect_all and they live until that call ends.
struct Said {
  std::string_view text;
  bool want;
};

// Takes a plain function pointer, so any check from text to bool can use it. The trace names the
// text at fault, and EXPECT lets the remaining cases run on.
void expect_all(bool (*test)(std::string_view), const std::vector<Said>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test(c.text), c.want);
  }
}

TEST(Cues, WordCleaningKeepsQuotedNames) {
  struct Case {
    std::string_view raw, want;
  };
  // A comma after the closing quote goes and the quotes stay, so `"Deploy",` becomes `"deploy"`.
  // With nothing outside them, straight quotes and backticks are themselves stripped, while the
  // angle quotes stay. Marks without a word leave an empty string.
  const Case cases[] = {
      {"...", ""},  {"\"Deploy\",", "\"deploy\""}, {"\"deploy\"", "deploy"},
      {"\"\"", ""}, {"(This)!", "this"},           {"\u00ABApi\u00BB", "\u00ABapi\u00BB"},
      {"`x`", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(hint::_word(c.raw), c.want);
  }
  // Around a quoted name each of . , : ; ! ? ( ) [ ] { } * goes first, so the quotes that mark
  // it as a name stay; were one of them left, the quotes would go with it.
  const std::vector<std::pair<std::string, std::string>> quotes = {
      {"\"", "\""}, {"'", "'"}, {"`", "`"}, {"\u00AB", "\u00BB"}, {"\u00BB", "\u00AB"}};
  // 13 marks times 5 pairs of quotes gives 65 words, each with the same mark at both ends: *'Api'*
  // must become 'api'.
  for (const char edge : std::string_view(".,:;!?()[]{}*")) {
    for (const auto& [open, close] : quotes) {
      const std::string raw = std::string(1, edge) + open + "Api" + close + std::string(1, edge);
      SCOPED_TRACE(raw);
      EXPECT_EQ(hint::_word(raw), open + "api" + close);
    }
  }
}

TEST(Cues, PointsBackAtTheReply) {
  // The phrase after the blanks is true on its own further down, so a false here can only come
  // from its place beyond the part of the message that is looked at.
  const std::string late = std::string(4000, ' ') + "is it fixed";
  // A demonstrative alone does not decide; what follows it does. "fix this" ends on it and points
  // back, while in "this code looks weird" it belongs to a new noun and does not.
  expect_all(hint::points_back, {
                                    {"okay, and the logs", true},  // the filler goes, then a linking word
                                    {"ok", false},                 // nothing is left after the filler
                                    {"", false},
                                    {"is it fixed", true},  // a back-reference word anywhere
                                    {"\u0430 \u0447\u0442\u043E \u0442\u0430\u043C?", true},
                                    {"fix this", true},                    // the demonstrative is last
                                    {"this, please", true},                // its token closes a clause
                                    {"what about this in the log", true},  // a joining word follows
                                    {"that thing again", true},            // a thing word and an adverb, then the end
                                    {"\"This\" is a word", false},         // quoted: a name, no demonstrative
                                    {"is this broken now", true},          // the words after it ask about a breakage
                                    {"this code looks weird", false},
                                    {"how do we build the parser", false},
                                    {late, false},  // after the head: not seen
                                });
}

TEST(Cues, ChangeOfSubjectWithinTheFirstWords) {
  // Four words may stand before the phrase, five may not. A "not" right before it denies it, but
  // "no," with a comma does not. Case and repeated blanks make no difference, while the order of
  // the words does: "the topic is new" is no change of subject.
  expect_all(hint::changes_subject, {
                                        {"new topic: the build", true},
                                        {"no, new topic", true},
                                        {"not new topic", false},
                                        {"one two three four new topic", true},
                                        {"one two three four five new topic", false},
                                        {"off-topic question", true},
                                        {"\u043E\u0444\u0444\u0442\u043E\u043F", true},
                                        {"\u0434\u0440\u0443\u0433\u0430\u044F \u0442\u0435\u043C\u0430", true},
                                        {"Switching   Topics now", true},
                                        {"the topic is new", false},
                                        {"", false},
                                    });
}

TEST(Cues, OnlyThanksOrGoodbye) {
  // Thirteen words that would each pass alone: the message is refused for its length, not for what
  // it says.
  const std::string thirteen = [] {
    std::string out;
    for (int i = 0; i < 13; ++i) out += "thanks ";
    return out;
  }();
  // Everything besides the thanks has to be small talk too, so "that is it, thanks" passes and a
  // request or a question after the thanks does not. A question mark spoils even a single
  // "thanks", and a text without words is not thanks.
  expect_all(hint::only_thanks,
             {
                 {"thanks!", true},
                 {"thanks?", false},
                 {"bye", true},
                 {"ok bye bye", true},
                 {"good night", true},
                 {"\u043D\u0443 \u043F\u043E\u043A\u0430, \u0434\u043E \u0437\u0430\u0432\u0442\u0440\u0430", true},
                 {"\u043B\u0430\u0434\u043D\u043E \u0434\u0430\u0432\u0430\u0439 \u043F\u043E\u043A\u0430", true},
                 {"thanks, is it done", false},
                 {"that is it, thanks", true},
                 {"\u0432\u0441\u0451, \u0441\u043F\u0430\u0441\u0438\u0431\u043E", true},  // всё read as все
                 {"\u0441\u043F\u0430\u0441\u0438\u0431\u043E, \u0447\u0442\u043E "
                  "\u043F\u043E\u043C\u043E\u0433",
                  true},
                 {"\u0441\u043F\u0430\u0441\u0438\u0431\u043E, \u0447\u0442\u043E \u044D\u0442\u043E", false},
                 {"thanks, now fix the parser", false},
                 {"bye, thanks a lot", true},
                 {thirteen, false},
                 {"!!!", false},
                 {"", false},
             });
}

TEST(Cues, FeedbackOnTheHints) {
  // Each round adds two characters. With the blank before "hints" there are 39 * 2 + 1 = 79
  // characters between the two words here, and 41 * 2 + 1 = 83 in `far`, one on each side of the
  // limit of 80.
  std::string near = "review";
  for (int i = 0; i < 39; ++i) near += " a";
  std::string far = "review";
  for (int i = 0; i < 41; ++i) far += " a";
  // Both words are needed, the verb first and within the same sentence. A denial counts only
  // inside its own clause.
  expect_all(hint::hint_feedback,
             {
                 {"review the hints", true},
                 {"\u043E\u0446\u0435\u043D\u0438 \u043F\u043E\u0434\u0441\u043A\u0430\u0437\u043A\u0438", true},
                 {"don't review the hints", false},
                 {"please do not review these hints", false},
                 {"not now, review the hints", true},  // the comma ends the clause of the denial
                 {"review the code. hints", false},    // a sentence end between
                 {near + " hints", true},
                 {far + " hints", false},  // more than 80 characters between
                 {"the hints are fine", false},
             });
}

class StartupNames : public ::testing::Test {
 protected:
  StartupNames() {
    // The start folder must exist before a test writes into it; the configuration then points at
    // its parent, the data folder.
    std::filesystem::create_directories(m_folder / "start");
    m_cfg.data_dir = m_folder.path().string();
  }

  // Builds one log line with its line end. Assistant, source and names go in as raw JSON, so
  // callers bring their own quotes and can also pass null or a value of the wrong type. Session
  // and result are quoted here and must not need escaping.
  static std::string row(std::string_view session, std::string_view assistant, std::string_view source,
                         std::string_view result, std::string_view names = "[\"a_name\"]") {
    return "{\"ts\": \"2026-01-01T10:00:00\", \"assistant\": " + std::string(assistant) + ", \"session\": \"" +
           std::string(session) + "\", \"source\": " + std::string(source) + ", \"result\": \"" + std::string(result) +
           "\", \"thread_names\": " + std::string(names) + "}\n";
  }
  void write(std::string_view name, const std::string& text) {
    platform_test::write_text(m_folder / "start" / name, text);
  }
  // Asks as "claude"; tests about another assistant or none call _startup_names directly.
  std::vector<std::string> names(std::string_view session = "s1") {
    return hint::_startup_names(m_cfg, "claude", session);
  }

  platform_test::TempFolder m_folder;
  core::config::Config m_cfg;
};

using Names = std::vector<std::string>;

TEST_F(StartupNames, MissingStartFolderGivesNothing) {
  // A data folder that does not exist is an ordinary case: the answer is an empty list, not an
  // error.
  m_cfg.data_dir = (m_folder / "absent").string();
  EXPECT_EQ(names(), Names{});
}

TEST_F(StartupNames, NewestDecidingRowOfTheChatCounts) {
  // The second row is newer and carries names, but "silent" decides nothing, so the search goes on
  // to the older "spoke" row. Rows of another assistant or chat are passed over, and so are lines
  // that are not JSON or not an object.
  write("log.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke", "[\"old_name\"]") +
                         row("s1", "\"claude\"", "\"startup\"", "silent") +
                         row("s1", "\"codex\"", "\"startup\"", "spoke", "[\"codex_name\"]") +
                         row("s2", "\"claude\"", "\"startup\"", "spoke", "[\"other_chat\"]") + "not json\n[1, 2]\n");
  EXPECT_EQ(names(), Names{"old_name"});
  EXPECT_EQ(hint::_startup_names(m_cfg, "codex", "s1"), Names{"codex_name"});
  // No assistant is not a wildcard: it does not match rows that name one.
  EXPECT_EQ(hint::_startup_names(m_cfg, std::nullopt, "s1"), Names{});
}

// The start log names a chat by the file-safe form of its id, as the hint log does.
TEST_F(StartupNames, ChatIdsAreMatchedInTheirStoredSafeForm) {
  // The slash and blanks make the safe form differ from the id itself.
  const std::string id = "chat id/with spaces";
  // The row with the raw id is the newer one and would win if the id were compared as given.
  // Getting "safe_name" shows that the lookup converts the id first.
  write("log.jsonl", row(hint::_safe(id), "\"claude\"", "\"startup\"", "spoke", "[\"safe_name\"]") +
                         row(id, "\"claude\"", "\"startup\"", "spoke", "[\"raw_name\"]"));
  EXPECT_EQ(names(id), Names{"safe_name"});
}

TEST_F(StartupNames, CompactionRowEndsTheSearch) {
  // The compaction row is the newest and has names of its own, yet neither those nor the names of
  // the startup row before it are returned.
  write("log.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke") + row("s1", "\"claude\"", "\"compact\"", "spoke"));
  EXPECT_EQ(names(), Names{});
}

TEST_F(StartupNames, NamesAreTextsCutTo32) {
  // The empty text, the number and the null are dropped before the cut. They use up none of the 32
  // places, so the result runs from n0 to n31.
  std::string many = "[\"\", 7, null";
  for (int i = 0; i < 40; ++i) many += ", \"n" + std::to_string(i) + "\"";
  many += "]";
  write("log.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke", many));
  const auto got = names();
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got.front(), "n0");
  EXPECT_EQ(got.back(), "n31");

  // Names that are not a list count as no names, even if the value is a text.
  write("log.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke", "\"not a list\""));
  EXPECT_EQ(names(), Names{});
}

TEST_F(StartupNames, AssistantNoneMatchesMissingOrNull) {
  // The first row has no assistant key and the second has null; both match a lookup without an
  // assistant. A lookup for "claude" does not take the row without the key, as the last check
  // shows.
  write("log.jsonl",
        "{\"session\": \"s1\", \"source\": \"startup\", \"result\": \"spoke\", "
        "\"thread_names\": [\"no_assistant\"]}\n" +
            row("s9", "null", "\"startup\"", "spoke"));
  EXPECT_EQ(hint::_startup_names(m_cfg, std::nullopt, "s1"), Names{"no_assistant"});
  EXPECT_EQ(hint::_startup_names(m_cfg, std::nullopt, "s9"), Names{"a_name"});
  EXPECT_EQ(names(), Names{});
}

TEST_F(StartupNames, OlderFileIsReadOnlyWhenTheNewerWindowHoldsNoDecision) {
  const std::string filler = row("other", "\"claude\"", "\"startup\"", "spoke");
  // Filled with rows of another chat until it is larger than the window, so whatever is written
  // before it in the file lies outside the part that is read.
  std::string big;
  while (big.size() <= hint::START_LOG_WINDOW) big += filler;
  write("log.1.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke", "[\"rotated\"]"));
  write("log.jsonl", big);
  EXPECT_EQ(names(), Names{"rotated"});

  // A deciding row older than the newer file's window is not seen; the older file speaks.
  write("log.jsonl", row("s1", "\"claude\"", "\"startup\"", "spoke", "[\"too_old\"]") + big);
  EXPECT_EQ(names(), Names{"rotated"});
  // CR and CRLF end lines too.
  write("log.jsonl", "{}\r" + row("s1", "\"claude\"", "\"startup\"", "spoke", "[\"cr\"]") + "\r\n");
  EXPECT_EQ(names(), Names{"cr"});
}

}  // namespace
