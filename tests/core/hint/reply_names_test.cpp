/*
 * Checks which names a reply offers as topics once the question around it is taken into account,
 * and how that reply is put together from chat records. _reply_topics first has the reply's spans,
 * then drops steps that merely lead to a card, and may narrow the rest to what the question
 * mentions. The question and the one before it are optional arguments, so the early tables show
 * the reply's own rules and the later ones add the questions.
 */
#include "core/hint/reply_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/hook/hint_features.hpp"
#include "core/talks/record.hpp"

namespace {

namespace hint = core::hint;
using Names = std::vector<std::string>;

TEST(ReplyNames, NavigationPathsToCardsAreLeftOut) {
  struct Case {
    std::string_view reply;
    Names want;
  };
  // In the first row the chain ends in F12, so Roadmap goes as a step on the way and F12 goes with
  // it, while config.yaml is kept for its dot. The end decides: with F12x or F12-b after the arrow
  // there is no card number, and Roadmap stays. `Roadmap/Tasks/F12` without blanks is read as one
  // path, not as steps.
  const Case cases[] = {
      // Spans joined by arrows ending in a card number go; a dotted file name stays.
      {"open `Roadmap` \u2192 `config.yaml` \u2192 `F12`", {"config.yaml"}},
      {"open `Roadmap` -> `Milestones` -> `F12`", {}},
      // An unmarked card number after an arrow ends a path too, unless it runs on.
      {"see `Roadmap` -> F12", {}},
      {"see `Roadmap` -> F12x", {"Roadmap"}},
      {"see `Roadmap` -> F12-b", {"Roadmap"}},
      // Steps inside one span: arrows, or slashes with blanks around them.
      {"`Roadmap \u2192 Tasks \u2192 P3`", {}},
      {"`Roadmap / Tasks / F12`", {}},
      {"`Roadmap/Tasks/F12`", {"Roadmap/Tasks/F12"}},
      {"`config.yaml -> F12`", {"config.yaml"}},
      // Between two spans a bare slash joins a chain.
      {"`Roadmap`/`F12`", {}},
      // Other words between spans part the chains.
      {"`Roadmap` and `F12`", {"Roadmap"}},
      {"`Roadmap`, `Milestones` -> `F12`", {"Roadmap"}},
      // A chain that does not end in a card number stays whole.
      {"`Roadmap` \u2192 `Milestones`", {"Roadmap", "Milestones"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(hint::_reply_topics(c.reply), c.want);
  }
}

TEST(ReplyNames, SpansTheQuestionNamesStay) {
  // Without the question this reply would give nothing. The mention in lower case is enough to
  // keep Roadmap, in the reply's spelling.
  EXPECT_EQ(hint::_reply_topics("`Roadmap` -> `F12`", "where is the roadmap now"), Names{"Roadmap"});
}

// The names are narrowed when both questions have text, neither holds a term and the current one
// does not point back. If one of these conditions fails, the reply's names stay as they are.
TEST(ReplyNames, UnanchoredQuestionKeepsOnlyTheNamesItMentions) {
  // The reply is the same for the whole table, so a different result comes from the questions
  // alone.
  const std::string_view reply = "`Roadmap` and `Milestones`";
  struct Case {
    const char* name;
    std::string_view prompt, before;
    Names want;
  };
  // After the first two rows, each row breaks one condition and gets both names back. The second
  // row shows that narrowing may leave an empty list; it does not fall back to the full one.
  const Case cases[] = {
      {"unanchored", "what about the roadmap", "how is the build going", {"Roadmap"}},
      {"unanchored, nothing mentioned", "how about lunch", "how is the build going", {}},
      {"no previous question", "how about lunch", "", {"Roadmap", "Milestones"}},
      {"blank question", "  ", "how is the build going", {"Roadmap", "Milestones"}},
      {"the question has a term", "check my_file.py", "how is the build going", {"Roadmap", "Milestones"}},
      {"the previous question has a term", "how about lunch", "see my_file.py", {"Roadmap", "Milestones"}},
      {"the question points back", "is it done", "how is the build going", {"Roadmap", "Milestones"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hint::_reply_topics(reply, c.prompt, c.before), c.want);
  }
}

TEST(ReplyNames, QuestionAskedFromBothPlacesGivesTheSameNames) {
  // The question is folded at its first ask; a span kept for it and the names an unanchored
  // question mentions must read the same folding, whichever asks first, or none at all.
  std::string many_words;
  // This makes 18890 characters, so a name put after it still lies within the 20000 that
  // prompt_terms reads.
  for (int i = 0; i < 2000; ++i) many_words += "word" + std::to_string(i) + "x ";
  struct Case {
    const char* name;
    std::string_view reply;
    std::string prompt, before;
    Names want;
  };
  // The first row needs the question twice: Milestones and F12 go with the path, Roadmap is kept
  // because the question names it, and then the narrowing keeps Roadmap and Tasks, both mentioned.
  // In the last row Roadmap is found behind 2000 other words.
  const Case cases[] = {
      {"a path and an unanchored question",
       "`Roadmap` -> `Milestones` -> `F12` and `Tasks`",
       "what about the roadmap and tasks",
       "how is the build going",
       {"Roadmap", "Tasks"}},
      {"a path only",
       "`Roadmap` -> `Milestones` -> `F12` and `Tasks`",
       "what about the roadmap",
       "",
       {"Roadmap", "Tasks"}},
      {"unanchored only", "`Roadmap` and `Tasks`", "what about the tasks", "how is the build going", {"Tasks"}},
      {"never asked", "`Roadmap` and `Tasks`", "check my_file.py " + many_words, "", {"Roadmap", "Tasks"}},
      {"a path in a long question",
       "`Roadmap` -> `F12` and `Tasks`",
       many_words + "roadmap my_file.py",
       "",
       {"Roadmap", "Tasks"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hint::_reply_topics(c.reply, c.prompt, c.before), c.want);
  }
}

// Sets the three fields these cases vary and leaves the others at their defaults.
core::talks::Record record(std::string_view kind, std::string_view role, std::string_view text) {
  core::talks::Record rec;
  rec.kind = std::string(kind);
  rec.role = std::string(role);
  rec.text = std::string(text);
  return rec;
}

// Assistant speech is joined with a blank line between the parts. A command between two parts
// neither ends the reply nor adds to it, and a user question after the reply does not hide it.
TEST(ReplyNames, LastReplyJoinsItsSpeechRecords) {
  using Records = std::vector<core::talks::Record>;
  struct Case {
    const char* name;
    Records records;
    std::string want;
  };
  // In the first row the reply lies between "previous q" and "current q", so both parts are taken
  // and ls is skipped. In the third the question between old and new keeps old out.
  const Case cases[] = {
      {"parts of one reply",
       {record("speech", "user", "previous q"), record("speech", "assistant", "part one"), record("command", "", "ls"),
        record("speech", "assistant", "part two"), record("speech", "user", "current q")},
       "part one\n\npart two"},
      {"a reply without a question before it", {record("speech", "assistant", "whole")}, "whole"},
      {"an earlier reply is not taken",
       {record("speech", "assistant", "old"), record("speech", "user", "q"), record("speech", "assistant", "new")},
       "new"},
      {"no assistant speech", {record("speech", "user", "q"), record("result", "", "out")}, ""},
      {"no records", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hint::last_reply(c.records), c.want);
  }
}

TEST(ReplyNames, NameLikeTerms) {
  struct Case {
    std::string_view term;
    bool want;
  };
  // Capitals alone make a name from three letters on: API passes, UI does not. A digit, dash,
  // underscore or dot is enough at any case. Letters and digits outside ASCII count too, as the
  // Cyrillic capitals and the Arabic-Indic digit one show.
  const Case cases[] = {
      {"API", true},     {"JSON", true}, {"UI", false},      {"Api", false},   {"a_b", true},
      {"x-y", true},     {"utf8", true}, {"file.txt", true}, {"plain", false}, {"\u0412\u0412\u041F", true},
      {"x\u0661", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(hint::_looks_like_name(c.term), c.want);
  }
}

TEST(ReplyNames, MapQuestionsFailAsTheDoorDoesWithoutTheComponent) {
  // Clearing the provider first keeps one installed earlier in the same process from answering. It
  // stays cleared afterwards, so a later test that needs one has to install it.
  core::hook::hint_features::install_provider(nullptr);
  // The absence is reported by an exception, not by an empty result, so a caller can tell it from
  // a map with nothing to offer.
  EXPECT_THROW(hint::card_open(), core::hook::hint_features::NotInstalled);
  EXPECT_THROW(hint::map_tools({}), core::hook::hint_features::NotInstalled);
  EXPECT_THROW(hint::atlas_terms("q", {}), core::hook::hint_features::NotInstalled);
}

}  // namespace
