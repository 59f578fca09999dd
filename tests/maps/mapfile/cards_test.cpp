/*
 * Builds map pages in a temporary folder and checks how looked-up words become cards. The lookup
 * tests send pages through cards::of, which returns a status and an object with one list of cards
 * per matching word. FACT supplies the records that words can name, and PLAN supplies the tasks
 * whose touches lists give those records their work figures. The duplicate-number test first
 * computes a fingerprint with fact_review, so that the card's review state depends on real
 * content. The archive_command test stands apart: it takes a JSON value and touches no page.
 */
#include "maps/mapfile/cards.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/config/command_text.hpp"
#include "maps/map_test_files.hpp"
#include "maps/mapfile/fact_review.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using maps_test::page;
using platform_test::TempFolder;
using platform_test::write_text;

// The names probe token borders for "main": F1, F2 and F8 match, while "main.py", "domain",
// "main-loop" and "main/tools" do not. F7 still answers to "main.py", since the part after the
// slash counts. F0, F07, f7, P7 and the number 7 are all named plain "main" and must give no card,
// because their ids are not valid Fact numbers.
const char* const FACT = R"({"id":"root","children":[
  {"id":"F1","name":"fix main loop"},
  {"id":"F2","name":"see main."},
  {"id":"F3","name":"main.py","fact_review":null},
  {"id":"F4","name":"domain"},
  {"id":"F5","name":"main-loop"},
  {"id":"F6","name":"main/tools"},
  {"id":"F7","name":"src/main.py"},
  {"id":"F8","name":"MAIN LOOP"},
  {"id":"F1","name":"main again"},
  {"id":"F0","name":"main"},{"id":"F07","name":"main"},{"id":"f7","name":"main"},{"id":"P7","name":"main"},
  {"id":7,"name":"main"},{"id":"F9"}]})";

// F1 gets work from P1, P2 and P3. The repeated F1 in P1 counts once and the number 3 is ignored.
// P4 adds nothing, because its touches is a string and not a list.
const char* const PLAN = R"({"children":[
  {"id":"P1","name":"one","touches":["F1","F1",3]},
  {"id":"P2","name":"two","status":"verified","touches":["F1"]},
  {"id":"P3","status":"cancelled","touches":["F1","F8"]},
  {"id":"P4","name":"four","status":"doing","touches":"F1"}]})";

// word -> "id,id,..." of its cards, for the compact comparison of a result.
std::string ids(const Value& found) {
  // The text keeps the order of the result, so a comparison also fixes the order of words and
  // cards. Each card must have a string id, since the pointer is dereferenced unchecked.
  std::string out;
  for (const auto& member : found.as_object()) {
    out += member.key + ":";
    for (const Value& card : member.value.as_array()) out += *card.string_at("id") + ",";
    out += " ";
  }
  return out;
}

class Cards : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& text) {
    write_text(m_dir / name, text);
    return m_dir / name;
  }
  // GoogleTest builds a new fixture for each test, so no test sees the pages of another.
  TempFolder m_dir;
};

TEST_F(Cards, WordsNameRecordsAsWholeTokensOnTheirFirstRecordOnly) {
  const auto path = file("maps.html", page(FACT, PLAN));
  struct Case {
    std::vector<std::string> words;
    const char* want;
  };
  // Words match without regard to case, but the result keeps the spelling that was asked for. A
  // word without a card gets no key at all. A word asked for twice keeps one key with its cards
  // doubled, as in "loop:F1,F1,F8,F8".
  const Case cases[] = {
      {{"main"}, "main:F1,F2,F8, "},
      {{"py"}, ""},
      {{"main.py"}, "main.py:F3,F7, "},
      {{"Main", "loop"}, "Main:F1,F2,F8, loop:F1,F8, "},
      {{"loop", "main", "loop"}, "loop:F1,F1,F8,F8, main:F1,F2,F8, "},
      {{"again"}, ""},  // the second F1 is passed over
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const maps::mapfile::cards::Found got = maps::mapfile::cards::of(path, c.words);
    EXPECT_EQ(got.status, "ok");
    EXPECT_EQ(ids(got.found), c.want);
  }
}

TEST_F(Cards, CardsCarryReviewAndOpenPlanWork) {
  const auto path = file("maps.html", page(FACT, PLAN));
  const maps::mapfile::cards::Found got = maps::mapfile::cards::of(path, {"loop", "main.py"});
  ASSERT_EQ(got.status, "ok");
  // For F1 the work is 3 (P1, P2, P3), but only P1 is open, since P2 is verified and P3 cancelled.
  // P1 has no status of its own and is reported as "plan".
  EXPECT_EQ(base::json::dump(got.found.as_object().value_at(0)),
            R"([{"id": "F1", "name": "fix main loop", "work": 3, "open": 1, "undone": [{"id": "P1", "name": "one", )"
            R"("status": "plan"}]}, {"id": "F8", "name": "MAIN LOOP", "work": 1, "open": 0, "undone": []}])");
  // A fact_review that is present but null reads as "invalid", whereas F1 above, without that
  // member, has no review key.
  EXPECT_EQ(base::json::dump(got.found.as_object().value_at(1).as_array()[0]),
            R"({"id": "F3", "name": "main.py", "review": "invalid", "work": 0, "open": 0, "undone": []})");

  // Without a plan block the three work fields are null and not 0 or an empty list, so "unknown"
  // stays distinct from "no work".
  const auto no_plan = file("fact-only.html", page(FACT));
  EXPECT_EQ(base::json::dump(maps::mapfile::cards::of(no_plan, {"domain"}).found),
            R"({"domain": [{"id": "F4", "name": "domain", "work": null, "open": null, "undone": null}]})");
}

TEST_F(Cards, StatusOfTheFile) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"not UTF-8", page(FACT) + "\xff", "bad"},
      {"no fact map", page("", PLAN), "bad"},
      {"fact map an array", page("[]"), "bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const maps::mapfile::cards::Found got = maps::mapfile::cards::of(file("maps.html", c.text), {"main"});
    EXPECT_EQ(got.status, c.want);
    EXPECT_TRUE(got.found.as_object().empty());
  }
  EXPECT_EQ(maps::mapfile::cards::of(m_dir / "missing.html", {"main"}).status, "bad");
  // Excessive nesting is the one failure here that leaves as an exception instead of the status
  // "bad".
  EXPECT_THROW(maps::mapfile::cards::of(file("deep.html", page(maps_test::deep_tree(500))), {"deep"}),
               base::json::ParseError);
}

TEST_F(Cards, ReadsAFileOfExactlyTheLimitAndNeverOpensALargerOne) {
  std::string text = page(FACT);
  // Pads with spaces after the closing html tag, so the data stays whole while the size lands
  // exactly on the limit.
  text.resize(maps::mapfile::cards::MAP_MAX, ' ');
  const auto exact = file("exact.html", text);
  EXPECT_EQ(ids(maps::mapfile::cards::of(exact, {"domain"}).found), "domain:F4, ");
  const auto over = file("over.html", text + " ");
  ASSERT_EQ(::chmod(over.c_str(), 0), 0);  // "big", not "bad": the size was judged unopened
  EXPECT_EQ(maps::mapfile::cards::of(over, {"domain"}).status, "big");
}

// A duplicated Fact number gives its card from the first record in walk order, while the
// review context knows the later one: a storage record linked to that number is fingerprinted
// with the later record's content.
TEST_F(Cards, DuplicateNumberCardFromFirstReviewFromLater) {
  Value fact = base::json::parse(R"({"children":[
      {"id":"F1","name":"alpha one"},
      {"id":"F2","name":"store","type":"storage","writers":["F1"],"readers":[]},
      {"id":"F1","name":"alpha two"}]})");
  Value& store = fact.find("children")->as_array()[1];
  // The fingerprint is taken before the stamp is added. It still matches afterwards, because the
  // fact_review member is not part of what is hashed.
  const std::string sha = maps::mapfile::fact_review::fingerprint(store, maps::mapfile::fact_review::context(fact));
  store.set("fact_review",
            base::json::parse(R"({"event":"0123456789abcdef0123456789abcdef","sha":")" + sha +
                              R"(","source":"s","why":"w","dependencies":{"writers":"checked","readers":"none"}})"));
  const auto path = file("maps.html", page(base::json::dump(fact)));
  const maps::mapfile::cards::Found got = maps::mapfile::cards::of(path, {"alpha", "store"});
  EXPECT_EQ(*got.found.find("alpha")->as_array()[0].string_at("name"), "alpha one");
  EXPECT_EQ(*got.found.find("store")->as_array()[0].string_at("review"), "reviewed");

  // Index 2 is the later F1. Changing only its name turns the storage record stale, which shows
  // that the link to F1 resolves to this record and not to the first one.
  fact.find("children")->as_array()[2].set("name", "alpha changed");
  const auto changed = file("changed.html", page(base::json::dump(fact)));
  EXPECT_EQ(*maps::mapfile::cards::of(changed, {"store"}).found.find("store")->as_array()[0].string_at("review"),
            "stale");
}

TEST(CardsArchiveCommand, FirstFileLikeToken) {
  core::config::_forget_command();
  struct Case {
    Value name;
    const char* token;  // nullptr: no command
  };
  // The token may have at most 80 characters: 76 letters plus ".txt" pass, 77 do not. Surrounding
  // quotes and brackets are dropped, and a path with forward slashes is cut to its last part,
  // while one with backslashes gives no command.
  const Case cases[] = {
      {"Deploy via \u201cdeploy.sh\u201d now", "deploy.sh"},
      {"see src/app/main.py", "main.py"},
      {"see src\\app\\main.py", nullptr},
      {".env", nullptr},
      {"notes.", nullptr},
      {"(config.json),", "config.json"},
      {std::string(77, 'a') + ".txt", nullptr},
      {std::string(76, 'a') + ".txt",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt"},
      {Value(5), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::json::dump(c.name));
    const auto got = maps::mapfile::cards::archive_command(c.name);
    if (!c.token) {
      EXPECT_FALSE(got);
    } else {
      EXPECT_EQ(got, std::string("python3 -m talvonix recall list \"") + c.token + "\"");
    }
  }
}

}  // namespace
