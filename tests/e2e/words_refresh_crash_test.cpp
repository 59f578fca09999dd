// The background refresh of the word-match index (`recall words refresh`) killed with SIGKILL at
// each of its steps while a map change removes, renames and adds cards, then run again to its
// end: the index then holds exactly what a fresh build of the same map holds, with no hit whose
// card is gone. And an index that holds such hits from an older run loses them at its next
// refresh, also when that one is killed while it takes them away.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/faults.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;

// A maps file of the Fact Map cards F<first>..F<last>, every `renamed`-th of them with another
// name, their texts of words drawn from a fixed seed: some forty phrases a card.
std::string docs_page(int first, int last, int renamed) {
  static const char* const words[] = {"alpha",  "bravo",  "cobalt", "delta", "ember",  "fjord",  "garnet", "harbor",
                                      "indigo", "jasper", "kelp",   "lumen", "marble", "nectar", "onyx",   "pewter"};
  Value children = Value::array();
  for (int i = first; i <= last; ++i) {
    std::mt19937 random(static_cast<unsigned>(i));
    std::string desc;
    for (int w = 0; w < 40; ++w) desc += std::string(w ? " " : "") + words[random() % 16];
    Value card = Value::object();
    card.set("id", "F" + std::to_string(i));
    card.set("name", (renamed > 0 && i % renamed == 0 ? "renamed card " : "card number ") + std::to_string(i));
    card.set("desc", desc);
    children.push_back(std::move(card));
  }
  Value root = Value::object();
  root.set("name", "Docs");
  root.set("children", std::move(children));
  return "/*FACT-MAP-DATA-START*/" + base::json::dump(root) +
         "/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship the docs\"}"
         "/*PLAN-MAP-DATA-END*/";
}

class WordsRefreshCrash : public ::testing::Test {
 protected:
  Sandbox box;
  fs::path cache = box.root() / "data" / "cache";
  fs::path db = cache / "map-words.sqlite3";

  WordsRefreshCrash() {
    box.write("config.json", R"({"version": 1, "language": "en", "data_dir": ")" + (box.root() / "data").string() +
                                 R"(", "projects": [{"id": "docs", "name": "Docs"}]})");
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  }
  support::RunOutput refresh(const std::string& fault = {}) {
    if (!fault.empty()) box.set_env("TALVONIX_FAULT", fault);
    support::RunOutput r = box.run_program(PROBE, {"recall", "words", "refresh"});
    box.unset_env("TALVONIX_FAULT");
    return r;
  }
  void write_map(const std::string& page) { box.write("data/projects/docs/maps.html", page); }
  // The index file as it is now, kept aside as `name` (the program has ended: no log is left).
  void keep(const std::string& name) {
    ASSERT_FALSE(fs::exists(db.string() + "-wal"));
    fs::copy_file(db, cache / name, fs::copy_options::overwrite_existing);
  }
  void restore(const std::string& name) {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db.string() + tail);
    fs::copy_file(cache / name, db);
  }
  // Every row of the indexed tables, in key order, and the version mark.
  std::vector<std::string> tables() {
    core::store::sqlite::Connection con = core::store::sqlite::Connection::open(db.string());
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT id, source, data FROM cards ORDER BY id", "SELECT phrase, id, field, a, b FROM hits ORDER BY 1, 2",
          "SELECT id, stamp FROM sources ORDER BY id", "SELECT id, stamp, reason FROM source_errors ORDER BY id",
          "PRAGMA user_version"}) {
      for (const auto& row : con.query(sql)) {
        std::string line = sql;
        for (const auto& cell : row) {
          line += "|";
          if (const auto* text = std::get_if<std::string>(&cell)) line += *text;
          if (const auto* number = std::get_if<std::int64_t>(&cell)) line += std::to_string(*number);
        }
        out.push_back(std::move(line));
      }
    }
    return out;
  }
  std::int64_t stray_hits() {
    core::store::sqlite::Connection con = core::store::sqlite::Connection::open(db.string());
    return std::get<std::int64_t>(
        con.query("SELECT count(*) FROM hits WHERE NOT EXISTS (SELECT 1 FROM cards WHERE cards.id = hits.id)")
            .at(0)
            .at(0));
  }
};

// The first row where two dumps part, for a message that fits on a screen.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return "row " + std::to_string(i) + ": " + a[i].substr(0, 200) + " / " + b[i].substr(0, 200);
  }
  return "rows " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

// Cards F1..F600; the change removes F1..F200, renames every tenth and adds F601..F650, so that
// each step of putting the rows in place (old cards, their hits in several steps, new hits,
// new cards) is a fault point hit of its own.
TEST_F(WordsRefreshCrash, AKillAtAnyStepThenARefreshLeavesWhatAFreshBuildMakes) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  write_map(docs_page(1, 600, 0));
  ASSERT_EQ(refresh().exit_code, 0);
  keep("before.sqlite3");
  write_map(docs_page(201, 650, 10));
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db.string() + tail);
  ASSERT_EQ(refresh().exit_code, 0);
  const std::vector<std::string> fresh = tables();
  ASSERT_EQ(stray_hits(), 0);

  // The walk of the map and the rows written aside, then every step of the swap in turn until
  // a run no longer meets its N-th one.
  std::vector<std::string> faults = {"trigrams.card:1", "trigrams.card:300", "trigrams.aside:1"};
  for (int step = 1; step <= 40; ++step) faults.push_back("trigrams.swap:" + std::to_string(step));
  int swap_kills = 0;
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    restore("before.sqlite3");
    const support::RunOutput killed = refresh(fault);
    if (killed.exit_code == 0) {
      ASSERT_NE(fault.find("swap"), std::string::npos) << "the run did not meet its fault point";
      break;
    }
    ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
    swap_kills += fault.find("swap") != std::string::npos ? 1 : 0;
    const support::RunOutput resumed = refresh();
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(stray_hits(), 0);
    const std::vector<std::string> now = tables();
    EXPECT_TRUE(now == fresh) << first_difference(now, fresh);
  }
  EXPECT_GE(swap_kills, 6);  // old cards, their hits in steps, new hits, new cards
}

// An index left with hits whose card is gone and without the mark that it has none (as runs
// before that mark left it): its next refresh, with no map changed, takes them away, and one
// killed while it does leaves the rest to the one after it.
TEST_F(WordsRefreshCrash, HitsWithoutTheirCardGoAtTheNextRefreshAlsoAfterAKill) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  write_map(docs_page(1, 300, 0));
  ASSERT_EQ(refresh().exit_code, 0);
  const std::vector<std::string> fresh = tables();
  {
    // The hits of cards that went, spread among the others; the version those runs wrote was
    // the rows' own alone.
    core::store::sqlite::Connection con = core::store::sqlite::Connection::open(db.string());
    con.execute_script(
        "CREATE TEMP TABLE mixed AS SELECT * FROM (SELECT * FROM hits UNION ALL SELECT phrase, id || '-gone', field, "
        "a, b FROM hits) ORDER BY random(); DELETE FROM hits; INSERT INTO hits SELECT * FROM mixed; DROP TABLE mixed;"
        "PRAGMA user_version=6;");
  }
  const std::int64_t strays = stray_hits();
  ASSERT_GT(strays, 4096);
  keep("strays.sqlite3");
  for (const std::string fault : {"trigrams.sweep:1", "trigrams.sweep:3", ""}) {
    SCOPED_TRACE(fault);
    restore("strays.sqlite3");
    if (!fault.empty()) {
      const support::RunOutput killed = refresh(fault);
      ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
      EXPECT_EQ(stray_hits() < strays, fault != "trigrams.sweep:1");
    }
    ASSERT_EQ(refresh().exit_code, 0);
    EXPECT_EQ(stray_hits(), 0);
    const std::vector<std::string> now = tables();
    EXPECT_TRUE(now == fresh) << first_difference(now, fresh);
  }
}

}  // namespace
