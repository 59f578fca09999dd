// The refresh of the word-match index from the map files, and its background child.
#include "maps/trigrams/trigram_refresh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "platform/clock.hpp"
#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "trigram_sources.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

class TrigramRefresh : public TrigramSources {
 protected:
  // What the index holds: every card and every hit (also one whose card is gone, which the
  // readers pass over), the version mark, and the stamps.
  std::vector<std::string> contents(core::store::sqlite::Connection& con) {
    std::vector<std::string> out = column(con, "SELECT id, source, data FROM cards ORDER BY id");
    for (const auto& hit : column(con, "SELECT phrase, id, field, a, b FROM hits ORDER BY 1, 2")) out.push_back(hit);
    out.push_back(column(con, "PRAGMA user_version").at(0));
    for (const auto& stamp : column(con, "SELECT id, stamp FROM sources ORDER BY id")) out.push_back(stamp);
    return out;
  }
  std::string stray_hits(core::store::sqlite::Connection& con) {
    return column(con, "SELECT count(*) FROM hits WHERE NOT EXISTS (SELECT 1 FROM cards WHERE cards.id = hits.id)")
        .at(0);
  }
};

TEST_F(TrigramRefresh, IndexesCardsRecordsFailuresAndDropsGoneSources) {
  // The root of a rendered map has no id: it is no record, but its children are.
  write(
      maps_file,
      "<html>/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [{\"id\": \"F1\", \"name\": \"deploy script "
      "runner\", \"desc\": \"the deploy script runner again; builds release bundles\", \"detail\": 5}]}"
      "/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"a\", \"children\": [{\"id\": \"P1\", "
      "\"name\": \"b\"}]}/*PLAN-MAP-DATA-END*/</html>");
  write(atlas_file,
        "/*ATLAS-DATA-START*/{\"name\": \"guide\\nOpen: touch X\", \"children\": [{\"name\": \"a b\"}]}"
        "/*ATLAS-DATA-END*/");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 3u);
  EXPECT_EQ(
      column(con, "SELECT id, source FROM cards ORDER BY id"),
      (std::vector<std::string>{"demo-atlas:" + digest(Value("a b")).substr(0, 20) + "|demo-atlas",
                                "demo-atlas:" + digest(Value("guide\nOpen: touch X")).substr(0, 20) + "|demo-atlas",
                                "demo-fact:F1|demo-fact", "demo-plan:P1|demo-plan"}));
  const auto card = base::json::parse(column(con, "SELECT data FROM cards WHERE id = 'demo-fact:F1'").at(0));
  EXPECT_EQ(card.find("path")->as_string(), "Root / deploy script runner");
  EXPECT_EQ(card.find("label")->as_string(), "F1");
  EXPECT_EQ(
      base::json::dump(*card.find("fields")),
      R"({"name": "deploy script runner", "desc": "the deploy script runner again; builds release bundles", "detail": ""})");
  EXPECT_EQ(card.find("open_command")->as_string().substr(card.find("open_command")->as_string().find(" fact ")),
            " fact get F1 --project demo");
  // One hit per phrase, from the first field that holds it.
  EXPECT_EQ(column(con, "SELECT phrase, field, a, b FROM hits WHERE id = 'demo-fact:F1' ORDER BY phrase"),
            (std::vector<std::string>{"builds release bundles|desc|32|54", "deploy script runner|name|0|20"}));
  // A name with a line break gets no command at all; a plain one is quoted for the shell.
  for (const auto& data : column(con, "SELECT data FROM cards WHERE source = 'demo-atlas' ORDER BY id")) {
    const Value atlas_card = base::json::parse(data);
    const std::string command = atlas_card.find("open_command")->as_string();
    if (atlas_card.find("name")->as_string() == "a b") {
      EXPECT_EQ(command, "/usr/bin/atlas --x get 'a b'");
    } else {
      EXPECT_EQ(command, "");
    }
  }
  // The Plan Map's repeated P1 is left out alone (see the test of duplicates below).
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors"), std::vector<std::string>{});
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);  // nothing changed: nothing read again

  // A missing file is recorded and its cards go; a dropped source leaves no rows.
  fs::remove(maps_file);
  cfg.map_sources.clear();
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT id FROM cards"), std::vector<std::string>{});
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors ORDER BY id"),
            (std::vector<std::string>{"demo-fact|missing", "demo-plan|missing"}));
  EXPECT_EQ(column(con, "SELECT id FROM sources"), std::vector<std::string>{});
}

TEST_F(TrigramRefresh, ARootWithoutIdOrNameStillHasItsCardsIndexed) {
  write(maps_file,
        "/*FACT-MAP-DATA-START*/{\"children\": [{\"id\": \"F1\", \"name\": \"deploy script runner\"}, "
        "{\"id\": \"F2\"}]}/*FACT-MAP-DATA-END*/"
        "/*PLAN-MAP-DATA-START*/{\"children\": [{\"id\": \"P1\", \"name\": \"ship it\"}]}/*PLAN-MAP-DATA-END*/");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  refresh(con, sources(cfg));
  // A record with an id still needs its name: F2 fails the Fact Map, the Plan Map is read.
  EXPECT_EQ(column(con, "SELECT id FROM cards ORDER BY id"), std::vector<std::string>{"demo-plan:P1"});
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors WHERE id != 'demo-atlas' ORDER BY id"),
            (std::vector<std::string>{"demo-fact|missing-key"}));
}

// A repeated record id (a number and its text form are one id) or a repeated native name
// drops only the later record: the first keeps its card, the children of the dropped one keep
// theirs, and every source is current, so no hint reports its search incomplete.
TEST_F(TrigramRefresh, ADuplicatedIdOrNameDropsOnlyThatRecord) {
  write(
      maps_file,
      "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": ["
      "{\"id\": \"F1\", \"name\": \"deploy script runner\"},"
      "{\"id\": \"F1\", \"name\": \"release bundle builder\", \"children\": [{\"id\": \"F2\", \"name\": \"nightly job "
      "runner\"}]},"
      "{\"id\": 3, \"name\": \"third card first\"}, {\"id\": \"3\", \"name\": \"third card again\"}]}"
      "/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship it\"}/*PLAN-MAP-DATA-END*/");
  write(atlas_file,
        "/*ATLAS-DATA-START*/{\"name\": \"Atlas\", \"children\": [{\"name\": \"guide\", \"desc\": \"first\"}, "
        "{\"name\": \"guide\", \"desc\": \"second\", \"children\": [{\"name\": \"inner\"}]}]}/*ATLAS-DATA-END*/");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 3u);
  EXPECT_EQ(column(con, "SELECT id FROM cards WHERE source = 'demo-fact' ORDER BY id"),
            (std::vector<std::string>{"demo-fact:3", "demo-fact:F1", "demo-fact:F2"}));
  EXPECT_EQ(column(con, "SELECT json_extract(data, '$.name') FROM cards WHERE source = 'demo-fact' ORDER BY id"),
            (std::vector<std::string>{"third card first", "deploy script runner", "nightly job runner"}));
  EXPECT_EQ(column(con,
                   "SELECT json_extract(data, '$.fields.desc') FROM cards WHERE source = 'demo-atlas' AND "
                   "json_extract(data, '$.name') = 'guide'"),
            std::vector<std::string>{"first"});
  EXPECT_EQ(column(con, "SELECT count(*) FROM cards WHERE source = 'demo-atlas'"), std::vector<std::string>{"3"});
  // The dropped record's phrases found nothing of it: no hit names a card that is not there.
  EXPECT_EQ(column(con, "SELECT count(*) FROM hits WHERE phrase = 'release bundle builder'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(column(con, "SELECT id FROM source_errors"), std::vector<std::string>{});
  const Freshness fresh = freshness(con, cfg);
  EXPECT_EQ(fresh.valid, (std::set<std::string>{"demo-atlas", "demo-fact", "demo-plan"}));
  EXPECT_TRUE(fresh.pending.empty());
  EXPECT_TRUE(fresh.bad.empty());
}

TEST_F(TrigramRefresh, ANativeIdMeetingAProjectSourceIdKeepsItsOwnRows) {
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/");
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"y\"}/*ATLAS-DATA-END*/");
  cfg.map_sources[0].set("id", "demo-fact");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);  // the plan map has no block: recorded, not counted
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT source FROM cards ORDER BY source"),
            (std::vector<std::string>{"demo-fact", "native:demo-fact"}));
}

TEST_F(TrigramRefresh, OddFilesAreRecordedAndPassedOver) {
  write(maps_file, "no markers here");
  const fs::path fifo = folder.path() / "atlas.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(
      column(con, "SELECT id, reason FROM source_errors ORDER BY id"),
      (std::vector<std::string>{"demo-atlas|unreadable", "demo-fact|no-start-marker", "demo-plan|no-start-marker"}));
}

TEST_F(TrigramRefresh, FreshnessFollowsTheFilesAndTheLastRefresh) {
  write(maps_file,
        "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/"
        "/*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"y\"}/*PLAN-MAP-DATA-END*/");
  write(atlas_file, "not a map");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  const auto states = [&] {
    const Freshness f = freshness(con, cfg);
    const std::vector<std::string> valid(f.valid.begin(), f.valid.end());
    return base::text::join(valid, ",") + " / " + base::text::join(f.pending, ",") + " / " +
           base::text::join(f.bad, ",");
  };
  EXPECT_EQ(states(), " / demo-fact,demo-plan,demo-atlas / ");
  refresh(con, sources(cfg));
  EXPECT_EQ(states(), "demo-fact,demo-plan /  / demo-atlas");
  // A changed file waits for the next refresh, also after a failed one.
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"z\"}/*ATLAS-DATA-END*/ ");
  EXPECT_EQ(states(), "demo-fact,demo-plan / demo-atlas / ");
  refresh(con, sources(cfg));
  EXPECT_EQ(states(), "demo-atlas,demo-fact,demo-plan /  / ");
  // A deleted file: pending until a refresh has recorded its unreadable stamp, then unavailable.
  fs::remove(atlas_file);
  EXPECT_EQ(states(), "demo-fact,demo-plan / demo-atlas / ");
  refresh(con, sources(cfg));
  EXPECT_EQ(states(), "demo-fact,demo-plan /  / demo-atlas");
}

TEST_F(TrigramRefresh, TheWorkerRefreshesUnderItsLockAndExpiresOldRows) {
  // Nothing to index and no index: nothing is made.
  EXPECT_EQ(refresh_worker(cfg), 0u);
  EXPECT_FALSE(fs::exists(cfg.data_dir));

  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/");
  {
    // Another worker holds the index lock: this one gives up at once and touches nothing.
    fs::create_directories(fs::path(db_path(cfg)).parent_path());
    const platform::UniqueFd held = platform::open_lock_file(db_path(cfg) + ".lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    EXPECT_EQ(refresh_worker(cfg), 0u);
    EXPECT_FALSE(fs::exists(db_path(cfg)));
  }
  // The start that ran it is over once it has done its work: the next change starts the next
  // child at once, not when the spacing of starts has passed. A start that met the lock held
  // leaves the time of the running one as it is.
  const std::string spawn_stamp = cfg.data_dir + "/cache/map-words.spawn";
  platform::touch_file(spawn_stamp);
  {
    const platform::UniqueFd held = platform::open_lock_file(db_path(cfg) + ".lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    EXPECT_EQ(refresh_worker(cfg), 0u);
    EXPECT_GT(platform::file_info(spawn_stamp).mtime_ns, platform::wall_ns() - std::int64_t{60'000'000'000});
  }
  EXPECT_EQ(refresh_worker(cfg), 1u);  // the fact map; the plan map and the atlas failed
  EXPECT_EQ(platform::file_info(spawn_stamp).mtime_ns, 0);

  core::store::sqlite::Connection con = connect(db_path(cfg));
  const double now = platform::wall_seconds();
  for (const double at : {now - TTL - 5, now - TTL + 30, now}) {
    const std::string key = std::to_string(at);
    con.execute("INSERT INTO tickets VALUES(?,?,'[]')", {key, at});
    con.execute("INSERT INTO seen VALUES('s',?,?)", {key, at});
    con.execute("INSERT INTO viewed VALUES('s',?,'r',?)", {key, at});
    con.execute("INSERT INTO observed_tools VALUES('s',?,?)", {key, at});
  }
  con.commit();
  EXPECT_EQ(refresh_worker(cfg), 0u);  // nothing changed, yet the old rows go
  for (const std::string table : {"tickets", "seen", "viewed", "observed_tools"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(con.query("SELECT at FROM " + table).size(), 2u);
    EXPECT_EQ(con.query("SELECT at FROM " + table + " WHERE at<?", {now - TTL}).size(), 0u);
  }
  EXPECT_EQ(column(con, "SELECT id FROM cards"), std::vector<std::string>{"demo-fact:F1"});
}

// The old rows go on their own schedule: a worker run makes the next expiry due an hour later,
// whether or not a map changed; a stamp in the future or none at all is due at once.
TEST_F(TrigramRefresh, ExpiryIsDueAnHourAfterTheLastWorkerRun) {
  const std::string stamp = cfg.data_dir + "/cache/map-words.expiry";
  const auto age = [&](double seconds) {
    const std::int64_t at = platform::wall_ns() - static_cast<std::int64_t>(seconds * 1e9);
    platform::set_times(stamp, at, at);
  };
  EXPECT_TRUE(expiry_due(cfg));
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/");
  EXPECT_EQ(refresh_worker(cfg), 1u);
  EXPECT_FALSE(expiry_due(cfg));
  age(EXPIRY_SPACING_SECONDS - 60);
  EXPECT_FALSE(expiry_due(cfg));
  age(EXPIRY_SPACING_SECONDS + 1);
  EXPECT_TRUE(expiry_due(cfg));
  EXPECT_EQ(refresh_worker(cfg), 0u);  // nothing changed: the expiry ran all the same
  EXPECT_FALSE(expiry_due(cfg));
  age(-2 * EXPIRY_SPACING_SECONDS);
  EXPECT_TRUE(expiry_due(cfg));
  {
    // A worker that finds another one running expires nothing and leaves the stamp.
    age(EXPIRY_SPACING_SECONDS + 1);
    const platform::UniqueFd held = platform::open_lock_file(db_path(cfg) + ".lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    EXPECT_EQ(refresh_worker(cfg), 0u);
    EXPECT_TRUE(expiry_due(cfg));
  }
}

// A Fact Map of the cards F<first>..F<last>, each named by `name_of` (its number in, its name out).
std::string fact_page(int first, int last, const std::function<std::string(int)>& name_of) {
  std::string children;
  for (int i = first; i <= last; ++i) {
    children += std::string(children.empty() ? "" : ", ") + "{\"id\": \"F" + std::to_string(i) + "\", \"name\": \"" +
                name_of(i) + "\", \"desc\": \"the card " + std::to_string(i) + " of the deploy runner maps\"}";
  }
  return "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [" + children +
         "]}/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship it\"}/*PLAN-MAP-DATA-END*/";
}

// A refresh stopped anywhere (in the walk of the map, in any step of putting its rows in
// place) and then run to its end leaves exactly the cards and hits that one whole refresh
// makes. What the stopped one committed is kept: the cards it put in place keep their rows.
TEST_F(TrigramRefresh, AStoppedRefreshGoesOnFromWhatItCommitted) {
  cfg.map_sources.clear();
  const auto old_name = [](int i) { return "old name " + std::to_string(i); };
  // Every tenth card renamed, F1..F30 removed, F301..F330 new.
  const auto new_name = [](int i) {
    return i % 10 == 0 ? "renamed card " + std::to_string(i) : "old name " + std::to_string(i);
  };
  const std::string before = fact_page(1, 300, old_name);
  const std::string after = fact_page(31, 330, new_name);

  write(maps_file, after);
  std::vector<std::string> whole;
  std::set<std::string> final_cards;  // id|data
  {
    core::store::sqlite::Connection con = connect(cfg.data_dir + "/whole.sqlite3");
    ASSERT_EQ(refresh(con, sources(cfg)), 2u);
    whole = contents(con);
    for (const std::string& row : column(con, "SELECT id, data FROM cards")) final_cards.insert(row);
  }
  // How often a whole run of the change asks: once a card while a map is walked, then once a
  // step of putting its rows in place, the Plan Map's one card last.
  int asks = 0;
  {
    core::store::sqlite::Connection con = connect(cfg.data_dir + "/counted.sqlite3");
    write(maps_file, before);
    ASSERT_EQ(refresh(con, sources(cfg)), 2u);
    write(maps_file, after);
    ASSERT_EQ(refresh(con, sources(cfg), [&] { return ++asks < 0; }), 2u);
  }
  ASSERT_GT(asks, 303);
  // Stops in the walk of the Fact Map, in each kind of step, and at the Plan Map's turn.
  std::vector<int> stops = {1, 150};
  for (int back = 6; back >= 1; --back) stops.push_back(asks - back);
  stops.push_back(asks + 1);  // never
  for (const int stop_at : stops) {
    SCOPED_TRACE(stop_at);
    const std::string db = cfg.data_dir + "/stopped-" + std::to_string(stop_at) + ".sqlite3";
    core::store::sqlite::Connection con = connect(db);
    write(maps_file, before);
    ASSERT_EQ(refresh(con, sources(cfg)), 2u);
    write(maps_file, after);
    int asked = 0;
    bool is_stopped = false;
    try {
      refresh(con, sources(cfg), [&] { return ++asked >= stop_at; });
    } catch (const RefreshStopped&) {
      is_stopped = true;
    }
    EXPECT_EQ(is_stopped, stop_at <= asks);
    EXPECT_FALSE(con.in_transaction());
    // The new cards the stopped run put in place, by rowid.
    std::vector<std::string> put_in;
    for (const auto& row : con.query("SELECT id, data, rowid FROM cards")) {
      const std::string id = std::get<std::string>(row.at(0));
      if (!final_cards.contains(id + "|" + std::get<std::string>(row.at(1))) || id.find(":F") == std::string::npos) {
        continue;
      }
      if (std::get<std::string>(row.at(1)).find("renamed card") == std::string::npos &&
          std::stoi(id.substr(id.find(":F") + 2)) <= 300) {
        continue;  // a card the change left as it was
      }
      put_in.push_back(id + "|" + std::to_string(std::get<std::int64_t>(row.at(2))));
    }
    (void)refresh(con, sources(cfg));
    EXPECT_TRUE(freshness(con, cfg).pending.empty());
    EXPECT_EQ(stray_hits(con), "0");
    const std::vector<std::string> now = contents(con);
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.end() - 2),
              std::vector<std::string>(whole.begin(), whole.end() - 2));
    const std::vector<std::string> rowids = column(con, "SELECT id, rowid FROM cards");
    for (const std::string& row : put_in) EXPECT_NE(std::find(rowids.begin(), rowids.end(), row), rowids.end()) << row;
    if (stop_at == asks) EXPECT_FALSE(put_in.empty());
  }
}

// An index made before hits were kept with their cards may hold hits whose card is gone: its
// next refresh takes them away, although no map changed, step by step (a stopped one keeps
// what it took); the refreshes after it find nothing to write.
TEST_F(TrigramRefresh, HitsWithoutTheirCardGoAtTheNextRefresh) {
  cfg.map_sources.clear();
  write(maps_file, fact_page(1, 1000, [](int i) { return "card " + std::to_string(i); }));
  core::store::sqlite::Connection con = connect(db_path(cfg));
  ASSERT_EQ(refresh(con, sources(cfg)), 2u);
  const std::vector<std::string> whole = contents(con);
  // Hits of cards no longer there, spread among the others, and the version of the rows
  // without the mark of whole hits: an index as the runs before that mark left it.
  for (const char* gone : {"x", "y", "z"}) {
    con.execute("INSERT INTO hits SELECT phrase, id || ?, field, a, b FROM hits WHERE id IN (SELECT id FROM cards)",
                {gone});
  }
  con.execute_script(
      "CREATE TEMP TABLE shuffled AS SELECT * FROM hits ORDER BY random(); DELETE FROM hits;"
      "INSERT INTO hits SELECT * FROM shuffled; DROP TABLE shuffled;"
      "PRAGMA user_version=" +
      std::to_string(CACHE_VERSION) + ";");
  ASSERT_GT(std::stoi(stray_hits(con)), 2 * 2048);  // more steps of the sweep than the stop lets run

  const std::string strays = stray_hits(con);
  int asked = 0;
  EXPECT_THROW(refresh(con, sources(cfg), [&] { return ++asked >= 3; }), RefreshStopped);
  EXPECT_FALSE(con.in_transaction());
  EXPECT_LT(std::stoi(stray_hits(con)), std::stoi(strays));
  EXPECT_GT(std::stoi(stray_hits(con)), 0);
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(stray_hits(con), "0");
  EXPECT_TRUE(contents(con) == whole);
  const std::string changes = column(con, "SELECT total_changes()").at(0);
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT total_changes()").at(0), changes);
}

// A source dropped from the configuration while the putting in place of its rows was stopped
// (its new hits written, not yet its cards) leaves none of its hits.
TEST_F(TrigramRefresh, ASourceDroppedMidwayLeavesNoHits) {
  write(atlas_file,
        "/*ATLAS-DATA-START*/{\"name\": \"atlas root card\", \"children\": [{\"name\": \"deploy "
        "script runner\"}]}/*ATLAS-DATA-END*/");
  core::store::sqlite::Connection con = connect(db_path(cfg));
  // The walk asks once a card, then each step: stopped before the cards go in.
  int asked = 0;
  EXPECT_THROW(refresh(con, sources(cfg), [&] { return ++asked >= 4; }), RefreshStopped);
  EXPECT_NE(column(con, "SELECT count(*) FROM hits").at(0), "0");
  EXPECT_EQ(column(con, "SELECT count(*) FROM cards").at(0), "0");
  cfg.map_sources.clear();
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT count(*) FROM hits").at(0), "0");
}

// Cards the index holds as they are keep their rows; a map whose file changed but not its
// cards only has its stamp written again.
TEST_F(TrigramRefresh, OnlyTheCardsThatChangedAreWrittenAgain) {
  cfg.map_sources.clear();
  write(maps_file, fact_page(1, 50, [](int i) { return "card " + std::to_string(i); }));
  core::store::sqlite::Connection con = connect(db_path(cfg));
  ASSERT_EQ(refresh(con, sources(cfg)), 2u);
  const auto rowids = column(con, "SELECT id, rowid FROM cards ORDER BY id");
  write(maps_file, fact_page(1, 50, [](int i) {
          return i == 7 ? std::string("seventh card renamed") : "card " + std::to_string(i);
        }));
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);
  const auto now = column(con, "SELECT id, rowid FROM cards ORDER BY id");
  std::size_t same = 0;
  for (const std::string& row : now) same += std::count(rowids.begin(), rowids.end(), row);
  EXPECT_EQ(same, now.size() - 1);  // all but F7
  EXPECT_EQ(column(con, "SELECT phrase FROM hits WHERE id = 'demo-fact:F7' AND field = 'name'"),
            std::vector<std::string>{"seventh card renamed"});
  EXPECT_EQ(column(con, "SELECT id FROM sources WHERE stamp IS NOT NULL ORDER BY id"),
            (std::vector<std::string>{"demo-fact", "demo-plan"}));
}

// A hook's share: nothing while another refresh holds the index lock or a background one was
// just started, what fits before the deadline, and the whole refresh when there is time.
TEST_F(TrigramRefresh, TheSharedRefreshStopsAtItsDeadlineAndYieldsToARunningOne) {
  cfg.map_sources.clear();
  write(maps_file, fact_page(1, 400, [](int i) { return "card " + std::to_string(i); }));
  const double far = core::hook::monotonic_seconds() + 60;
  fs::create_directories(cfg.data_dir + "/cache");
  {
    const platform::UniqueFd held = platform::open_lock_file(db_path(cfg) + ".lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    EXPECT_EQ(refresh_until(cfg, far, 0.02), Refreshed::left);
  }
  EXPECT_FALSE(fs::exists(db_path(cfg)));
  // A background child started a moment ago is about to take the lock: it is left to it.
  platform::touch_file(cfg.data_dir + "/cache/map-words.spawn");
  EXPECT_EQ(refresh_until(cfg, far, 0.02), Refreshed::left);
  EXPECT_FALSE(fs::exists(db_path(cfg)));
  fs::remove(cfg.data_dir + "/cache/map-words.spawn");
  EXPECT_EQ(refresh_until(cfg, core::hook::monotonic_seconds() - 1, 0.02), Refreshed::left);
  core::store::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(freshness(con, cfg).pending, (std::vector<std::string>{"demo-fact", "demo-plan"}));
  EXPECT_EQ(refresh_until(cfg, far, 0.02), Refreshed::in_step);
  EXPECT_TRUE(freshness(con, cfg).pending.empty());
  EXPECT_EQ(column(con, "SELECT count(*) FROM cards"), std::vector<std::string>{"401"});
}

// Records the children that schedule() would start, starting none.
std::vector<std::vector<std::string>> g_started;
std::vector<std::string> g_started_env;
int g_spawn_errno = 0;

int record_spawn(pid_t* pid, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                 char* const argv[], char* const envp[]) {
  if (g_spawn_errno != 0) return g_spawn_errno;
  std::vector<std::string> words;
  for (char* const* word = argv; *word != nullptr; ++word) words.push_back(*word);
  g_started.push_back(words);
  for (char* const* entry = envp; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("TALVONIX_CONFIG=")) g_started_env.push_back(*entry);
  }
  *pid = 999999;
  return 0;
}

class TrigramSchedule : public TrigramRefresh {
 protected:
  decltype(platform::sys::posix_spawn) m_real = platform::sys::posix_spawn;
  std::string stamp_file;

  TrigramSchedule() {
    g_started.clear();
    g_started_env.clear();
    g_spawn_errno = 0;
    platform::sys::posix_spawn = &record_spawn;
    cfg.path = (folder.path() / "config.json").string();
    write(*cfg.path, "{}");
    stamp_file = cfg.data_dir + "/cache/map-words.spawn";
  }
  ~TrigramSchedule() override { platform::sys::posix_spawn = m_real; }
  void age_stamp(double seconds) {
    const std::int64_t at = platform::wall_ns() - static_cast<std::int64_t>(seconds * 1e9);
    platform::set_times(stamp_file, at, at);
  }
};

TEST_F(TrigramSchedule, StartsOneChildEveryTwoSecondsAtMost) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  schedule(cfg);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0], core::config::itself({"recall", "words", "refresh"}));
  EXPECT_EQ(g_started_env, std::vector<std::string>{"TALVONIX_CONFIG=" + *cfg.path});
  EXPECT_TRUE(fs::is_regular_file(stamp_file));
  age_stamp(1);
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 1u);
  age_stamp(2.1);
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 2u);
  // A stamp dated in the future holds nothing off.
  age_stamp(-3600);
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 3u);
  // While another process is starting one, nothing is started and the stamp stays as it is.
  age_stamp(10);
  const auto before = fs::last_write_time(stamp_file);
  {
    const platform::UniqueFd held = platform::open_lock_file(cfg.data_dir + "/cache/map-words.spawn.lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    schedule(cfg);
  }
  EXPECT_EQ(g_started.size(), 3u);
  EXPECT_EQ(fs::last_write_time(stamp_file), before);
}

TEST_F(TrigramSchedule, AChildThatCannotStartLetsTheNextCallTryAgain) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  g_spawn_errno = EACCES;
  schedule(cfg);
  EXPECT_FALSE(fs::exists(stamp_file));
  g_spawn_errno = 0;
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 1u);
}

// A configuration made in memory gets the child that was set for it, with its own words,
// environment and folder.
TEST_F(TrigramSchedule, AConfigurationWithoutAFileStartsTheChildSetForIt) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  cfg.path = std::nullopt;
  RefreshChild child;
  child.argv = {"/bin/refresher", "recall", "words", "refresh"};
  child.env = {{"EXPERIMENT_PROFILE", "/p/profile.json"}};
  child.cwd = folder.path();
  set_refresh_child(child);
  schedule(cfg);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0], child.argv);
  EXPECT_EQ(g_started_env, std::vector<std::string>{});  // no TALVONIX_CONFIG of a file that is not there
  EXPECT_TRUE(fs::is_regular_file(stamp_file));
  // Once the child is taken back, such a configuration gets none again.
  set_refresh_child(std::nullopt);
  age_stamp(10);
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 1u);
}

TEST_F(TrigramSchedule, AConfigurationWithoutAFileGetsNoBackgroundRefresh) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  for (const auto& path : {std::optional<std::string>(), std::optional<std::string>(cfg.data_dir + "/none.json")}) {
    cfg.path = path;
    schedule(cfg);
  }
  EXPECT_EQ(g_started.size(), 0u);
  EXPECT_FALSE(fs::exists(cfg.data_dir));
}

}  // namespace
}  // namespace maps::trigrams
