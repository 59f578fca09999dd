// The word-match groups of a question, their tickets and their lines.
#include "maps/trigrams/trigram_groups.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_words.hpp"
#include "platform/clock.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

using Rows = std::vector<std::vector<core::store::sqlite::Value>>;

// Filled by position, so the order of the fields matters to the callers. The last three have
// defaults, and a card of another project must spell out the values before the one it changes.
struct CardRow {
  std::string id, source, name, desc, detail;
  std::string project = "Demo";
  std::string map = "Fact";
  std::string label = "F1";
};

// Writes one card and its hits as the refresh would: each phrase once, from the first field
// that holds it. Gives the card's revision.
std::string add_card(core::store::sqlite::Connection& con, const CardRow& row) {
  Value fields = Value::object();
  fields.set("name", row.name);
  fields.set("desc", row.desc);
  fields.set("detail", row.detail);
  // The revision covers name, desc and detail alone: a change in one of them gives a new revision,
  // while a new label or project does not.
  const std::string revision = digest(fields);
  Value card = Value::object();
  card.set("id", row.id);
  card.set("label", row.label);
  card.set("name", row.name);
  card.set("project", row.project);
  card.set("map", row.map);
  card.set("path", row.name);
  card.set("open_command", "talvonix fact get " + row.label);
  card.set("fields", fields);
  card.set("revision", revision);
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  con.execute("INSERT INTO cards VALUES(?,?,?)", {row.id, row.source, base::json::dump(card, options)});
  std::set<std::string> phrases;
  for (const char* field : {"name", "desc", "detail"}) {
    for (const auto& gram : trigram_words::grams(fields.find(field)->as_string())) {
      // The set lives across the three fields, so a phrase found in the name is not stored again
      // for desc or detail. The offsets belong to the raw text of the field named in the row,
      // which is what an excerpt has to be cut from.
      if (!phrases.insert(gram.phrase).second) continue;
      con.execute("INSERT INTO hits VALUES(?,?,?,?,?)",
                  {gram.phrase, row.id, std::string(field), static_cast<std::int64_t>(gram.span.a),
                   static_cast<std::int64_t>(gram.span.b)});
    }
  }
  con.commit();
  return revision;
}

std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  // A item that is not a string is shown as its JSON text, so a wrong type appears as a mismatch
  // in the check.
  for (const Value& item : list.as_array()) out.push_back(item.is_string() ? item.as_string() : base::json::dump(item));
  return out;
}

std::vector<std::string> item_ids(const Value& group) {
  std::vector<std::string> out;
  // Both lookups are dereferenced unchecked: the group must have items, and each item a string id.
  for (const Value& item : group.find("items")->as_array()) out.push_back(item.find("id")->as_string());
  return out;
}

// The folder is declared before the connection because members are built in order and destroyed in
// reverse: the path must exist for connect, and the database must close before its folder goes.
class TrigramGroups : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::store::sqlite::Connection con;
  std::string rev_a, rev_b, rev_c;

  TrigramGroups() : con(connect((folder.path() / "cache/map-words.sqlite3").string())) {
    core::config::_forget_command();
    // The cards overlap on purpose. A and B share "deploy script runner", B and C share "builds
    // release bundles", and the phrases that join the two halves occur in B alone.
    rev_a = add_card(con, {"s1:A", "s1", "deploy script runner", "", ""});
    rev_b = add_card(con, {"s1:B", "s1", "Other", "the deploy script runner builds release bundles quickly", ""});
    rev_c = add_card(con, {"s2:C", "s2", "Third", "builds release bundles quickly", "", "Atlas", "Fact", ""});
  }
};

TEST_F(TrigramGroups, OneGroupPerDistinctCardSetInQuestionOrder) {
  // The question has four phrases, whose card sets are {A, B}, {B}, {B} and {B, C}. The two equal
  // sets merge, which leaves three groups, in the order their first phrase occurs.
  const Value gs = groups(con, "Deploy script runner builds release bundles", std::nullopt);
  ASSERT_EQ(gs.size(), 3u);
  // The first group: both cards holding "deploy script runner", ordered by project, map, name
  // ("Other" sorts before "deploy": code points).
  const Value& first = gs.as_array()[0];
  EXPECT_EQ(strings(*first.find("phrases")), std::vector<std::string>{"deploy script runner"});
  EXPECT_EQ(item_ids(first), (std::vector<std::string>{"s1:B", "s1:A"}));
  std::vector<std::string> keys;
  for (const auto& m : first.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phrases", "origin", "count", "items", "matched_count", "signature"}));
  EXPECT_EQ(first.find("origin")->as_string(), "сообщение");
  // count is the number of cards listed, matched_count the number that matched before viewed ones
  // were taken out. Nothing has been viewed here, so they agree.
  EXPECT_EQ(first.find("count")->as_int64(), 2);
  EXPECT_EQ(first.find("matched_count")->as_int64(), 2);
  // The signature is the digest of the [id, revision] pairs in item order, so an edited card
  // changes it even when the same cards match.
  EXPECT_EQ(first.find("signature")->as_string(),
            digest(base::json::parse(R"([["s1:B", ")" + rev_b + R"("], ["s1:A", ")" + rev_a + R"("]])")));
  const Value& card_b = first.find("items")->as_array()[0];
  // The full field texts stay in the card table; an item carries the excerpt in their place, added
  // as its last key.
  EXPECT_EQ(card_b.find("fields"), nullptr);
  EXPECT_EQ(card_b.as_object().key_at(card_b.size() - 1), "excerpt");
  EXPECT_EQ(card_b.find("excerpt")->as_string(), "the ⟦deploy script runner⟧ builds release bundles quickly");
  // A hit on the name adds the description line; with none, the fixed Russian words.
  EXPECT_EQ(first.find("items")->as_array()[1].find("excerpt")->as_string(),
            "⟦deploy script runner⟧\n   Описание отсутствует.");
  // Two phrases that hit the same cards share a group; a subset and a superset get their own.
  EXPECT_EQ(strings(*gs.as_array()[1].find("phrases")),
            (std::vector<std::string>{"script runner builds", "runner builds release"}));
  EXPECT_EQ(item_ids(gs.as_array()[1]), std::vector<std::string>{"s1:B"});
  EXPECT_EQ(item_ids(gs.as_array()[2]), (std::vector<std::string>{"s2:C", "s1:B"}));  // "Atlas" before "Demo"
}

TEST_F(TrigramGroups, ViewedCardsAndOtherSourcesAreLeftOut) {
  // The seen card still counts as matched; a phrase whose every card was seen forms no group.
  const Value gs = groups(con, "Deploy script runner builds release bundles", std::nullopt, {{"s1:B", rev_b}});
  // Without B the first group keeps A, the middle one has no card left and disappears, and the
  // last keeps C.
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(item_ids(gs.as_array()[0]), std::vector<std::string>{"s1:A"});
  EXPECT_EQ(gs.as_array()[0].find("matched_count")->as_int64(), 2);
  EXPECT_EQ(item_ids(gs.as_array()[1]), std::vector<std::string>{"s2:C"});
  // Another revision of the card is no view of it.
  EXPECT_EQ(groups(con, "script runner builds", std::nullopt, {{"s1:B", "old"}}).size(), 1u);
  // Only allowed sources are shown and counted.
  const Value only_s2 = groups(con, "builds release bundles", std::nullopt, {}, std::set<std::string>{"s2"});
  // B matches this phrase too, but its source is not in the set, so it is missing from
  // matched_count as well. That differs from a viewed card, which is still counted.
  ASSERT_EQ(only_s2.size(), 1u);
  EXPECT_EQ(item_ids(only_s2.as_array()[0]), std::vector<std::string>{"s2:C"});
  EXPECT_EQ(only_s2.as_array()[0].find("matched_count")->as_int64(), 1);
  // An empty set allows no source at all, whereas nullopt sets no limit.
  EXPECT_EQ(groups(con, "builds release bundles", std::nullopt, {}, std::set<std::string>{}).size(), 0u);
}

TEST_F(TrigramGroups, TheDeadlineIsCheckedBeforeEveryPhraseQuery) {
  try {
    (void)groups(con, "deploy script runner", std::nullopt, {}, std::nullopt, core::hook::monotonic_seconds() - 1);
    // Reached only if groups returns normally. Another kind of exception is not caught here and
    // fails the test by itself.
    FAIL() << "no time-out";
  } catch (const WordBudget& error) {
    EXPECT_STREQ(error.what(), "word-budget");
  }
  // A question without a phrase makes no query (the table is gone) and cannot run out of time.
  con.execute_script("DROP TABLE hits");
  // Two words cannot make a phrase of three, so even a deadline of 0 does no harm. The next check
  // shows that a query on the dropped table does throw, which proves that none was made here.
  EXPECT_EQ(groups(con, "hi there", std::nullopt, {}, std::nullopt, 0).size(), 0u);
  EXPECT_THROW((void)groups(con, "deploy script runner", std::nullopt), core::store::sqlite::Error);
}

TEST(TrigramGroupsText, TheDescriptionLineOfANameHit) {
  struct Case {
    std::string desc, detail, want;
  };
  // Whitespace runs become one space and the ends are trimmed. The detail is used when the
  // description is empty, and a blank one counts as empty. The line is cut at 240 characters, even
  // inside a word and without an ellipsis: 230 x, one space and 9 of the 30 y.
  const Case cases[] = {
      {"  first\n\tsecond  ", "unused", "first second"},
      {"", " only the\ndetail ", "only the detail"},
      {" \n ", "", "Описание отсутствует."},
      {std::string(230, 'x') + " " + std::string(30, 'y'), "", std::string(230, 'x') + " " + std::string(9, 'y')},
      {std::string(300, 'u') + "", "", std::string(240, 'u')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    // A new folder for each case starts with an empty index, so the single group holds just this
    // case's card.
    platform_test::TempFolder folder;
    core::store::sqlite::Connection con = connect((folder.path() / "i.sqlite3").string());
    add_card(con, {"s:X", "s", "alpha beta gamma", c.desc, c.detail});
    const Value gs = groups(con, "alpha beta gamma", std::nullopt);
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(gs.as_array()[0].find("items")->as_array()[0].find("excerpt")->as_string(),
              "⟦alpha beta gamma⟧\n   " + c.want);
  }
}

TEST(TrigramAmount, CountsInBothLanguages) {
  struct Case {
    std::int64_t n;
    std::string_view language, want;
  };
  // Russian takes its form from the last digit unless the last two are 11 to 14: 21 and 101 go
  // with "карточка", 22 with "карточки", but 11 and 112 with "карточек". A language other than
  // Russian, such as "de" here, gets the English words.
  const Case cases[] = {
      {1, "en", "1 card"},         {0, "en", "0 cards"},      {2, "en", "2 cards"},        {1, "de", "1 card"},
      {1, "ru", "1 карточка"},     {21, "ru", "21 карточка"}, {101, "ru", "101 карточка"}, {3, "ru", "3 карточки"},
      {22, "ru", "22 карточки"},   {0, "ru", "0 карточек"},   {5, "ru", "5 карточек"},     {11, "ru", "11 карточек"},
      {12, "ru", "12 карточек"},   {13, "ru", "13 карточек"}, {14, "ru", "14 карточек"},   {111, "ru", "111 карточек"},
      {112, "ru", "112 карточек"}, {3, "en", "3 cards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::string(c.language));
    EXPECT_EQ(amount(c.n, c.language), c.want);
  }
}

// Three groups: one card of a project map, one card of a native map (empty label) with three
// unread of five matches, and three cards.
Value three_groups() {
  return base::json::parse(R"([
    {"phrases": ["alpha beta gamma", "beta gamma delta"], "origin": "сообщение", "count": 1,
     "items": [{"id": "p:F1", "project": "Demo", "map": "Fact", "label": "F\n1", "name": "  Deploy\n  script \u001b[2K"}],
     "matched_count": 1, "signature": "x"},
    {"phrases": ["one two three"], "origin": "сообщение", "count": 2,
     "items": [{"id": "n:1", "project": "Atlas", "map": "Fact", "label": "", "name": "guide"},
               {"id": "n:2", "project": "Atlas", "map": "Fact", "label": "", "name": "book"}],
     "matched_count": 5, "signature": "y"},
    {"phrases": ["four five six"], "origin": "other", "count": 3,
     "items": [{"name": "a"}, {"name": "b"}, {"name": "c"}], "matched_count": 3, "signature": "z"}
  ])");
}

TEST(TrigramRender, LinesOfTheShownGroups) {
  core::config::_forget_command();
  const std::string t = "0123456789abcdef01234567";
  const std::string list = "python3 -m talvonix recall words list " + t;
  // By default two groups are shown, and a closing line points to the rest. A group is named by
  // its first phrase. A line feed in a label is escaped, while one in a name is folded into a
  // space; the escape character is printed as visible text. The "unread of" wording appears
  // because count 2 differs from matched_count 5.
  EXPECT_EQ(
      render(three_groups(), t, "en"),
      (std::vector<std::string>{
          "«alpha beta gamma» — 1 card: Demo · F\\n1 «Deploy script \\u001b[2K» (question); " + list + " 1",
          "«one two three» — 2 cards unread of 5 matches: Atlas ·  «guide»; Atlas ·  «book» (question); " + list + " 2",
          "Other phrases: python3 -m talvonix recall words more " + t}));
  // The last two arguments are the index of the first group and how many to show. The number at
  // the end of the list command counts from 1 in the whole list, so index 1 prints 2.
  EXPECT_EQ(
      render(three_groups(), t, "ru", 1, 1),
      (std::vector<std::string>{
          "«one two three» — 2 карточки к просмотру из 5 совпавших: Atlas ·  «guide»; Atlas ·  «book» (сообщение); " +
              list + " 2",
          "Остальные сочетания: python3 -m talvonix recall words more " + t}));
  // A limit of 0 does not mean none: the third group is still shown, and with nothing after it
  // there is no closing line. With three cards the line gives the amount without their names.
  EXPECT_EQ(render(three_groups(), t, "en", 2, 0),
            std::vector<std::string>{"«four five six» — 3 cards (previous reply); " + list + " 3"});
  // Russian prints the origin as stored, whereas English turns "сообщение" into "question" and
  // this one into "previous reply".
  EXPECT_EQ(render(three_groups(), t, "ru", 2, 0),
            std::vector<std::string>{"«four five six» — 3 карточки (other); " + list + " 3"});
  // A start at or past the end gives an empty list, without the closing line.
  EXPECT_EQ(render(three_groups(), t, "en", 3), std::vector<std::string>{});
  EXPECT_EQ(render(three_groups(), t, "en", 7, 0), std::vector<std::string>{});
}

TEST_F(TrigramGroups, TicketsAreStoredAndReadBack) {
  const Value gs = groups(con, "deploy script runner", std::nullopt);
  const std::string ticket = store(con, gs);
  con.commit();
  // The ticket is the first 24 hex digits of the digest of the groups, so equal lists share one
  // ticket and one row.
  EXPECT_EQ(ticket, digest(gs).substr(0, 24));
  EXPECT_EQ(get_ticket(con, ticket), gs);
  const auto stored = con.query("SELECT at, data FROM tickets");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(std::get<std::string>(stored[0][1]).find("сообщение"), std::string::npos);  // non-ASCII kept
  EXPECT_EQ(store(con, gs), ticket);  // the same list again: the same ticket, a new time
  con.commit();
  EXPECT_EQ(con.query("SELECT id FROM tickets").size(), 1u);

  struct Case {
    std::string ticket, message;
  };
  std::string upper = ticket;
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A ticket must be exactly 24 lowercase hex digits. Wrong case or length gets the first message;
  // a well-formed ticket that has no row gets the second.
  const Case cases[] = {
      {upper, "Invalid notice ticket"},
      {ticket.substr(0, 23), "Invalid notice ticket"},
      {ticket + "0", "Invalid notice ticket"},
      {"", "Invalid notice ticket"},
      {"ffffffffffffffffffffffff", "Notice expired or missing; search again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket);
    try {
      (void)get_ticket(con, c.ticket);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Older than TTL: gone for the reader; a row within TTL stays readable.
  con.execute("UPDATE tickets SET at=?", {platform::wall_seconds() - TTL + 60});
  con.commit();
  EXPECT_EQ(get_ticket(con, ticket), gs);
  // One second past the limit is enough, since time passing only makes the row older.
  con.execute("UPDATE tickets SET at=?", {platform::wall_seconds() - TTL - 1});
  con.commit();
  EXPECT_THROW((void)get_ticket(con, ticket), std::invalid_argument);
  // The time is current, so the broken JSON alone causes the refusal. It reaches the caller as the
  // same exception type as a bad or expired ticket.
  con.execute("INSERT INTO tickets VALUES('aaaaaaaaaaaaaaaaaaaaaaaa', ?, '{broken')", {platform::wall_seconds()});
  con.commit();
  EXPECT_THROW((void)get_ticket(con, "aaaaaaaaaaaaaaaaaaaaaaaa"), std::invalid_argument);
}

}  // namespace
}  // namespace maps::trigrams
