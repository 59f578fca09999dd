/*
 * Runs the lookup of one project's maps.html, which holds a Fact Map and a Plan Map, and compares
 * hint lines, log and receipts. The tests go through the fixture's run(), which passes on the
 * harness m as it stands at that moment: terms, asked numbers, display function, the seen and
 * echoed filters and the clock. Receipts given to m.remember() silence later runs of the same
 * test, so there the order of the runs matters. The expected plans depend on the facts as well,
 * since a plan can be found through a fact it touches.
 */
#include "maps/hints/hint_sources_project_lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "maps/map_test_files.hpp"
#include "maps/mapfile/cards.hpp"
#include "support/python.hpp"
#include "support/temp_folder.hpp"

namespace {

using base::json::Value;
using core::hook::hint_features::LookupArgs;
namespace hs = maps::hints::hint_sources;

// Five records count as matches: F1 to F4 by the word deploy, and F5, whose name lacks it, by its
// number. The last four do not count although three of them carry the word: two share the id F6,
// F07 has a leading zero and P9 has the letter of a plan.
const char* const FACT = R"({"id":"root","children":[
  {"id":"F1","name":"deploy script secret"},
  {"id":"F2","name":"deploy target"},
  {"id":"F3","name":"deploy notes"},
  {"id":"F4","name":"deploy keys","children":[{"id":"F5","name":"database","status":"open"}]},
  {"id":"F6","name":5},{"id":"F6","name":"deploy twin"},
  {"id":"F07","name":"deploy"},{"id":"P9","name":"deploy"}]})";

// P1 matches by name, P2 and P4 by desc, and P3 only because it touches F5; the 7 in that list is
// no id and does no harm. P2 is verified and comes after the others.
const char* const PLAN = R"({"children":[
  {"id":"P1","name":"ship deploy","status":"doing"},
  {"id":"P2","name":"release","desc":"deploy to prod","status":"verified"},
  {"id":"P3","name":"tidy","touches":["F5",7]},
  {"id":"P4","name":"other","desc":"deploy"}]})";

// The display function masks one word, to show it is used.
class ProjectLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    core::config::_forget_command();
    // Asks for F5 of project web by number, next to the harness's own terms.
    m.numbers = {"web:F5"};
    m.shown = [](std::string_view w) {
      return w == "deploy script secret" ? std::string("deploy script ***") : std::string(w);
    };
  }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    platform_test::write_text(m_dir / name, text);
    return m_dir / name;
  }

  // The maps are searched as project "web" unless a test passes std::nullopt, which stands for
  // maps without a project.
  hs::MapLookup run(const std::filesystem::path& path, const std::optional<std::string>& project = "web") {
    return hs::lookup(path, m.args(), m.deadline, project);
  }

  platform_test::TempFolder m_dir;
  maps_test::Harness m;
};

TEST_F(ProjectLookup, LinesReceiptsAndLogOfBothMaps) {
  const auto path = write("maps.html", maps_test::page(FACT, PLAN));
  const hs::MapLookup found = run(path);
  // The record asked for by number leads. At most three records of a map are shown and the rest
  // are counted: 5 - 3 = 2 facts and 4 - 3 = 1 plan. A masked name does not hide F1, because its
  // command needs the id and not the name.
  EXPECT_EQ(found.lines,
            (std::vector<std::string>{
                "🧠 Talvonix · Fact Map · facts · web:",
                "   web:F5 \"database\" · status: open · python3 -m talvonix fact get F5 --project web",
                "   web:F1 \"deploy script ***\" · status: ? · python3 -m talvonix fact get F1 --project web",
                "   web:F2 \"deploy target\" · status: ? · python3 -m talvonix fact get F2 --project web",
                "   2 more matches · to see them: python3 -m talvonix fact find deploy --project web",
                "🧠 Talvonix · Plan Map · plans and work · web:",
                "   web:P1 \"ship deploy\" · status: doing · python3 -m talvonix plan get P1 --project web",
                "   web:P3 \"tidy\" · status: plan · python3 -m talvonix plan get P3 --project web",
                "   web:P4 \"other\" · status: plan · python3 -m talvonix plan get P4 --project web",
                "   1 more matches · to see them: python3 -m talvonix plan find deploy --project web"}));
  EXPECT_EQ(base::json::dump(found.log),
            R"({"fact": {"state": "ok", "matched": 5, "shown": ["F5", "F1", "F2"], "seen": [], "echo": []}, )"
            R"("plan": {"state": "ok", "matched": 4, "shown": ["P1", "P3", "P4"], "seen": [], "echo": []}})");
  std::vector<std::string> keys;
  for (const auto& [key, receipt] : found.receipts) {
    // The key up to its digest part: "@maps:fact:" of a group key, "...:F3~" of a counted key.
    const std::size_t mark = key.starts_with("@maps:") ? key.rfind(':') : key.find('~');
    keys.push_back(mark == std::string::npos ? key : key.substr(0, mark + 1));
    EXPECT_EQ(receipt.size(), 1u);
    // One signature for each key, a SHA-256 digest in 64 hex digits.
    EXPECT_EQ(receipt[0].size(), 64u);
  }
  // For each map the shown records come first, then those merely counted, marked with "~", then
  // one key for the group. Facts stand before plans, and the indexes 0 and 5 used below rest on
  // this order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"@map:web:fact:F5", "@map:web:fact:F1", "@map:web:fact:F2", "@map:web:fact:F3~",
                                      "@map:web:fact:F4~", "@maps:fact:", "@map:web:plan:P1", "@map:web:plan:P3",
                                      "@map:web:plan:P4", "@map:web:plan:P2~", "@maps:plan:"}));

  // The signatures and the group key are a stored format: python3 makes the same.
  const std::string realpath = std::filesystem::canonical(path).string();
  // A signature is the digest of the file's real path together with the record, its keys sorted;
  // the group key takes the path and the list of terms. Because of the sorted keys, the order of
  // the fields in the map file plays no part.
  const auto want = support::run_python(
      "import sys, json, hashlib\n"
      "p = sys.stdin.read()\n"
      "h = lambda v: hashlib.sha256(json.dumps(v, sort_keys=True).encode()).hexdigest()\n"
      "print(h([p, {'status': 'open', 'name': 'database', 'id': 'F5'}]))\n"
      "print('@maps:fact:' + h([p, ['deploy']]))\n",
      realpath);
  // Without python3 the test ends here as skipped, after the checks above have run.
  if (!want) GTEST_SKIP() << "no python3";
  // Python's print ends each of the two lines with a newline, hence the two added here.
  EXPECT_EQ(found.receipts[0].second[0] + "\n" + found.receipts[5].first + "\n", *want);
}

TEST_F(ProjectLookup, TheSameQuestionAgainSaysNothingUntilARecordChanges) {
  const auto path = write("maps.html", maps_test::page(FACT, PLAN));
  m.remember(run(path).receipts);
  EXPECT_TRUE(run(path).lines.empty());

  std::string changed = FACT;
  // 13 is the length of "deploy target", so the whole old name is replaced and the id stays as it
  // is.
  changed.replace(changed.find("deploy target"), 13, "deploy target two");
  write("maps.html", maps_test::page(changed, PLAN));
  // The new name changes the signature of F2, so this record alone is news; the remembered facts
  // and the untouched Plan Map stay silent.
  EXPECT_EQ(run(path).lines,
            (std::vector<std::string>{
                "🧠 Talvonix · Fact Map · facts · web:",
                "   web:F2 \"deploy target two\" · status: ? · python3 -m talvonix fact get F2 --project web"}));

  // Another path to the same maps is another file to the chat.
  std::filesystem::rename(path, m_dir / "moved.html");
  // The signatures contain the path, so none of the remembered ones fits any more and the full
  // answer returns: a heading, three records and a count line for each map, 2 * 5 = 10.
  EXPECT_EQ(run(m_dir / "moved.html").lines.size(), 10u);
}

TEST_F(ProjectLookup, SeenAndEchoedRecordsAreLeftOut) {
  const auto path = write("maps.html", maps_test::page(FACT, PLAN));
  m.seen = [](const Value& key, const Value&) {
    return *key.string_at("id") == "F1" && *key.string_at("project") == "web";
  };
  // Echoes F4 only when deploy is its one hit, which also checks that the lookup passes the terms
  // a record matched and not just the record.
  m.echoed = [](const std::vector<std::string>& hits, const Value& node) {
    return hits == std::vector<std::string>{"deploy"} && *node.string_at("id") == "F4";
  };
  const hs::MapLookup found = run(path);
  // An echoed record no longer counts as a match, 5 - 1 = 4, while a seen one still does. F3 moves
  // up into the place that F1 leaves, so three are shown again.
  EXPECT_EQ(base::json::dump(found.log.find("fact") ? *found.log.find("fact") : Value()),
            R"({"echo": ["F4"], "state": "ok", "matched": 4, "shown": ["F5", "F2", "F3"], "seen": ["F1"]})");
}

TEST_F(ProjectLookup, RussianWithoutProjectAndWithoutTerms) {
  const auto path = write("maps.html", maps_test::page(FACT, PLAN));
  m.language = "ru";
  m.terms.clear();
  // Without a project the bare F5 applies, and "other:F1" names a project, so F1 stays out.
  m.numbers = {"F5", "other:F1"};
  // With no terms, F5 is found by its number and P3 through its touches. The heading, the ids and
  // the commands then leave out the project.
  EXPECT_EQ(run(path, std::nullopt).lines,
            (std::vector<std::string>{"🧠 Talvonix · Fact Map · факты:",
                                      "   F5 «database» · статус: open · python3 -m talvonix fact get F5",
                                      "🧠 Talvonix · Plan Map · планы и работы:",
                                      "   P3 «tidy» · статус: plan · python3 -m talvonix plan get P3"}));
}

TEST_F(ProjectLookup, AFactMapOutOfTimeEndsWithThePartialLine) {
  const auto path = write("maps.html", maps_test::page(FACT, PLAN));
  m.step = 0.04;  // the Fact Map's 0.1 s are gone after its second record
  const hs::MapLookup found = run(path);
  EXPECT_EQ(found.lines[0], "🧠 Talvonix · Fact Map · facts · web:");
  // The note follows the one record found in time. F5 would lead a complete answer, but the walk
  // did not get as far as that.
  EXPECT_EQ(found.lines[2], "   found pointers shown; map search is incomplete");
  EXPECT_EQ(base::json::dump(*found.log.find("fact")),
            R"({"state": "late", "matched": 1, "shown": ["F1"], "seen": [], "echo": []})");
  // The Plan Map has time of its own, so a slow Fact Map does not use it up.
  EXPECT_EQ(*found.log.find("plan")->string_at("state"), "ok");
  // A search cut short gives no group key; remembering one would mark the question as answered for
  // the whole map.
  EXPECT_TRUE(std::none_of(found.receipts.begin(), found.receipts.end(),
                           [](const auto& r) { return r.first.starts_with("@maps:fact:"); }));
}

// A Fact Map of many tiny values, legal in size but too many to read in the Fact Map's 0.1 s: its
// parse gives up at the deadline and the map is late, as a walk cut short is; the Plan Map is
// still searched.
TEST_F(ProjectLookup, AFactMapTooLargeToReadInTimeIsLate) {
  // Gives 40,001 values in 80,001 characters, placed before the children, so the parser has to get
  // through them before it meets F1.
  std::string padding = "0";
  for (int i = 0; i < 40000; ++i) padding += ",0";
  const std::string fact = R"({"id":"root","pad":[)" + padding + R"(],"children":[{"id":"F1","name":"deploy"}]})";
  const auto path = write("maps.html", maps_test::page(fact, PLAN));
  m.step = 0.04;  // each look at the clock while the parse goes on takes 0.04 s
  const hs::MapLookup found = run(path);
  EXPECT_EQ(base::json::dump(*found.log.find("fact")),
            R"({"state": "late", "matched": 0, "shown": [], "seen": [], "echo": []})");
  EXPECT_EQ(*found.log.find("plan")->string_at("state"), "ok");
  m.step = 0;  // with the time to read it, the same map is searched
  EXPECT_EQ(*run(path).log.find("fact")->string_at("state"), "ok");
}

TEST_F(ProjectLookup, FilesThatCannotBeSearched) {
  struct Case {
    const char* name;
    std::string text;
    const char* log;
  };
  // A stray byte after the page spoils the whole file, whereas an empty or too deep Fact Map costs
  // only itself. The Plan Map then has 3 matches instead of 4: P3 counts only through fact F5,
  // which is not found now.
  const Case cases[] = {
      {"not UTF-8", maps_test::page(FACT, PLAN) + "\xff", R"({"fact": {"state": "bad"}, "plan": {"state": "bad"}})"},
      {"no fact map", maps_test::page("", PLAN),
       R"({"fact": {"state": "bad"}, "plan": {"state": "ok", "matched": 3, "shown": ["P1", "P4", "P2"], "seen": [], "echo": []}})"},
      {"fact map too deep", maps_test::page(maps_test::deep_tree(500), PLAN),
       R"({"fact": {"state": "bad"}, "plan": {"state": "ok", "matched": 3, "shown": ["P1", "P4", "P2"], "seen": [], "echo": []}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::json::dump(run(write("maps.html", c.text)).log), c.log);
  }
  // An empty path is no map at all, so the log names neither kind, not even as "bad".
  EXPECT_EQ(base::json::dump(run({}).log), "{}");
  m.step = 11;  // past the deadline at the first reading: the file is not even looked at
  EXPECT_EQ(base::json::dump(run(m_dir / "missing.html").log),
            R"({"fact": {"state": "late"}, "plan": {"state": "late"}})");
}

TEST_F(ProjectLookup, AFileOverTheLimitIsBigUnopened) {
  std::string text = maps_test::page(FACT, PLAN);
  // Pads with blanks up to exactly the limit, which is still allowed; the file after it is one
  // byte longer.
  text.resize(maps::mapfile::cards::MAP_MAX, ' ');
  const auto exact = write("exact.html", text);
  EXPECT_EQ(*run(exact).log.find("fact")->string_at("state"), "ok");
  const auto over = write("over.html", text + " ");
  // Takes away the right to read, so that "big" has to come from the size and not from the
  // content. Run as root the open would succeed anyway, and this part proves less.
  ASSERT_EQ(::chmod(over.c_str(), 0), 0);
  EXPECT_EQ(base::json::dump(run(over).log), R"({"fact": {"state": "big"}, "plan": {"state": "big"}})");
}

}  // namespace
