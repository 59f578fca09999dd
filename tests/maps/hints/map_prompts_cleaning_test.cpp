// The cleaning the question tests read through: pasted blocks cut out, quoted spans handed to
// their replacement.
#include "maps/hints/map_prompts_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace mp = maps::hints::map_prompts;

// A block runs from its opening tag to the first closing tag and leaves one space, so the words
// around it do not grow together.
TEST(MapPrompts, PastedBlocksAreCutOut) {
  struct Case {
    std::string_view in, want;
  };
  // Without a closing tag the cut runs to the end of the text, but an opening tag that lacks its
  // own ">" cuts nothing. Blocks do not nest, so the first closing tag ends the outer one. Case is
  // folded, which makes the long s in "paſted" count as an s.
  const Case cases[] = {
      {"a<pasted_content id=1>x</pasted_content>b", "a b"},
      {"a<pasted_content x", "a<pasted_content x"},
      {"a<pasted_content>x and the rest", "a "},
      {"a<PASTED_CONTENT>x</Pasted_Content>b", "a b"},
      {"a<pasted_content>x<pasted_content>y</pasted_content>z</pasted_content>b", "a z</pasted_content>b"},
      {"one<pasted_content>x</pasted_content>two<pasted_content>y</pasted_content>three", "one two three"},
      {"a<paſted_content>x</PAſTED_CONTENT>b", "a b"},
      {"a<pasted-content>x</pasted_content>b", "a<pasted-content>x</pasted_content>b"},
      {"a<<pasted_contenT>x</pasted_content </pasted_content>b", "a< b"},
      {"a<pasted_conten>x</pasted_content>b<", "a<pasted_conten>x</pasted_content>b<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unpasted(c.in), c.want);
  }
}

TEST(MapPrompts, QuotedSpansAreHandedToPut) {
  struct Case {
    std::string_view in, want;
  };
  // The leftmost quote that finds its partner wins and takes inner quotes with it; one without a
  // partner stays as plain text. Three backticks read as an empty pair and the start of the next
  // span.
  const Case cases[] = {
      {"a «b» c", "a [«b»] c"},
      {"say \" then «x» end", "say \" then [«x»] end"},
      {"«a \"b\" c» d", "[«a \"b\" c»] d"},
      {"“q” and `c` and \"s\"", "[“q”] and [`c`] and [\"s\"]"},
      {"```x```", "[``][`x`][``]"},
      {"it's «open", "it's «open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(mp::_unquoted(c.in, [](std::string_view span) { return "[" + std::string(span) + "]"; }), c.want);
  }
}

}  // namespace
