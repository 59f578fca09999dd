#include "core/hint/word_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hint/states.hpp"

namespace {

using core::hint::_code_points;
using core::hint::_mentions;
using core::hint::_together;
using core::hint::_whole;
using core::hint::close;
using core::hint::events_near;
using core::hint::Mention;
using core::hint::rarest;
using core::hint::tells;

std::u32string u(std::string_view text) { return _code_points(text); }

std::vector<std::u32string> words_of(std::initializer_list<std::string_view> words) {
  std::vector<std::u32string> out;
  for (const auto word : words) out.push_back(u(word));
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<Mention> all_mentions(const std::u32string& low, std::string_view term,
                                  std::initializer_list<std::string_view> ignore = {},
                                  std::optional<std::size_t> win = std::nullopt,
                                  std::optional<std::size_t> near = std::nullopt) {
  auto mentions = _mentions(low, u(term), words_of(ignore), win, near);
  std::vector<Mention> out;
  while (auto mention = mentions.next()) out.push_back(*mention);
  return out;
}

bool has(const std::vector<std::string>& states, std::string_view state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

TEST(WordMatch, WholeWordNeighbours) {
  struct Case {
    std::string_view low, name;
    std::ptrdiff_t want;
  };
  const Case cases[] = {
      {"profile file", "file", 8},  // a letter before the first occurrence
      {"file_name", "file", -1},
      {"file2", "file", -1},
      {"file-name", "file", 0},
      {"(file)", "file", 1},
      {"file.", "file", 0},
      {"2file", "file", -1},
      {"_file", "file", -1},
      {"\u0444\u0430\u0439\u043b\u0430", "\u0444\u0430\u0439\u043b", 0},
      {"\u0430\u0444\u0430\u0439\u043b", "\u0444\u0430\u0439\u043b", -1},
      {"\u00b2file", "file", -1},  // a numeric character before breaks the word in any script
      {"file\u00e9", "file", 0},   // a non-ASCII letter after does not
      {"aaa", "aa", -1},
      {"xaa aa", "aa", 4},
      {"files file", "file", 6},
      {"", "file", -1},
      {"\xff"
       "file",
       "file", 1},  // a stray byte is no letter
      {"\xed\xa0\x80"
       "file",
       "file", 1},  // nor is a lone surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.low) + " / " + std::string(c.name));
    EXPECT_EQ(_whole(u(c.low), u(c.name)), c.want);
    // The test over the stored bytes agrees with the one over code points.
    EXPECT_EQ(core::hint::_stands_whole(c.low, c.name), c.want != -1);
  }
}

TEST(WordMatch, WholeWordWithinBounds) {
  EXPECT_EQ(_whole(u("file x"), u("file"), 0, 4), 0);
  EXPECT_EQ(_whole(u("file x"), u("file"), 0, 3), -1);
  // The "s" after the name is judged although it lies at the end bound.
  EXPECT_EQ(_whole(u("files"), u("file"), 0, 4), -1);
  // The character before the start bound is still read.
  EXPECT_EQ(_whole(u("afile file"), u("file"), 1), 6);
  EXPECT_EQ(_whole(u("file file"), u("file"), 1), 5);
  EXPECT_EQ(_whole(u("file"), u("file"), 5), -1);
}

TEST(WordMatch, TogetherWithinReach) {
  const std::string gap(296, ' ');
  const auto low = u("deploy" + gap + "server");  // "server" starts 302 after "deploy"
  EXPECT_TRUE(_together(low, words_of({"deploy", "server"}), 302));
  EXPECT_FALSE(_together(low, words_of({"deploy", "server"}), 301));
  EXPECT_TRUE(_together(low, words_of({"deploy"}), 0));
  EXPECT_FALSE(_together(low, words_of({"deploy", "missing"}), 1000));
  EXPECT_FALSE(_together(low, {}, 1000));
  // Bounds: the occurrence of "deploy" lies before the start.
  EXPECT_FALSE(_together(low, words_of({"deploy", "server"}), 1000, 1));
  // Any occurrence of each word may be picked: the later pair is close.
  const auto two = u("a x " + std::string(400, ' ') + "b a");
  EXPECT_TRUE(_together(two, words_of({"a", "b"}), 2));
  EXPECT_FALSE(_together(two, words_of({"a", "b"}), 1));
  // A word twice in the list is satisfied by one occurrence.
  EXPECT_TRUE(_together(u("solo"), words_of({"solo", "solo"}), 0));
}

TEST(WordMatch, TogetherMeasuresStartsOnly) {
  const std::string gap(300 - std::string_view("deploy").size(), ' ');
  const auto low = u("deploy" + gap + "server");  // starts exactly 300 apart
  EXPECT_TRUE(_together(low, words_of({"deploy", "server"}), 300));
  EXPECT_FALSE(_together(low, words_of({"deploy", "server"}), 299));
}

TEST(WordMatch, RarestCountsPlainSubstrings) {
  const auto low = u("build deploy build deploy catalog");
  EXPECT_EQ(rarest(low, words_of({"build", "deploy"})), u("build"));
  EXPECT_EQ(rarest(low, words_of({"deploy", "build"})), u("deploy"));
  EXPECT_EQ(rarest(low, words_of({"build", "nothing"})), u("nothing"));
  EXPECT_EQ(rarest(low, words_of({"log", "build"})), u("log"));  // inside "catalog"
  EXPECT_EQ(rarest(u("aaaa"), words_of({"aa", "a"})), u("aa"));  // 2 non-overlapping, not 3
  EXPECT_THROW(rarest(low, {}), std::invalid_argument);
}

TEST(WordMatch, CloseNeedsTheAnchorWhole) {
  EXPECT_TRUE(close(u("the server deploy failed"), words_of({"server", "deploy"}), 300));
  // "deploy" (the rarest) stands only inside longer words.
  EXPECT_FALSE(close(u("redeploy2 server deploy_x server"), words_of({"deploy", "server"}), 300));
  const auto far = u("server" + std::string(400, ' ') + "deploy");
  EXPECT_FALSE(close(far, words_of({"server", "deploy"}), 300));
  EXPECT_TRUE(close(far, words_of({"server", "deploy"}), 406));
  EXPECT_THROW(close(far, {}, 300), std::invalid_argument);
}

TEST(WordMatch, CloseExaminesAtMostTwoThousandAnchors) {
  // 2000 lone anchors, then one that stands beside the other word.
  const auto low = u(repeat("zed ", 2000) + std::string(400, ' ') + "zed pair " + repeat("pair ", 2000));
  EXPECT_EQ(rarest(low, words_of({"zed", "pair"})), u("zed"));
  EXPECT_FALSE(close(low, words_of({"zed", "pair"}), 10));
  const auto low_fewer = u(repeat("zed ", 1999) + std::string(400, ' ') + "zed pair " + repeat("pair ", 2000));
  EXPECT_TRUE(close(low_fewer, words_of({"zed", "pair"}), 10));
}

TEST(WordMatch, MentionsSkipEarlierHints) {
  // The hint line, its indented and its quoted continuation lines are blanked; the genuine
  // mention after them keeps its position.
  const auto quoted = u("intro\n> \U0001F9E0 deployed app\n  app deployed\n> app again\nthen app went out");
  const auto found = all_mentions(quoted, "app");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at, quoted.find(U"app went"));
  EXPECT_FALSE(has(found[0].got, "deploy"));
  // The blanking ends at the first line that begins with neither a blank, a tab nor ">".
  const auto after = u("\U0001F9E0 app\nx app");
  const auto later = all_mentions(after, "app");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].at, 8u);
  // A mark that is not the first visible character of its line is no hint.
  EXPECT_EQ(all_mentions(u("see \U0001F9E0 app"), "app").size(), 1u);
  // An ignored word inside a hint does not satisfy the filter.
  EXPECT_TRUE(all_mentions(u("\U0001F9E0 other\nterm"), "term", {"other"}, std::nullopt, 50).empty());
  EXPECT_EQ(all_mentions(u("other\nterm"), "term", {"other"}, std::nullopt, 50).size(), 1u);
}

TEST(WordMatch, MentionsReadTheirWindow) {
  // A state word just before the mention is read; the same word further than the window with
  // no lead-in to complete a phrase is not.
  EXPECT_TRUE(has(events_near(u("we deployed app today"), u("app")), "deploy"));
  const std::string filler = repeat("word ", 20);
  EXPECT_FALSE(has(events_near(u("deployed " + filler + "app"), u("app")), "deploy"));
  // Nine words before is within the window of ten.
  EXPECT_TRUE(has(events_near(u("deployed " + repeat("word ", 8) + "app"), u("app")), "deploy"));
  // Eleven words before: inside the lead-in words only, which report nothing alone.
  EXPECT_FALSE(has(events_near(u("deployed " + repeat("word ", 10) + "app"), u("app")), "deploy"));
  EXPECT_TRUE(events_near(u("nothing here"), u("app")).empty());
}

TEST(WordMatch, MentionsStopAtPartBoundaries) {
  // A heading 100 characters before the mention: its own words are read, nothing before it.
  const std::string heading = "deployed stuff\n## status\n" + repeat("x ", 40) + "app";
  EXPECT_FALSE(has(events_near(u(heading), u("app")), "deploy"));
  const std::string heading_deploy = "text\n## deployed\n" + repeat("x ", 5) + "app";
  EXPECT_TRUE(has(events_near(u(heading_deploy), u("app")), "deploy"));
  // A blank line and a numbered item after the mention close its part on the right.
  const std::string item = "app is here\n\n1. deployed";
  EXPECT_FALSE(has(events_near(u(item), u("app")), "deploy"));
  EXPECT_TRUE(has(events_near(u("app is here\n1. deployed"), u("app")), "deploy"));
  // Seven "#" make no heading.
  EXPECT_TRUE(has(events_near(u("deployed\n####### x app"), u("app")), "deploy"));
}

TEST(WordMatch, MentionsDropACutWordAtTheEdges) {
  // The mention stands 700 characters in with no part boundary before it, so its surroundings
  // begin 600 before it, mid-text: the first word there may be a cut one and is dropped.
  const std::string head = std::string(99, 'q') + " ";  // the left edge falls at 100
  const auto once = u(head + "deployed" + std::string(592, ' ') + "app");
  ASSERT_EQ(once.find(U"app"), 700u);
  EXPECT_FALSE(has(events_near(once, u("app")), "deploy"));
  const auto twice = u(head + "deployed deployed" + std::string(583, ' ') + "app");
  ASSERT_EQ(twice.find(U"app"), 700u);
  EXPECT_TRUE(has(events_near(twice, u("app")), "deploy"));
  // Nothing is dropped when the surroundings begin at the text's start.
  EXPECT_TRUE(has(events_near(u("deployed" + std::string(592, ' ') + "app"), u("app")), "deploy"));
  // Nor when a heading bounds them: the heading's own words are read.
  const auto headed = u(std::string(550, 'q') + "\n## deployed\n" + std::string(100, ' ') + "app");
  EXPECT_TRUE(has(events_near(headed, u("app")), "deploy"));
}

TEST(WordMatch, MentionsCapAtTwoHundredOccurrences) {
  // 200 mentions without the ignored word nearby, then one with it: never examined.
  const std::string far = repeat("term ", 200) + std::string(700, ' ');
  EXPECT_TRUE(all_mentions(u(far + "term other"), "term", {"other"}, std::nullopt, 10).empty());
  const std::string fewer = repeat("term ", 199) + std::string(700, ' ');
  const auto found = all_mentions(u(fewer + "term other"), "term", {"other"}, std::nullopt, 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at, fewer.size());
  // Without a filter every occurrence up to the cap is a mention.
  EXPECT_EQ(all_mentions(u(repeat("term ", 250)), "term").size(), 200u);
}

TEST(WordMatch, MentionsTellPlaces) {
  struct Case {
    std::string_view low, term;
    bool is_place;
  };
  const Case cases[] = {
      {"deploy to src/app", "app", true},
      {"deploy to src/app", "src", false},  // the separator stands only after the term
      {"see tools\\recall now", "recall", true},
      {"open src/app/main.cpp", "src/app", true},
      {"plain app here", "app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low);
    const auto found = all_mentions(u(c.low), c.term);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(has(found[0].got, "place"), c.is_place);
  }
}

TEST(WordMatch, MentionsLowerTheTermAndSkipGluedRest) {
  const auto found = all_mentions(u("app.app app"), "APP");
  // "app.app": the first mention's rest is ".app", so the glued one is not searched again.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at, 0u);
  EXPECT_EQ(found[1].at, 8u);
}

TEST(WordMatch, EventsNearStopsOnceEveryStateIsFound) {
  EXPECT_TRUE(events_near(u("no mention"), u("app")).empty());
  const auto found = events_near(u("we deployed app, then app was deployed"), u("app"));
  EXPECT_EQ(std::count(found.begin(), found.end(), "deploy"), 1);
}

TEST(WordMatch, TellsRequiresTheOtherWordsNearby) {
  const std::string far = "deployed server " + std::string(400, ' ') + "nginx";
  EXPECT_FALSE(has(tells(u(far), words_of({"server", "nginx"})), "deploy"));
  EXPECT_TRUE(has(tells(u(far), words_of({"server", "nginx"}), std::nullopt, 500), "deploy"));
  EXPECT_TRUE(has(tells(u("deployed server nginx"), words_of({"server", "nginx"})), "deploy"));
  // One word alone: no filter.
  EXPECT_TRUE(has(tells(u(far), words_of({"server"})), "deploy"));
  EXPECT_THROW(tells(u(far), {}), std::invalid_argument);
}

}  // namespace
