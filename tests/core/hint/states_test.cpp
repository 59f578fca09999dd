#include "core/hint/states.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/line_diff.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace st = core::hint::states;

// States as one blank-separated text, so that a table row reads as "deploy fix".
std::string joined(const std::vector<std::string>& states) {
  std::string out;
  for (const auto& s : states) out += (out.empty() ? "" : " ") + s;
  return out;
}

std::vector<std::string> tokens_of(std::string_view text) { return st::plain(base::text::split_whitespace(text)); }

std::string told_of(std::string_view text, std::size_t spare = 0) {
  return joined(st::told(base::text::split_whitespace(text), {}, spare));
}

bool has(const std::vector<std::string>& states, std::string_view state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// One text and the states it tells as a chat text and asks as a question.
struct Read {
  std::string_view text, told, asked;
};

void expect_reads(std::initializer_list<Read> cases) {
  for (const Read& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(told_of(c.text), c.told);
    EXPECT_EQ(joined(st::asked(c.text)), c.asked);
  }
}

// ---- vocabulary and compiled tables ----

TEST(StatesVocabulary, NamesAndSets) {
  EXPECT_EQ(joined(st::STATES),
            "deploy breakage fix rollback decision cancellation check removal setup plan place "
            "status");
  EXPECT_EQ(joined(st::WEAK), "check plan setup place");
  EXPECT_EQ(st::LABELS.at("place").at("en"), "location");
  EXPECT_EQ(st::LABELS.at("status").at("ru"), "свежее");
  EXPECT_EQ(joined(st::WAS.at("place")), "place место");
  EXPECT_EQ(joined(st::TOLD->states),
            "deploy breakage fix rollback decision cancellation check removal setup plan place");
  EXPECT_EQ(st::ASKED->states, st::STATES);
}

// Every state is told by a chat text and asked by a question in either language; a status is
// only ever asked.
TEST(StatesVocabulary, EachStateInBothLanguages) {
  struct Case {
    std::string_view state, en, ru;
  };
  const Case cases[] = {
      {"deploy", "we redeployed the service", "мы выкатили сервис"},
      {"breakage", "the build broke", "сборка сломалась"},
      {"fix", "she patched the parser", "он исправил парсер"},
      {"rollback", "we reverted the change", "сделали откат изменений"},
      {"decision", "we agreed on the format", "договорились о формате"},
      {"cancellation", "the migration was postponed", "миграцию отложили"},
      {"check", "i verified the numbers", "перепроверил цифры"},
      {"removal", "the old table was deleted", "старую таблицу удалили"},
      {"setup", "i configured the proxy", "настроил прокси"},
      {"plan", "it is on the roadmap", "это запланировано"},
      {"place", "the archive is located there", "архив лежит там"},
      {"status", "what about the parser", "что там с парсером"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string_view told = c.state == "status" ? "" : c.state;
    EXPECT_EQ(told_of(c.en), told);
    EXPECT_EQ(told_of(c.ru), told);
    EXPECT_EQ(joined(st::asked(c.en)), c.state);
    EXPECT_EQ(joined(st::asked(c.ru)), c.state);
  }
}

// Each entry of the vocabulary, written as a text, names its state on each side it is for: no
// marker misread and no minus stem of any state keeps it from being read. A parted phrase gets
// a word in its gap; parted phrases are read in questions only.
TEST(StatesVocabulary, EveryEntryIsReadAsItsState) {
  for (const std::string& state : st::STATES) {
    const auto& languages = st::WORDS->at(state);
    for (std::string_view language : {"en", "ru"}) {
      ASSERT_TRUE(languages.count(std::string(language))) << state << " " << language;
      EXPECT_FALSE(languages.at(std::string(language)).empty()) << state << " " << language;
    }
    for (const auto& [language, entries] : languages) {
      EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), entries.size())
          << "a repeated entry in " << state << " " << language;
      for (const std::string& entry : entries) {
        const st::Parsed parsed = st::parse(entry);
        if (parsed.text.starts_with('-')) continue;
        SCOPED_TRACE(state + " " + language + " " + entry);
        std::string text = parsed.text;
        const std::size_t gap = text.find(" .. ");
        if (gap != std::string::npos) text.replace(gap, 4, " it ");
        if (parsed.only != st::Side::asked && gap == std::string::npos) {
          EXPECT_TRUE(has(st::told(base::text::split_whitespace(base::text::lower(text))), state));
        }
        if (parsed.only != st::Side::told) {
          EXPECT_TRUE(has(st::asked(text), state));
        }
      }
    }
  }
}

// The entries built from a negation and a verb keep their sides: some tell a breakage only as
// a whole word, some only ask about one.
TEST(StatesVocabulary, BuiltBreakageEntriesKeepTheirSides) {
  expect_reads({
      {"it cannot start", "breakage", "breakage"},
      {"it cannot starts", "", "breakage"},  // told as a whole word only
      {"it couldn't compile", "breakage", "breakage"},
      {"it does not work", "breakage", "breakage"},
      {"it not start", "", "breakage"},   // asked only
      {"why is it not", "", "breakage"},  // a parted phrase: questions only
      {"why does it no longer start", "", "breakage"},
      {"перестал отвечать", "breakage", "breakage"},
      {"не открывался", "breakage", "breakage"},
      {"не крутит", "", "breakage"},
      {"почему сервер не", "", "breakage"},
  });
}

// Every negation word cancels the told word after it, also across bridge words; a bridge word
// alone cancels nothing. Questions keep negated words.
TEST(StatesVocabulary, NegationAndBridgeWords) {
  for (const std::string& negation : st::NEGATION) {
    SCOPED_TRACE(negation);
    EXPECT_EQ(told_of(negation + " deployed"), "");
    EXPECT_EQ(told_of(negation + " исправили"), "");
  }
  for (const std::string& bridge : st::BRIDGE) {
    SCOPED_TRACE(bridge);
    EXPECT_FALSE(has(st::told(base::text::split_whitespace("not " + bridge + " deployed")), "deploy"));
    EXPECT_FALSE(has(st::told(base::text::split_whitespace("не " + bridge + " исправили")), "fix"));
    EXPECT_TRUE(has(st::told(base::text::split_whitespace(bridge + " deployed")), "deploy"));
  }
  expect_reads({
      {"we shouldn't deploy", "", "deploy"},
      {"it was never deployed", "", "deploy breakage"},
      {"не задеплоили", "", "deploy"},
      {"нельзя деплоить", "", "deploy"},
      {"без деплоя", "", "deploy"},
  });
}

// A Russian question word followed by an indefinite particle names nothing.
TEST(StatesVocabulary, VagueWordsNameNothing) {
  for (const std::string& word : st::_VAGUE.words) {
    for (const std::string& particle : st::_VAGUE.particles) {
      SCOPED_TRACE(word + " " + particle);
      EXPECT_EQ(joined(st::asked(word + " " + particle)), "");
      EXPECT_EQ(joined(st::asked(word + "-" + particle)), "");
    }
  }
  EXPECT_EQ(joined(st::asked("где")), "place");
  EXPECT_EQ(joined(st::asked("зачем")), "decision");
}

// Minus stems bar the stems of every state on both sides; a few bar them in questions only.
TEST(StatesTables, MinusStemsBarWords) {
  expect_reads({
      {"installer", "", ""},
      {"installed", "deploy", "deploy"},
      {"установщик", "", ""},
      {"установочный", "", ""},
      {"установили", "deploy", "deploy"},
      {"fail-safe", "", ""},
      {"failed", "breakage", "breakage"},
      {"publisher", "", ""},
      {"publish", "", "deploy"},
      {"issuer", "", ""},
      {"issue", "", "breakage"},
      {"resolver", "", ""},
      {"resolve", "", "fix"},
      {"provenance", "", ""},
      {"prove", "", "check"},
      {"optional", "", ""},
      {"option", "", "setup"},
      {"молчаливый", "", ""},
      {"молчит", "", "breakage"},
      {"убедительно", "", ""},
      {"убедиться", "", "check"},
      {"глянец", "", ""},
      {"глянцевый", "", ""},
      {"глянуть", "", "check"},
  });
}

// One first word may begin phrases of several states.
TEST(StatesTables, PhrasesSharingTheirFirstWord) {
  expect_reads({
      {"it went live", "deploy", "deploy"},
      {"it went into production", "deploy", "deploy"},
      {"it went wrong", "breakage", "breakage"},
      {"it went offline", "breakage", "breakage"},
      {"it went home", "", ""},
  });
}

// A reader of a slice of words keeps LEAD words before it as spare: enough for every told
// phrase that ends on the slice's first word, and for a negation reaching into the slice.
TEST(StatesTables, LeadWordsCarryEveryToldPhraseIntoASlice) {
  for (const auto& [first, list] : st::TOLD->phrases.items()) {
    for (const st::Phrase& phrase : list) {
      SCOPED_TRACE(first + " ... " + phrase.last);
      ASSERT_LE(phrase.middle.size() + 1, *st::LEAD);
      std::vector<std::string> words(*st::LEAD - phrase.middle.size() - 1, "zz");
      words.push_back(first);
      words.insert(words.end(), phrase.middle.begin(), phrase.middle.end());
      words.push_back(phrase.last);
      const std::vector<std::string_view> views(words.begin(), words.end());
      EXPECT_TRUE(has(st::told(views, {}, *st::LEAD), phrase.state));
    }
  }
  std::vector<std::string> negated(*st::LEAD - st::REACH - 1, "zz");
  negated.push_back("not");
  negated.insert(negated.end(), st::REACH, "really");
  negated.push_back("deployed");
  const std::vector<std::string_view> views(negated.begin(), negated.end());
  EXPECT_EQ(joined(st::told(views, {}, *st::LEAD)), "");
}

TEST(StatesTables, EntryMarkers) {
  struct Case {
    std::string_view entry, text;
    bool whole;
    st::Side only;
  };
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

  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"mending", "fix"},
      {"mendelian", ""},  // another state's minus stem bars the stem
      {"set right", "fix"},
      {"set rightly", ""},
      {"why is it not", "fix"},
      {"why is it nothing", ""},           // whole last part
      {"why is it cantankerous", "fix"},   // stem last part
      {"why a b c d e f g h not", "fix"},  // eight words between
      {"why a b c d e f g h i not", ""},   // nine
      {"xwhy is not", ""},
      {"why 42 not", "fix"},  // a dropped word still counts as a word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(joined(st::read(tokens_of(c.text), asked)), c.want);
  }
}

// One side's compiled table written out whole, one entry a line under the name of its list.
std::string written_out(std::string_view side, const st::Table& book) {
  std::string out;
  const auto head = [&](std::string_view list) { out += "== " + std::string(side) + " " + std::string(list) + "\n"; };
  const auto listed = [](const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += " " + item;
    return text;
  };
  head("stems");
  for (const auto& [stem, states] : book.stems.items()) out += stem + ":" + listed(states) + "\n";
  head("wholes");
  for (const auto& [word, states] : book.wholes.items()) out += word + ":" + listed(states) + "\n";
  head("phrases");
  for (const auto& [first, phrases] : book.phrases.items()) {
    for (const auto& phrase : phrases) {
      out += first + ":" + listed(phrase.middle) + " | " + phrase.last + (phrase.whole ? "=" : "") + " " +
             phrase.state + "\n";
    }
  }
  head("parted");
  for (const auto& [state, patterns] : book.parted.items()) {
    for (const auto& parted : patterns) out += state + " " + parted.pattern.pattern() + "\n";
  }
  head("minus");
  for (const auto& stem : book.minus) out += stem + "\n";
  head("sizes");
  for (const std::size_t size : book.sizes) out += std::to_string(size) + "\n";
  head("states");
  for (const auto& state : book.states) out += state + "\n";
  return out;
}

// The vocabulary and both compiled tables as they were when the way they are built last
// changed: a faster build must give the very same lists in the same order. On a change, the
// lines that differ from the committed copy are shown.
TEST(StatesTables, TheVocabularyAndItsTablesAreUnchanged) {
  std::string written;
  for (const auto& [state, languages] : *st::WORDS) {
    for (const auto& [language, entries] : languages) {
      written += "== words " + state + " " + language + "\n";
      for (const auto& entry : entries) written += entry + "\n";
    }
  }
  written += written_out("told", *st::TOLD) + written_out("asked", *st::ASKED);
  const std::string committed = platform_test::read_text(TALVONIX_SOURCE_DIR "/tests/core/hint/data/states_tables.txt");
  const std::string diff = support::line_diff(committed, written);
  EXPECT_TRUE(diff.empty()) << "- the committed copy, + the tables built now\n" << diff;
  EXPECT_EQ(*st::LEAD, 4u);
}

// ---- tokens, clause ends and negation ----

TEST(StatesTokens, Normalisation) {
  struct Case {
    std::string_view word, token;
  };
  const Case cases[] = {
      {"(deploy),", "deploy"},
      {"«релиз»", "релиз"},
      {"deployed.", "deployed"},
      {"e.g.", ""},
      {"config.json", ""},
      {"src/app", ""},
      {"snake_case", ""},
      {"a\\b", ""},
      {"k8s", ""},
      {"404", ""},
      {"x86", ""},
      {"3rd", ""},
      {"x\u00B2", ""},
      {"0", "0"},
      {"(0)", "0"},
      {"0%", ""},
      {"0,", ""},
      {"0.", ""},
      {"foo(", ""},
      {"arr[i]", ""},
      {"key=value", ""},
      {"=value", "=value"},
      {"don\u2019t", "don't"},
      {"no.", ""},
      {"нет!", ""},
      {"not", "not"},
      {"ёлка", "елка"},
      {"\u2018quoted\u2019", "\u2018quoted"},
      {"`", ""},
      {"...", ""},
      {"Deploy", "Deploy"},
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
  struct Case {
    std::string_view word;
    bool stopped;
  };
  const Case cases[] = {
      {"done.", true}, {"done.)", true}, {"done\u2026", true},   {"done;\u201D", true},
      {"done", false}, {"done)", false}, {"done-", false},       {")", true},
      {"**", true},    {"'", true},      {"done.\u2019", false}, {"done.'", true},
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
  struct Case {
    std::string_view text, want;
  };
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
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"what is the status", "status"},
      {"what is the status of the deploy", "deploy status"},
      {"what's new?", "status"},
      {"DEPLOY FAILED", "deploy breakage"},
      {"done without a deploy", "deploy"},       // negation does not bar words in questions
      {"we did not deploy", "deploy breakage"},  // "not deploy" asks about a breakage
      {"do we need it", ""},                     // "need" tells a plan but does not ask one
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

// The head is 4000 characters: a word that ends there is read, one a character longer is cut
// and dropped.
TEST(StatesAsked, OnlyTheHeadIsRead) {
  EXPECT_EQ(joined(st::asked(std::string(3993, 'a') + " deploy")), "deploy");
  EXPECT_TRUE(st::asked(std::string(3994, 'a') + " deploy").empty());
  EXPECT_TRUE(st::asked(std::string(3999, 'a') + " deploy").empty());
}

TEST(StatesStart, CutsBetweenWords) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view head;
  };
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
  struct Case {
    std::vector<std::string> states;
    std::string_view kinds;
    bool status_only;
  };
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
