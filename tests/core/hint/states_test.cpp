#include "core/hint/states.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

namespace {

namespace st = core::states;

// States as one blank-separated text, so that a table row reads as "deploy fix".
std::string joined(const std::vector<std::string>& states) {
  std::string out;
  for (const auto& s : states) out += (out.empty() ? "" : " ") + s;
  return out;
}

std::vector<std::string> tokens_of(std::string_view text) {
  return st::plain(base::text::split_whitespace(text));
}

std::string told_of(std::string_view text, std::size_t spare = 0) {
  return joined(st::told(base::text::split_whitespace(text), {}, spare));
}

// ---- vocabulary and compiled tables ----

TEST(StatesVocabulary, ListSizesPerStateAndLanguage) {
  struct Case { std::string_view state; std::size_t en, ru; };
  const Case cases[] = {
      {"deploy", 34, 30},   {"breakage", 2252, 322}, {"fix", 22, 36},
      {"rollback", 24, 18}, {"decision", 31, 41},    {"cancellation", 24, 28},
      {"check", 30, 27},    {"removal", 35, 47},     {"setup", 29, 25},
      {"plan", 36, 34},     {"place", 28, 33},       {"status", 53, 63},
  };
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto& languages = st::WORDS.at(std::string(c.state));
    EXPECT_EQ(languages.at("en").size(), c.en);
    EXPECT_EQ(languages.at("ru").size(), c.ru);
    for (const auto& [language, entries] : languages) {
      EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), entries.size())
          << "a repeated entry in " << language;
      total += entries.size();
    }
  }
  EXPECT_EQ(total, 3302u);
  EXPECT_EQ(st::WORDS.size(), st::STATES.size());
}

TEST(StatesVocabulary, BuiltBreakageEntriesKeepTheirMarks) {
  const auto& en = st::WORDS.at("breakage").at("en");
  const auto& ru = st::WORDS.at("breakage").at("ru");
  const auto has = [](const std::vector<std::string>& list, std::string_view entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
  };
  for (std::string_view entry : {"not work", "cant work", "cannot start=!", "couldn't compile=!",
                                 "wouldn't compile=!", "weren't booting=!", "no longer runs=!",
                                 "not start?", "not run=?", "cant notice?", "no longer start?",
                                 "why .. not=?", "why .. no longer=?"})
    EXPECT_TRUE(has(en, entry)) << entry;
  for (std::string_view entry : {"перестал отвеча!", "перестали отправля!", "не открывался=!",
                                 "не грузились=!", "не работа?", "не пришел=?", "не крутит?",
                                 "почему .. не=?"})
    EXPECT_TRUE(has(ru, entry)) << entry;
  EXPECT_EQ(en.front(), "fail");
  EXPECT_EQ(en.back(), "why .. cant=?");
  EXPECT_EQ(ru.back(), "не крутит?");
}

TEST(StatesVocabulary, NamesAndSets) {
  EXPECT_EQ(joined(st::STATES),
            "deploy breakage fix rollback decision cancellation check removal setup plan place "
            "status");
  EXPECT_EQ(joined(st::WEAK), "check plan setup place");
  EXPECT_EQ(st::LABELS.at("place").at("en"), "location");
  EXPECT_EQ(st::LABELS.at("status").at("ru"), "свежее");
  EXPECT_EQ(joined(st::WAS.at("place")), "place место");
  EXPECT_EQ(st::NEGATION.size(), 30u);
  EXPECT_EQ(st::NEGATION.count("shouldn't"), 1u);
  EXPECT_EQ(st::BRIDGE.size(), 55u);
  EXPECT_EQ(st::_VAGUE.words.size(), 15u);
}

TEST(StatesTables, FiguresOfTheShippedVocabulary) {
  const auto phrase_records = [](const st::Table& t) {
    std::size_t n = 0;
    for (const auto& [first, list] : t.phrases.items()) n += list.size();
    return n;
  };
  EXPECT_EQ(st::TOLD.stems.size(), 201u);
  EXPECT_EQ(st::TOLD.wholes.size(), 101u);
  EXPECT_EQ(st::TOLD.phrases.size(), 89u);
  EXPECT_EQ(phrase_records(st::TOLD), 331u);
  EXPECT_EQ(st::TOLD.minus.size(), 40u);
  EXPECT_EQ(st::ASKED.stems.size(), 295u);
  EXPECT_EQ(st::ASKED.wholes.size(), 208u);
  EXPECT_EQ(st::ASKED.phrases.size(), 148u);
  EXPECT_EQ(phrase_records(st::ASKED), 2531u);
  EXPECT_EQ(st::ASKED.minus.size(), 49u);

  const std::vector<std::size_t> sizes = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(st::TOLD.sizes, sizes);
  EXPECT_EQ(st::ASKED.sizes, sizes);
  EXPECT_EQ(st::LEAD, 4u);

  EXPECT_EQ(joined(st::TOLD.states),
            "deploy breakage fix rollback decision cancellation check removal setup plan place");
  EXPECT_EQ(st::ASKED.states, st::STATES);
  EXPECT_TRUE(st::TOLD.parted.empty());
  ASSERT_EQ(st::ASKED.parted.size(), 1u);
  EXPECT_EQ(st::ASKED.parted.items()[0].first, "breakage");
  EXPECT_EQ(st::ASKED.parted.items()[0].second.size(), 23u);

  const std::vector<std::string> first_minus(st::TOLD.minus.begin(), st::TOLD.minus.begin() + 4);
  EXPECT_EQ(joined(first_minus), "installer установщи установочн fail-");
  const auto has_minus = [](const st::Table& t, std::string_view m) {
    return std::find(t.minus.begin(), t.minus.end(), m) != t.minus.end();
  };
  for (std::string_view asked_only : {"publisher", "issuer", "resolver", "provenance", "optional",
                                      "молчалив", "убедител", "глянец", "глянц"}) {
    EXPECT_TRUE(has_minus(st::ASKED, asked_only)) << asked_only;
    EXPECT_FALSE(has_minus(st::TOLD, asked_only)) << asked_only;
  }

  // One first word may begin phrases of several states, in walk order.
  const auto* went = st::TOLD.phrases.find("went");
  ASSERT_NE(went, nullptr);
  std::string told_went;
  for (const auto& p : *went) told_went += p.last + "/" + p.state + " ";
  EXPECT_EQ(told_went, "live/deploy production/deploy wrong/breakage offline/breakage ");
  EXPECT_EQ(st::ASKED.phrases.find("went")->size(), 6u);
}

TEST(StatesTables, EntryMarkers) {
  struct Case { std::string_view entry, text; bool whole; st::Side only; };
  const Case cases[] = {
      {"run=?", "run", true, st::Side::asked},
      {"run?=", "run?", true, st::Side::both},  // the marker must be last
      {"x?!", "x?", false, st::Side::told},     // only the last marker counts
      {"x==", "x", true, st::Side::both},
      {"deploy", "deploy", false, st::Side::both},
      {"почему .. не=?", "почему .. не", true, st::Side::asked},
      {"", "", false, st::Side::both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto parsed = st::parse(c.entry);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.whole, c.whole);
    EXPECT_EQ(parsed.only, c.only);
  }
}

TEST(StatesTables, CompilesASmallVocabulary) {
  const st::Words words = {
      {"fix", {{"en", {"mend", "patch=?", "glued=!", "set right=", "why .. not=?", "why .. cant?"}}}},
      {"deploy", {{"en", {"-mendel", "ship"}}}},
      {"status", {{"en", {"-only"}}}},  // a minus stem alone does not make a state present
  };
  const st::Table asked = st::table(words, st::Side::asked);
  EXPECT_EQ(joined(asked.states), "deploy fix");  // STATES order, not the map's
  EXPECT_EQ(joined(asked.minus), "mendel only");
  EXPECT_NE(asked.wholes.find("patch"), nullptr);
  EXPECT_EQ(asked.wholes.find("glued"), nullptr);
  ASSERT_NE(asked.phrases.find("set"), nullptr);
  EXPECT_TRUE(asked.phrases.find("set")->at(0).whole);
  EXPECT_EQ(asked.sizes, (std::vector<std::size_t>{4}));

  const st::Table told = st::table(words, st::Side::told);
  EXPECT_NE(told.wholes.find("glued"), nullptr);
  EXPECT_EQ(told.wholes.find("patch"), nullptr);
  EXPECT_TRUE(told.parted.empty());

  struct Case { std::string_view text; std::string_view want; };
  const Case cases[] = {
      {"mending", "fix"},
      {"mendelian", ""},  // another state's minus stem bars the stem
      {"set right", "fix"},
      {"set rightly", ""},
      {"why is it not", "fix"},
      {"why is it nothing", ""},                // whole last part
      {"why is it cantankerous", "fix"},        // stem last part
      {"why a b c d e f g h not", "fix"},       // eight words between
      {"why a b c d e f g h i not", ""},        // nine
      {"xwhy is not", ""},
      {"why 42 not", "fix"},                    // a dropped word still counts as a word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(joined(st::read(tokens_of(c.text), asked)), c.want);
  }
}

// ---- tokens, clause ends and negation ----

TEST(StatesTokens, Normalisation) {
  struct Case { std::string_view word, token; };
  const Case cases[] = {
      {"(deploy),", "deploy"}, {"«релиз»", "релиз"}, {"deployed.", "deployed"},
      {"e.g.", ""}, {"config.json", ""}, {"src/app", ""}, {"snake_case", ""}, {"a\\b", ""},
      {"k8s", ""}, {"404", ""}, {"x86", ""}, {"3rd", ""}, {"x\u00B2", ""},
      {"0", "0"}, {"(0)", "0"}, {"0%", ""}, {"0,", ""}, {"0.", ""},
      {"foo(", ""}, {"arr[i]", ""}, {"key=value", ""}, {"=value", "=value"},
      {"don\u2019t", "don't"}, {"no.", ""}, {"нет!", ""}, {"not", "not"},
      {"ёлка", "елка"}, {"\u2018quoted\u2019", "\u2018quoted"},
      {"`", ""}, {"...", ""}, {"Deploy", "Deploy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto tokens = st::plain({c.word});
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], c.token);
  }
  EXPECT_TRUE(st::plain({}).empty());
}

TEST(StatesTokens, NamesDropTheWordsThatHoldThem) {
  const std::vector<std::string_view> words = {"alpha", "alpha-2", "xalphax", "beta"};
  EXPECT_EQ(st::plain(words, {"alpha"}), (std::vector<std::string>{"", "", "", "beta"}));
  EXPECT_EQ(st::plain(words, {""}), (std::vector<std::string>{"", "", "", ""}));
}

TEST(StatesTokens, ClauseEnds) {
  struct Case { std::string_view word; bool stopped; };
  const Case cases[] = {
      {"done.", true}, {"done.)", true}, {"done\u2026", true}, {"done;\u201D", true},
      {"done", false}, {"done)", false}, {"done-", false}, {")", true}, {"**", true},
      {"'", true}, {"done.\u2019", false}, {"done.'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(st::_stopped(c.word), c.stopped);
  }
}

TEST(StatesTokens, NegationReach) {
  EXPECT_TRUE(st::_taken_back(tokens_of("not been really fixed"), 3, {}));
  EXPECT_FALSE(st::_taken_back(tokens_of("not been really ever fixed"), 4, {}));
  EXPECT_FALSE(st::_taken_back(tokens_of("not, fixed"), 1, {0}));
  EXPECT_FALSE(st::_taken_back(tokens_of("not 42 fixed"), 2, {}));
  EXPECT_FALSE(st::_taken_back(tokens_of("not fixed"), 0, {}));
  EXPECT_TRUE(st::_taken_back(tokens_of("не удалось исправить"), 2, {}));
}

// ---- reading states ----

TEST(StatesTold, ChatTexts) {
  struct Case { std::string_view text, want; };
  const Case cases[] = {
      {"we deployed the fix yesterday", "deploy fix"},
      {"we did not deploy it", ""},
      {"we don\u2019t deploy", ""},
      {"done without a deploy", ""},
      {"the deploy did not fail", "deploy"},
      {"never stopped working", ""},
      {"no. deploy now", "deploy"},
      {"not, fixed", "fix"},
      {"fixture", ""},
      {"fixed", "fix"},
      {"put into production", "deploy"},
      {"we put it into production", ""},
      {"fail-safe mode", ""},
      {"it failed and crashes", "breakage"},
      {"it no longer works", "breakage"},
      {"the service is not starting", "breakage"},
      {"we need a rerun", "plan"},
      {"what's new", ""},  // status is never told
      {"мы выкатили релиз", "deploy"},
      {"сервер не работает", "breakage"},
      {"не удалось исправить", ""},
      {"ёлка упала", "breakage"},
      {"перестал отвечать", "breakage"},
      {"не открывался", "breakage"},
      {"задеплоили, но потом откатили", "deploy rollback"},
      {"нужно проверить", "check plan"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(told_of(c.text), c.want);
  }
}

TEST(StatesTold, NamesAndSpare) {
  EXPECT_EQ(joined(st::told({"alpha-fix", "deployed"}, {"alpha"})), "deploy");
  EXPECT_EQ(told_of("a b c deployed x", 3), "deploy");
  EXPECT_EQ(told_of("a b c deployed x", 4), "");
  EXPECT_EQ(told_of("went wrong here", 1), "breakage");  // begins before spare, ends at it
  EXPECT_EQ(told_of("went wrong here", 2), "");
  EXPECT_EQ(told_of("not deployed", 1), "");  // a spare word still negates
}

TEST(StatesAsked, Questions) {
  struct Case { std::string_view text, want; };
  const Case cases[] = {
      {"what is the status", "status"},
      {"what is the status of the deploy", "deploy status"},
      {"what's new?", "status"},
      {"DEPLOY FAILED", "deploy breakage"},
      {"done without a deploy", "deploy"},  // negation does not bar words in questions
      {"we did not deploy", "deploy breakage"},  // "not deploy" asks about a breakage
      {"do we need it", ""},            // "need" tells a plan but does not ask one
      {"why is it not", "breakage"},
      {"why is it not?", ""},
      {"why does it no longer", "breakage"},  // a last part of two words  // a negation closing its clause is dropped
      {"is `deploy` done", ""},
      {"is `deploy\ndone", "deploy"},  // a grave accent alone opens no span
      {"what’s next?", "plan"},
      {"где то", ""},
      {"где", "place"},
      {"где-то", ""},
      {"что то сломалось", "breakage"},
      {"что нового", "status"},
      {"как починить деплой", "deploy fix"},
      {"куда пропал конфиг", "removal setup place"},
      {"почему сервер не", "breakage"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(joined(st::asked(c.text)), c.want);
  }
}

TEST(StatesAsked, ValuesThatAreNoStrings) {
  EXPECT_TRUE(st::asked(base::json::Value()).empty());
  EXPECT_TRUE(st::asked(base::json::Value(3)).empty());
  EXPECT_EQ(joined(st::asked(base::json::Value("deploy"))), "deploy");
}

TEST(StatesAsked, OnlyTheHeadIsRead) {
  const std::string text = std::string(st::READ - 1, 'a') + " deploy";
  EXPECT_TRUE(st::asked(text).empty());
  EXPECT_EQ(joined(st::asked(std::string(st::READ - 7, 'a') + " deploy")), "deploy");
}

TEST(StatesStart, CutsBetweenWords) {
  struct Case { std::string_view text; std::size_t limit; std::string_view head; };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc def ghi", 5, "abc "},
      {"abc def ghi", 4, "abc "},
      {"abc def ghi", 3, "abc"},
      {"abcdefghi", 4, ""},
      {"abc.def", 3, ""},
      {"abc. def", 3, "abc"},
      {"abc(def", 3, "abc"},
      {"ab `cd ef` gh", 6, "ab "},
      {"ab `cd\nef` gh", 6, "ab `cd"},
      {"деплой сломался", 8, "деплой "},  // characters, not bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.limit));
    EXPECT_EQ(st::_start(c.text, c.limit), c.head);
  }
}

TEST(StatesWanted, KindsToLookFor) {
  struct Case { std::vector<std::string> states; std::string_view kinds; bool status_only; };
  const Case cases[] = {
      {{"breakage"}, "breakage fix", false},
      {{"fix", "breakage"}, "fix breakage", false},
      {{}, "", false},
      {{"status"}, "", true},
      {{"deploy", "status"}, "deploy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.states));
    const auto w = st::wanted(c.states);
    EXPECT_EQ(joined(w.kinds), c.kinds);
    EXPECT_EQ(w.status_only, c.status_only);
  }
}

}  // namespace
