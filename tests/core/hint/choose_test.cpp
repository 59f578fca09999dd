/*
 * Exercises choose on small made-up archives and checks the words it picks, its count of narrow
 * combinations and the reason it gives when nothing is picked. Archive supplies the rows, query
 * and chat_of wrap the terms, rules and chat state, and pick joins them into one call over whole
 * rows. The cases sit on both sides of a limit or rule, so a changed default in RULES shows up as
 * a failed expectation. A second route feeds the same rows through KeyedRows with a text reader
 * and must give the same choice. The last test fixes the JSON form of a found item.
 */
#include "core/hint/choose.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/rules.hpp"

namespace {

using core::hint::_address;
using core::hint::ChatHintState;
using core::hint::Choice;
using core::hint::choose;
using core::hint::FoundItem;
using core::hint::HintQuery;
using core::hint::KeyedRows;
using core::hint::Own;
using core::hint::ReadLow;
using core::hint::Rules;
using core::hint::RULES;
using core::hint::Telling;
using core::hint::Wide;
using core::hint::states::Wanted;
using core::hook::OutOfTime;
using core::hook::Told;
using core::index::Row;

// The first member lists the states asked for and the second is a flag. FIXES names two states,
// STATUS sets only the flag, and NO_STATE leaves both unset, which is the default of query and
// pick.
const Wanted NO_STATE{{}, false};
const Wanted FIXES{{"breakage", "fix"}, false};
const Wanted STATUS{{}, true};

// Fetched rows built one text at a time; each record is line `idx` of its own journal
// (or of a shared one) with a time stamp that grows with it.
class Archive {
 public:
  // `count` records of `text`, each in a chat of its own.
  Archive& add(const std::string& text, std::size_t count = 1, const std::string& session = "") {
    for (std::size_t i = 0; i < count; ++i) {
      // Counted over the whole archive and not per call, so line numbers, stamps and default
      // sessions stay distinct when add is chained.
      const std::size_t n = m_rows.size();
      char ts[32];
      // Seconds run from 0 to 59 and then the day moves on: row 61 gets 2024-05-02T10:00:01Z. The
      // stamps would start again after 28 * 60 = 1680 rows; the largest archive here has 1008, so
      // later rows are always newer.
      std::snprintf(ts, sizeof ts, "2024-05-%02zuT10:00:%02zuZ", 1 + n / 60 % 28, n % 60);
      // The journal changes every 1000 rows, so row 999 is in chat-0 and row 1000 in chat-1.
      // Without a given session, row 7 gets "s7" and counts as a chat of its own. The text is
      // stored lower-cased, so tests may ask for "Nginx" and still match.
      m_rows.push_back({"/nonexistent-talvonix/chat-" + std::to_string(n / 1000) + ".jsonl",
                        static_cast<std::int64_t>(n), 0, ts, session.empty() ? "s" + std::to_string(n) : session,
                        base::text::lower(text)});
    }
    return *this;
  }
  const std::vector<Row>& rows() const { return m_rows; }
  // Takes the half-open range from `from` up to but not including `to`, so addresses(0, 3) names
  // the first three rows. `to` must not exceed the number of rows, since the index is unchecked.
  std::vector<std::string> addresses(std::size_t from, std::size_t to) const {
    std::vector<std::string> out;
    for (std::size_t n = from; n < to; ++n) out.push_back(_address(m_rows[n], {}));
    return out;
  }

 private:
  std::vector<Row> m_rows;
};

// A clock fixed at 0 against the largest double as deadline: tests that do not study time cannot
// run out of it.
double never_late() { return 0; }
const core::hook::Clock NEVER_LATE = never_late;
constexpr double NO_LIMIT = std::numeric_limits<double>::max();
const core::config::Config NO_CONFIG;

// The query of `terms`, the first `asked` of them the question's; `rules` and `clock` must
// outlive it.
HintQuery query(const std::vector<std::string>& terms, std::size_t asked, const Wanted& want = NO_STATE,
                const Rules& rules = RULES, const core::hook::Clock& clock = NEVER_LATE, double deadline = NO_LIMIT) {
  // Each test builds the query inside the call to choose, so braced term lists and default
  // arguments live until choose returns.
  return {.cfg = NO_CONFIG,
          .rules = rules,
          .clock = clock,
          .deadline = deadline,
          .terms = terms,
          .asked = asked,
          .want = want};
}

// With `before` null the chat has been told nothing; otherwise the told words are copied in, so
// the caller's Told stays unchanged.
ChatHintState chat_of(const std::vector<std::string>& covered, const Told* before = nullptr) {
  ChatHintState chat;
  chat.covered = covered;
  if (before) chat.told = *before;
  return chat;
}

// Goes through the overload that takes whole rows, with the fixed clock. Terms from index `asked`
// on count as words of the reply, so asked = 0 makes all of them reply words.
Choice pick(const std::vector<std::string>& terms, std::size_t asked, const Archive& archive,
            const Wanted& want = NO_STATE, const std::vector<std::string>& covered = {}, const Rules& rules = RULES,
            const Told* before = nullptr) {
  return choose(query(terms, asked, want, rules), archive.rows(), chat_of(covered, before));
}

std::vector<std::vector<std::string>> words_of(const Choice& choice) {
  std::vector<std::vector<std::string>> out;
  for (const auto& item : choice.picked) out.push_back(item.words);
  return out;
}

using Words = std::vector<std::vector<std::string>>;

// "nginx" is in 5 + 25 = 30 records and "deploy" in 5 + 115 = 120. Over the limit of 50, "deploy"
// alone is not narrow, so the two narrow sets are "nginx" and the pair found in 5 records.
TEST(Choose, WorkedExamplePicksTheRarestQuestionWord) {
  Archive archive;
  archive.add("deploy nginx today", 5).add("fixed nginx config", 25).add("the deploy pipeline ran", 115);
  const Choice got = pick({"Nginx", "deploy"}, 2, archive);
  // The pick keeps the spelling of the term, although the rows hold lower-case text.
  EXPECT_EQ(words_of(got), (Words{{"Nginx"}}));
  EXPECT_EQ(got.narrow, 2u);
  EXPECT_EQ(got.reason, std::nullopt);
  ASSERT_EQ(got.picked.size(), 1u);
  const FoundItem& item = got.picked[0];
  EXPECT_EQ(item.records, 30u);
  EXPECT_EQ(item.chats, 30u);
  EXPECT_EQ(item.ids.size(), 30u);
  EXPECT_FALSE(item.wide);
  EXPECT_FALSE(item.read);
  ASSERT_TRUE(item.days);
  // The first row holds "nginx", so its day opens the span.
  EXPECT_EQ((*item.days)[0], core::hint::_day(archive.rows().front().ts));
  // Both states told near the word are counted, in the fixed order of states.
  ASSERT_EQ(item.events.size(), 2u);
  EXPECT_EQ(item.events[0], (std::pair<std::string, std::size_t>{"deploy", 5}));
  EXPECT_EQ(item.events[1], (std::pair<std::string, std::size_t>{"fix", 25}));
}

// 50 records is the last narrow count. Above it a set can only be picked as wide, which needs a
// question word or asked states under Wide::always, and asked states under Wide::asked.
TEST(Choose, HiDecidesBetweenNarrowWideAndTooMany) {
  struct Case {
    const char* name;
    std::size_t records, asked;
    Wide wide_rule;
    Wanted want;
    bool is_picked, is_wide;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"50 records: narrow", 50, 1, Wide::always, NO_STATE, true, false, std::nullopt},
      {"51, question word: wide", 51, 1, Wide::always, NO_STATE, true, true, std::nullopt},
      {"51, question word, wide only when asked", 51, 1, Wide::asked, NO_STATE, false, false, "too-many"},
      {"51, asked for fixes, wide only when asked", 51, 1, Wide::asked, FIXES, true, true, std::nullopt},
      {"51, reply word", 51, 0, Wide::always, NO_STATE, false, false, "too-many"},
      {"51, reply word, asked for fixes", 51, 0, Wide::always, FIXES, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive;
    archive.add("fixed nginx again", c.records);
    Rules rules = RULES;
    rules.wide = c.wide_rule;
    const Choice got = pick({"nginx"}, c.asked, archive, c.want, {}, rules);
    ASSERT_EQ(got.picked.size(), c.is_picked ? 1u : 0u);
    EXPECT_EQ(got.reason, c.reason);
    // Only sets within the limit are counted here, so a wide pick leaves the count at 0.
    EXPECT_EQ(got.narrow, c.records <= 50 ? 1u : 0u);
    if (!c.is_picked) continue;
    EXPECT_EQ(got.picked[0].wide, c.is_wide);
    EXPECT_EQ(got.picked[0].records, c.records);
    // A wide pick lists no record ids; only its record count tells how much there is.
    EXPECT_EQ(got.picked[0].ids.size(), c.is_wide ? 0u : c.records);
  }
}

TEST(Choose, WidePickReadsOnlyTheNewestScanRecords) {
  // The two sizes lie on either side of the scan limit. At 1000 everything is read and `read`
  // stays empty; at 1001 it says 1000, while `records` still gives the full 1001.
  for (const std::size_t records : {1000u, 1001u}) {
    SCOPED_TRACE(records);
    Archive archive;
    archive.add("fixed nginx again", records);
    const Choice got = pick({"nginx"}, 1, archive);
    ASSERT_EQ(got.picked.size(), 1u);
    const FoundItem& item = got.picked[0];
    EXPECT_TRUE(item.wide);
    EXPECT_EQ(item.records, records);
    EXPECT_EQ(item.read, records > 1000 ? std::optional<std::size_t>(1000) : std::nullopt);
    ASSERT_EQ(item.events.size(), 1u);
    // Each row tells one fix, so the event count equals the number of records read and stops at
    // 1000.
    EXPECT_EQ(item.events[0].second, std::min<std::size_t>(records, 1000));
  }
}

// The combinations formed show in `narrow`: pieces of one word never combine, equal words do,
// and words that never stand near each other form no pair.
TEST(Choose, WhichCombinationsAreFormed) {
  struct Case {
    const char* name;
    std::vector<std::string> terms;
    std::string text;
    std::size_t narrow;
  };
  // The counts add up by size of set. Three close words give 3 singles, 3 pairs and 1 triple, so
  // 7; "log" and "catalog" give just their 2 singles, because one is a piece of the other; the
  // repeated word gives 2 singles and a pair, so 3.
  const Case cases[] = {
      {"log inside catalog", {"log", "catalog"}, "fixed the log catalog", 2},
      {"one word twice", {"Nginx", "nginx"}, "fixed nginx", 3},
      {"far apart", {"nginx", "certbot"}, "fixed nginx" + std::string(400, ' ') + "certbot", 2},
      {"close together", {"nginx", "certbot"}, "fixed nginx and certbot", 3},
      {"three close", {"nginx", "certbot", "proxy"}, "fixed nginx certbot proxy", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive;
    // Three records keep every set far below the limit of 50, so the count depends only on which
    // sets are formed.
    archive.add(c.text, 3);
    EXPECT_EQ(pick(c.terms, c.terms.size(), archive).narrow, c.narrow);
  }
}

TEST(Choose, TermsFoundOnlyInsideLongerWordsAreNoHitsNotTooMany) {
  Archive archive;
  // 80 is above the narrow limit on purpose: if "reindexed" counted as a hit for "index", the
  // reason would be "too-many" instead of "no-hits".
  archive.add("we reindexed everything and fixed it", 80);
  const Choice inside = pick({"index"}, 1, archive);
  EXPECT_TRUE(inside.picked.empty());
  EXPECT_EQ(inside.narrow, 0u);
  EXPECT_EQ(inside.reason, "no-hits");

  Archive whole;
  // The same 80 records with the word standing alone do count, and Wide::asked without asked
  // states then refuses them as too many.
  whole.add("the index was fixed", 80);
  Rules rules = RULES;
  rules.wide = Wide::asked;
  EXPECT_EQ(pick({"index"}, 1, whole, NO_STATE, {}, rules).reason, "too-many");
}

// No terms, no rows and an empty term all end in "no-hits" without an error. The empty term must
// not match every record, although an empty string is contained in any text.
TEST(Choose, EmptyInputsAreOrdinary) {
  Archive archive;
  archive.add("fixed nginx", 2);
  EXPECT_EQ(pick({}, 0, archive).reason, "no-hits");
  EXPECT_EQ(pick({"nginx"}, 1, Archive()).reason, "no-hits");
  EXPECT_EQ(pick({""}, 1, archive).reason, "no-hits");
}

TEST(Choose, KeepsAtMostKeepPicksInKeyOrder) {
  Archive archive;
  // The three words never share a record, so no pairs arise. Rarest first gives bravo (1), charlie
  // (2), alpha (3), and the cut after two drops alpha.
  archive.add("fixed alpha", 3).add("fixed bravo", 1).add("fixed charlie", 2);
  const Choice got = pick({"alpha", "bravo", "charlie"}, 3, archive);
  EXPECT_EQ(words_of(got), (Words{{"bravo"}, {"charlie"}}));
  // The narrow count is not reduced by the cut, so it still includes alpha.
  EXPECT_EQ(got.narrow, 3u);
}

TEST(Choose, ReplyWordsAfterAQuestionPickFollowTheOwnRule) {
  Archive archive;
  archive.add("fixed nginx", 2).add("fixed certbot", 1);
  // "certbot" is rarer, with 1 record against 2, but it comes from the reply, so a question word
  // that can be picked goes first and by default shuts it out.
  EXPECT_EQ(words_of(pick({"nginx", "certbot"}, 1, archive)), (Words{{"nginx"}}));
  Rules with = RULES;
  with.own = Own::with;
  // Own::with lets the reply word in as well, yet it still stands behind the question word despite
  // being rarer.
  EXPECT_EQ(words_of(pick({"nginx", "certbot"}, 1, archive, NO_STATE, {}, with)), (Words{{"nginx"}, {"certbot"}}));
  // Reply words alone are picked like any others.
  EXPECT_EQ(words_of(pick({"nginx", "certbot"}, 0, archive)), (Words{{"certbot"}, {"nginx"}}));
}

TEST(Choose, ChatsCountSessionsAndPathsOfRecordsWithout) {
  Archive archive;
  archive.add("fixed nginx", 3, "one").add("fixed nginx", 2, "two");
  // Copied because Archive gives every row a session; the two rows added below have none and fall
  // back on their path.
  std::vector<Row> rows = archive.rows();
  rows.push_back({"/nonexistent-talvonix/other.jsonl", 1, 0, "2024-06-01T00:00:00Z", "", "fixed nginx"});
  rows.push_back({"/nonexistent-talvonix/other.jsonl", 2, 0, "2024-06-02T00:00:00Z", "", "fixed nginx"});
  const Choice got = choose(query({"nginx"}, 1), rows);
  ASSERT_EQ(got.picked.size(), 1u);
  EXPECT_EQ(got.picked[0].records, 7u);
  // Sessions "one" and "two" and the shared path of the last two rows make 3 chats for 3 + 2 + 2 =
  // 7 records.
  EXPECT_EQ(got.picked[0].chats, 3u);
  EXPECT_EQ((*got.picked[0].days)[1], core::hint::_day("2024-06-02T00:00:00Z"));
}

TEST(Choose, CoveredRecordsAreNothingNewUnlessAskedStatesAreTold) {
  Archive archive;
  archive.add("fixed nginx", 3);
  const auto covered = archive.addresses(0, 3);
  // All three records are already shown in the chat, so the word has nothing to add. Asking for
  // states lifts that rule, as the next pick shows.
  EXPECT_EQ(pick({"nginx"}, 1, archive, NO_STATE, covered).reason, "nothing-new");

  const Choice asked = pick({"nginx"}, 1, archive, FIXES, covered);
  EXPECT_EQ(words_of(asked), (Words{{"nginx"}}));
  // The ids still list the covered records, since they are what answers the asked states.
  EXPECT_EQ(asked.picked[0].ids, covered);

  // Told already under this scope: no longer exempt.
  Told before;
  // The scope of FIXES is its two states joined by a comma. The exemption is tied to the pair of
  // word and scope, so it is used up once that pair has been told.
  before.put("nginx", {"breakage,fix"});
  EXPECT_EQ(pick({"nginx"}, 1, archive, FIXES, covered, RULES, &before).reason, "nothing-new");
  // Another scope told before does not count.
  Told other;
  other.put("nginx", {""});
  EXPECT_EQ(pick({"nginx"}, 1, archive, FIXES, covered, RULES, &other).picked.size(), 1u);
}

// "checked" gives the state "check", which by default is not enough to pick a word. "nginx is
// here" tells no state at all, so Telling::any still reports 2 events for 4 records.
TEST(Choose, NarrowWordsNeedATellingStateUnlessTheRuleSaysOtherwise) {
  Archive archive;
  archive.add("we checked nginx", 2).add("nginx is here", 2);
  EXPECT_EQ(pick({"nginx"}, 1, archive).reason, "weak-events");
  Rules lax = RULES;
  lax.events = Telling::any;
  const Choice got = pick({"nginx"}, 1, archive, NO_STATE, {}, lax);
  ASSERT_EQ(got.picked.size(), 1u);
  EXPECT_EQ(got.picked[0].events, (std::vector<std::pair<std::string, std::size_t>>{{"check", 2}}));
}

TEST(Choose, WideWordsAndTheAskedStates) {
  Archive quiet;
  // 60 records make the word wide. With fixes asked for, the lack of such a state gives "no-such";
  // with nothing asked, the same rows fail the telling rule instead.
  quiet.add("we checked nginx", 60);
  EXPECT_EQ(pick({"nginx"}, 1, quiet, FIXES).reason, "no-such");
  EXPECT_EQ(pick({"nginx"}, 1, quiet).reason, "weak-events");

  Archive silent;
  silent.add("nginx is here", 60);
  // The status flag names no particular state, so a wide word passes even with an empty list of
  // events.
  const Choice status = pick({"nginx"}, 1, silent, STATUS);
  ASSERT_EQ(status.picked.size(), 1u);
  EXPECT_TRUE(status.picked[0].wide);
  EXPECT_TRUE(status.picked[0].events.empty());

  // A weak narrow word and a wide word without the asked states: weak wins the reason.
  Archive both;
  both.add("we checked certbot", 3).add("nginx is here", 60);
  EXPECT_EQ(pick({"nginx", "certbot"}, 2, both, FIXES).reason, "weak-events");
}

TEST(Choose, WideWordsOnlyWhenNothingNarrowWasPicked) {
  Archive archive;
  // "nginx" with 60 records could be picked as wide on its own; the narrow "certbot" with 2 keeps
  // it out when no states are asked for.
  archive.add("fixed nginx", 60).add("fixed certbot", 2);
  EXPECT_EQ(words_of(pick({"nginx", "certbot"}, 2, archive)), (Words{{"certbot"}}));
  // With a scope, the wide word is weighed in key order like the rest.
  EXPECT_EQ(words_of(pick({"nginx", "certbot"}, 2, archive, FIXES)), (Words{{"certbot"}, {"nginx"}}));
}

TEST(Choose, WideWordOverTheRecordsOfAnEarlierPickWithTheSameStatesIsSkipped) {
  Archive archive;
  archive.add("fixed nginx server", 60);
  // Both words cover the same 60 records with the same states, so the second would repeat the
  // first.
  EXPECT_EQ(words_of(pick({"nginx", "server"}, 2, archive, STATUS)), (Words{{"nginx"}}));
  // One more record gives "server" 61 against 60 for "nginx", which is enough to make it worth its
  // own pick.
  archive.add("fixed server", 1);
  EXPECT_EQ(words_of(pick({"nginx", "server"}, 2, archive, STATUS)), (Words{{"nginx"}, {"server"}}));
}

TEST(Choose, PassingTheDeadlineWhileReadingGivesNothingBack) {
  Archive archive;
  archive.add("fixed alpha", 30).add("fixed bravo", 30);
  int calls = 0;
  // Each reading of the clock is one higher than the last, so the time equals the number of checks
  // made so far. The first run has no deadline and only measures how many checks the whole choice
  // takes.
  const core::hook::Clock counting = [&calls] { return static_cast<double>(++calls); };
  const Choice all = choose(query({"alpha", "bravo"}, 2, NO_STATE, RULES, counting), archive.rows());
  ASSERT_EQ(all.picked.size(), 2u);
  const int needed = calls;
  // Every deadline short of the last check fails, also once the first pick has been made.
  for (int deadline = 0; deadline < needed; ++deadline) {
    SCOPED_TRACE(deadline);
    // Started again for each run so that check k always reads k. With `needed` checks, any smaller
    // deadline is passed at the last check at the latest, and the call must throw instead of
    // returning the picks made so far.
    calls = 0;
    EXPECT_THROW(choose(query({"alpha", "bravo"}, 2, NO_STATE, RULES, counting, deadline), archive.rows()), OutOfTime);
  }
}

// The whole choice as text: its picks as JSON (ids included), the narrow count and the reason.
std::string shown(const Choice& choice) {
  // One string takes in every part of the choice, so a single comparison covers it and a failure
  // prints both sides.
  std::string out;
  for (const auto& item : choice.picked) out += base::json::dump(to_json(item)) + "\n";
  return out + "narrow " + std::to_string(choice.narrow) + ", reason " + choice.reason.value_or("none");
}

// Rows gathered keys first give the choice that the same rows fetched whole give, whichever of
// their texts were left out, and the texts left out are read only for the records read further.
TEST(Choose, RowsGatheredKeysFirstChooseAsRowsFetchedWhole) {
  struct Case {
    const char* name;
    Archive archive;
    std::vector<std::string> terms;
    std::size_t asked;
    Wanted want;
    std::size_t covered;     // the first records, shown already
    std::size_t most_reads;  // texts the selection reads at most (0: every kept row's)
  };
  const auto archive = [](std::initializer_list<std::pair<std::string, std::size_t>> texts) {
    Archive made;
    for (const auto& [text, count] : texts) made.add(text, count);
    return made;
  };
  Archive shared;
  // Sessions are given here, so several records fall into one chat and the chat count differs from
  // the record count.
  shared.add("fixed nginx", 3, "one").add("unrelated words", 4, "one").add("deployed nginx", 2, "two");
  // The read bounds show what is saved: in the worked example 145 rows hold a term, but only the
  // 30 with "nginx" may be read. The wide case has 1001 whole-word hits and may read no more than
  // the scan limit.
  const Case cases[] = {
      {"worked example",
       archive({{"deploy nginx today", 5}, {"fixed nginx config", 25}, {"the deploy pipeline ran", 115}}),
       {"Nginx", "deploy"},
       2,
       NO_STATE,
       0,
       30},
      {"wide word past scan",
       archive({{"fixed nginx again", 1001}, {"nginxes and reindexed", 7}}),
       {"nginx"},
       1,
       NO_STATE,
       0,
       RULES.scan},
      {"wide word asked for fixes",
       archive({{"we checked nginx", 40}, {"nginx broke", 30}}),
       {"nginx"},
       0,
       FIXES,
       0,
       0},
      {"pairs and triples near and far",
       archive({{"fixed nginx certbot proxy", 4},
                {"fixed nginx" + std::string(400, ' ') + "certbot", 3},
                {"deployed certbot", 2}}),
       {"nginx", "certbot", "proxy"},
       2,
       NO_STATE,
       0,
       0},
      {"only inside longer words", archive({{"we reindexed everything", 9}}), {"index"}, 1, NO_STATE, 0, 0},
      {"covered records", archive({{"fixed nginx", 3}, {"fixed certbot", 2}}), {"nginx", "certbot"}, 1, FIXES, 3, 0},
      {"shared journals and chats", shared, {"nginx", "words"}, 2, STATUS, 0, 0},
      {"an empty term", archive({{"fixed nginx", 2}}), {"", "nginx"}, 2, NO_STATE, 0, 0},
  };
  for (const auto& c : cases) {
    const std::vector<Row>& rows = c.archive.rows();
    const auto covered = c.archive.addresses(0, c.covered);
    // The choice over whole rows is the yardstick; it is made once per case and compared under
    // every budget.
    const std::string whole = shown(choose(query(c.terms, c.asked, c.want), rows, chat_of(covered)));
    // The largest budget leaves no text out, so no read is expected at the end of the loop. Under
    // 0 and 60 texts may be missing and have to come through `read`.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{60}, std::numeric_limits<std::size_t>::max()}) {
      SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
      const core::hook::Clock clock = never_late;
      KeyedRows keyed(c.terms, budget, clock, NO_LIMIT);
      for (std::size_t n = 0; n < rows.size(); ++n) {
        const Row& row = rows[n];
        // Row ids start at 100 so that they cannot be confused with positions in `rows`: id 103
        // stands for rows[3], and `read` below subtracts the 100 again.
        keyed.add(static_cast<std::int64_t>(100 + n), {row.path, row.idx, row.sub, row.ts, row.session, row.low});
      }
      EXPECT_EQ(keyed.offered(), rows.size());
      std::size_t reads = 0;
      const ReadLow read = [&](std::int64_t rowid) {
        ++reads;
        // at() throws for an id that was never handed out, so a wrong row id fails the test
        // instead of reading stray memory.
        return rows.at(static_cast<std::size_t>(rowid - 100)).low;
      };
      EXPECT_EQ(shown(choose(query(c.terms, c.asked, c.want), keyed, read, chat_of(covered))), whole);
      EXPECT_LE(reads, c.most_reads == 0 ? keyed.size() : c.most_reads);
      if (budget == std::numeric_limits<std::size_t>::max()) EXPECT_EQ(reads, 0u);
    }
  }
}

TEST(FoundItem, JsonKeepsItsOrderAndLeavesOutWhatIsAbsent) {
  // Days are present and `read` is absent, so the JSON has "days" and no "read"; "wide" is written
  // only when true. Words keep their capitals, and the events keep the order of the list.
  FoundItem narrow{{"nginx", "Deploy"},
                   3,
                   2,
                   {{"deploy", 2}, {"fix", 1}},
                   core::hint::DaySpan{"2024-05-01", "2024-05-03"},
                   std::nullopt,
                   {"abcdef-1", "abcdef-2.1"},
                   false};
  EXPECT_EQ(base::json::dump(to_json(narrow)),
            R"({"words": ["nginx", "Deploy"], "records": 3, "chats": 2, "events": {"deploy": 2, "fix": 1}, )"
            R"("days": ["2024-05-01", "2024-05-03"], "ids": ["abcdef-1", "abcdef-2.1"]})");
  FoundItem wide{{"ёлка"}, 1200, 40, {}, std::nullopt, 1000, {}, true};
  EXPECT_EQ(base::json::dump(to_json(wide)),
            R"({"words": ["\u0451\u043b\u043a\u0430"], "records": 1200, "chats": 40, "events": {}, "read": 1000, )"
            R"("ids": [], "wide": true})");
}

}  // namespace
