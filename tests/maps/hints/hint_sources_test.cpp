/*
 * Checks the helpers that a lookup builds its hints from, one at a time and without map files.
 * They fit together: stood() finds the places of the terms in a record's fields, fit() and
 * nearest() turn such places into numbers, and counted() makes a key from the same places. Where
 * rounding or a digest has to agree with Python, the expected value comes from a python3 run, and
 * without python3 that test is skipped.
 */
#include "maps/hints/hint_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "support/python.hpp"

namespace {

using base::json::Value;
namespace hs = maps::hints::hint_sources;

TEST(HintSourcesLabels, EveryLineInBothLanguages) {
  struct Case {
    const char* key;
    const char* en;
    const char* ru;
  };
  // The labels are returned with %d and %s still in them; the caller fills them in. Both languages
  // need the same placeholders in the same order.
  const Case cases[] = {
      {"fact", "🧠 Talvonix · Fact Map · facts:", "🧠 Talvonix · Fact Map · факты:"},
      {"plan",
       "🧠 Talvonix · Plan Map · plans and work:", "🧠 Talvonix · Plan Map · планы и работы:"},
      {"status", "status", "статус"},
      {"more", "   %d more matches; narrow the name in the question", "   ещё %d совпадений; уточни имя в вопросе"},
      {"more-command", "   %d more matches · to see them: %s", "   ещё %d совпадений · посмотреть: %s"},
      {"more-some", "   %d more matches · some of them: %s", "   ещё %d совпадений · часть из них: %s"},
      {"partial", "   found pointers shown; map search is incomplete",
       "   показано найденное; поиск по карте не завершён"},
      {"no-command", "no command: the name has shell signs, search it with the map's own CLI",
       "команды нет: в имени знаки оболочки, открой поиском родной CLI карты"},
      {"unread", "🧠 Talvonix · maps not read within the time of the hint; search them:",
       "🧠 Talvonix · не успел прочитать карты за время подсказки; поиск по ним:"},
      {"unread-more", "   and %d more maps", "   и ещё %d карт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(hs::label("en", c.key), c.en);
    EXPECT_EQ(hs::label("ru", c.key), c.ru);
  }
  // An unknown language or key throws instead of falling back to English or to an empty text.
  EXPECT_THROW((void)hs::label("de", "fact"), std::out_of_range);
  EXPECT_THROW((void)hs::label("en", "facts"), std::out_of_range);
}

// Places of `terms` in `fields`, as "term@place ...".
std::string placed(const std::vector<std::string>& terms, const std::vector<Value>& fields) {
  // The folded terms must stay in step with `terms`: matching uses the folded form, while the
  // result gives the spelling of the question ("Deploy", not "deploy").
  std::vector<std::string> folded;
  for (const std::string& term : terms) folded.push_back(base::text::casefold(term));
  const hs::Candidate candidate(folded);
  std::string out;
  for (const auto& [term, place] : hs::stood(terms, folded, fields, &candidate)) {
    out += term + "@" + std::to_string(place) + " ";
  }
  return out;
}

TEST(HintSourcesStood, FirstFieldAWholeWordStandsIn) {
  struct Case {
    std::vector<std::string> terms;
    std::vector<Value> fields;
    const char* want;
  };
  // A field that is not text is passed over but keeps its number, so the map is at 1. A hyphen, an
  // underscore or a dot joins words, so "map-data" and "map.json" do not contain the word map. A
  // term gets its first field only, db@1 and not db@2, and the result is ordered by place: x@0
  // comes before db@1 though db was asked first.
  const Case cases[] = {
      {{"map"}, {Value(5), "the map"}, "map@1 "},
      {{"map"}, {"map here", "map there"}, "map@0 "},
      {{"map"}, {"mapdata map-data map_data map.json"}, ""},
      {{"Deploy", "db"}, {"no", "DEPLOY the db", "db"}, "Deploy@1 db@1 "},
      {{"db", "x"}, {"x", "db"}, "x@0 db@1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(placed(c.terms, c.fields), c.want);
  }
  // Without a candidate nothing is placed, even where the field is the term itself.
  EXPECT_TRUE(hs::stood({"map"}, {"map"}, {"map"}, nullptr).empty());
}

TEST(HintSourcesStood, LongFieldsTestAFrequentTermOnTheirHeadFirst) {
  // x occurs 1200 times, only inside words in the first 20000 characters, and stands alone
  // after them.
  std::string field;
  while (base::text::length(field) < 19000) field += "ax ";
  // The loop stops at 19,002 characters, after 6,334 times "ax "; the blanks fill the field up to
  // exactly 20,000, which puts the lone x behind that head.
  field.resize(20000, ' ');
  const std::string tail = std::string(9995, '-') + " x ";
  const std::string long_field = field + tail;
  // A field within FIT_READ would not be treated as long, and the cases below would prove nothing.
  ASSERT_GT(base::text::length(long_field), hs::FIT_READ);
  EXPECT_EQ(placed({"x"}, {long_field}), "x@0 ");         // late pass: nothing else placed
  EXPECT_EQ(placed({"x", "ax"}, {long_field}), "ax@0 ");  // another term placed: x stays out
  EXPECT_EQ(placed({"y"}, {"y", long_field}), "y@0 ");
  EXPECT_EQ(placed({"x", "w"}, {"w", long_field}), "w@0 ");    // placed in an earlier field
  EXPECT_EQ(placed({"x", "a"}, {long_field + " a"}), "x@0 ");  // first late term that stands
  // A term met exactly FIT_TRIES times is not late: the whole field is read at once.
  std::string at_limit;
  // 999 times inside "ax" and once alone make 1000, the limit itself.
  for (int i = 0; i < 999; ++i) at_limit += "ax ";
  at_limit.resize(25000, ' ');
  at_limit += " x";
  EXPECT_EQ(placed({"x", "w"}, {"w", at_limit}), "w@0 x@1 ");
  // One more x makes 1001, so the term is late now, and since w is already placed x stays out.
  EXPECT_EQ(placed({"x", "w"}, {"w", at_limit + " x"}), "w@0 ");
}

TEST(HintSourcesFit, ScoresSharedTermsLess) {
  EXPECT_TRUE(hs::fit({}).empty());
  // A place has a weight, shared among the records that have the term. In the first record x at
  // place 0 gives 1, and y at place 1 gives 0.5 / 2 because two records have it: 1.25 in all. In
  // the second, y at place 2 gives 0.4 / 2 = 0.2.
  EXPECT_EQ(hs::fit({{{"x", 0}, {"y", 1}}, {{"y", 2}}}), (std::vector<double>{1.25, 0.2}));
  // One third, rounded to nine decimals; the comparison is exact, so the rounding is part of the
  // result.
  EXPECT_EQ(hs::fit({{{"x", 0}}, {{"x", 0}}, {{"x", 0}}}),
            (std::vector<double>{0.333333333, 0.333333333, 0.333333333}));
  EXPECT_EQ(hs::fit({{{"x", 7}}, {}}), (std::vector<double>{0.25, 0.0}));
  // No places give 0, the same as a term in the very first field, so the caller has to tell the
  // two apart.
  EXPECT_EQ(hs::nearest({}), 0);
  EXPECT_EQ(hs::nearest({{"a", 2}, {"b", 1}}), 1);
}

TEST(HintSourcesFit, ExactSumRoundedLikePython) {
  // Seven terms, each in three records at place 2: 7 * (0.4 / 3) summed step by step drifts.
  hs::Places places;
  for (char c = 'a'; c < 'h'; ++c) places.emplace_back(std::string(1, c), 2);
  const std::vector<double> got = hs::fit({places, places, places});
  // math.fsum rounds once at the end instead of after each addition, and repr prints the shortest
  // digits that give the same double back.
  const auto want = support::run_python("import math\nprint(repr(round(math.fsum([0.4 / 3] * 7), 9)))\n");
  if (!want) GTEST_SKIP() << "no python3";
  EXPECT_EQ(base::json::format_float(got[0]) + "\n", *want);
}

TEST(HintSourcesCounted, KeyDependsOnTheSetOfTermsOnly) {
  EXPECT_EQ(hs::_mark({"abc"}), "02f393ea93585608");
  EXPECT_EQ(hs::counted("K", hs::Places{{"abc", 3}}), "K~02f393ea93585608");
  // Neither the order of the terms nor their places change the key, so the same words found in
  // other fields still lead to the same one.
  EXPECT_EQ(hs::counted("K", hs::Places{{"b", 0}, {"a", 1}}), hs::counted("K", std::vector<std::string>{"a", "b"}));
  EXPECT_NE(hs::counted("K", std::vector<std::string>{"a", "b"}),
            hs::counted("K", std::vector<std::string>{"a", "b", "c"}));
  const auto want = support::run_python(
      "import json, hashlib\nprint(hashlib.sha256(json.dumps(sorted(['\\u00e9t\\u00e9', 'a\"b', '\\U0001F600']))"
      ".encode()).hexdigest()[:16])\n");
  if (!want) GTEST_SKIP() << "no python3";
  EXPECT_EQ(hs::_mark({"a\"b", "été", "😀"}) + "\n", *want);
}

TEST(HintSourcesRestWords, ChoosesTheMostSharedWords) {
  struct Case {
    std::vector<std::vector<std::string>> rest;
    std::vector<std::string> chosen;
    std::size_t reached;
  };
  // Each inner list holds the terms of one record, and `reached` counts the records that the
  // chosen words find. In the second case b finds two records and c adds the third. No more than
  // three words are chosen, so with four separate ones a record stays unreached, and "50%" may not
  // stand in a command, which leaves its record out as well.
  const Case cases[] = {
      {{}, {}, 0},
      {{{"a", "b"}, {"b", "c"}, {"c"}}, {"b", "c"}, 3},
      {{{"x"}, {"y"}}, {"x", "y"}, 2},
      {{{"a"}, {"b"}, {"c"}, {"d"}}, {"a", "b", "c"}, 3},
      {{{"50%"}, {"a"}}, {"a"}, 1},
  };
  for (const Case& c : cases) {
    const hs::RestWords got = hs::rest_words(c.rest);
    EXPECT_EQ(got.chosen, c.chosen);
    EXPECT_EQ(got.reached, c.reached);
  }
}

TEST(HintSourcesWantedIds, NumbersOfOneProject) {
  // The last colon parts the project from the id, so "a:b:F4" is F4 of project "a:b". A bare F1
  // belongs to whichever project is searched.
  const std::vector<std::string> numbers = {"F1", "p:F2", "q:F3", "a:b:F4"};
  EXPECT_EQ(hs::wanted_ids(numbers, "p"), (std::set<std::string>{"F1", "F2"}));
  EXPECT_EQ(hs::wanted_ids(numbers, std::nullopt), (std::set<std::string>{"F1"}));
  EXPECT_EQ(hs::wanted_ids(numbers, "a:b"), (std::set<std::string>{"F1", "F4"}));
  EXPECT_TRUE(hs::wanted_ids({}, "p").empty());
}

}  // namespace
