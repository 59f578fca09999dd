// Query words, the match test and shown kinds.
#include "core/search/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::search::matches;
using core::search::parse_query;
using Words = std::vector<std::string>;

TEST(ParseQuery, QuotesMinusAndFallback) {
  struct Case {
    std::string query;
    Words musts, nots;
  };
  const Case cases[] = {
      {"foo bar", {"foo", "bar"}, {}},
      {"Привет МИР", {"привет", "мир"}, {}},
      {"Deploy 'Staging Server' -rollback 'a'", {"deploy", "staging server", "a"}, {"rollback"}},
      {"Deploy \"Staging Server\" -rollback \"a\"", {"deploy", "staging server", "a"}, {"rollback"}},
      {"'foo bar' baz", {"foo bar", "baz"}, {}},
      {"-foo bar", {"bar"}, {"foo"}},
      {"--x", {}, {"-x"}},
      {"-", {"-"}, {}},
      {"a -", {"a", "-"}, {}},
      {"'-foo'", {}, {"foo"}},                        // quoting does not protect a minus
      {"-'foo bar' baz", {"bar'", "baz"}, {"'foo"}},  // nor does a minus make a phrase
      {"''", {}, {}},
      {"' '", {" "}, {}},
      {"'a b'c", {"a b", "c"}, {}},  // a quoted word ends at its quote
      {"'a''b'", {"a", "b"}, {}},
      {"'foo bar'baz", {"foo bar", "baz"}, {}},
      {"a'b c'd", {"a'b", "c'd"}, {}},
      {"don't stop", {"don't", "stop"}, {}},
      {"\"it's here\" x", {"it's here", "x"}, {}},  // the other quote inside a phrase
      {"a\\b #c", {"a\\b", "#c"}, {}},              // no escapes, no comments
      {" \t\r\nfoo\n", {"foo"}, {}},
      {"x\u00a0y z", {"x\u00a0y", "z"}, {}},  // a no-break space joins ...
      {"'unclosed foo", {"'unclosed", "foo"}, {}},
      {"foo '", {"foo", "'"}, {}},
      {"'foo' 'bar", {"'foo'", "'bar"}, {}},  // in the fallback no quote is stripped
      {"'x\u00a0y -Z", {"'x", "y"}, {"z"}},   // ... unless the fallback splits
      {"foo foo -a -a", {"foo", "foo"}, {"a", "a"}},
      {"ΟΔΟΣ İx STRASSE", {"οδος", "i\u0307x", "strasse"}, {}},  // full lower-casing, final sigma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto q = parse_query(c.query);
    EXPECT_EQ(q.musts, c.musts);
    EXPECT_EQ(q.nots, c.nots);
  }
}

TEST(Matches, ContainmentAfterLowerCasing) {
  struct Case {
    std::string text;
    Words musts, nots;
    bool want;
  };
  const Case cases[] = {
      {"Deploying STAGING", {"deploy", "staging"}, {}, true},
      {"Deploying STAGING", {"deploy", "staging"}, {"stag"}, false},
      {"Кладём плитку", {"плитк"}, {}, true},
      {"one two", {"one", "three"}, {}, false},
      {"a b", {" "}, {}, true},
      {"ab", {" "}, {}, false},
      {"ΟΔΟΣ", {"οδος"}, {}, true},  // the text is lower-cased with the final sigma too
      {"anything", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text, c.musts, c.nots), c.want);
  }
}

TEST(KindOf, OnlyTheSpeechOfASummaryIsARetelling) {
  struct Case {
    std::string kind, origin, want;
  };
  const Case cases[] = {
      {"speech", "summary", "retelling"},
      {"command", "summary", "command"},
      {"speech", "", "speech"},
      {"speech", "peer", "speech"},
      {"hint", "", "hint"},
  };
  for (const auto& c : cases) {
    core::talks::Record rec;
    rec.kind = c.kind;
    rec.origin = c.origin;
    EXPECT_EQ(core::search::kind_of(rec), c.want) << c.kind << "/" << c.origin;
  }
}

}  // namespace
