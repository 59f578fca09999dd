// The word-match index file: its place and tables, the digest of a value, the walk over a map
// tree and the excerpt around a matched phrase.
#include "maps/trigrams.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

std::vector<std::string> table_names(core::sqlite::Connection& con) {
  std::vector<std::string> names;
  for (const auto& row : con.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")) {
    names.push_back(std::get<std::string>(row.at(0)));
  }
  return names;
}

TEST(Trigrams, ConnectMakesThePrivateFileAndEveryMissingTable) {
  platform_test::TempFolder folder;
  core::config::Config cfg;
  cfg.data_dir = (folder.path() / "data").string();
  const std::string path = db_path(cfg);
  EXPECT_EQ(path, cfg.data_dir + "/cache/map-words.sqlite3");
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
  {
    core::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con), (std::vector<std::string>{"sources", "source_errors", "cards", "hits", "tickets",
                                                          "seen", "events", "viewed", "observed_tools", "view_epoch",
                                                          "view_parser"}));
    con.execute("INSERT INTO cards VALUES ('c1', 's', '{}')");
    con.execute("DROP TABLE tickets");
    con.execute("CREATE TABLE tickets (other TEXT)");
    con.commit();
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.path() / "data/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  core::sqlite::Connection again = connect(path);
  EXPECT_EQ(again.query("SELECT id FROM cards").size(), 1u);
  EXPECT_EQ(again.query("SELECT name FROM pragma_table_info('tickets')").size(), 1u);  // kept its columns
  EXPECT_EQ(table_names(again).size(), 11u);
}

TEST(Trigrams, DigestOfTheSortedJsonText) {
  // python3 -c 'import hashlib,json; print(hashlib.sha256(json.dumps({"a": [1, "é"], "b": None},
  //   sort_keys=True, ensure_ascii=False).encode()).hexdigest())'
  EXPECT_EQ(digest(base::json::parse(R"({"b": null, "a": [1, "é"]})")),
            digest(base::json::parse(R"({"a": [1, "é"], "b": null})")));
  EXPECT_EQ(digest(base::json::parse(R"({"b": null, "a": [1, "é"]})")),
            "67bede5415afadc600595a9b63c3c6f23a9708db1668d64745963e63a8fd98ec");
}

TEST(Trigrams, TraverseGivesEachNodeBeforeItsChildren) {
  const Value root = base::json::parse(
      R"({"name": "Map", "children": [{"name": "A", "children": [{"name": "C"}]}, {"name": "B"}, {"x": 1}]})");
  std::vector<std::string> seen;
  traverse(root, [&](const Value&, const std::vector<std::string>& path) {
    std::string joined;
    for (const auto& name : path) joined += "/" + name;
    seen.push_back(joined);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"/Map", "/Map/A", "/Map/A/C", "/Map/B", "/Map/"}));
  std::size_t visits = 0;
  traverse(root, [&](const Value&, const std::vector<std::string>&) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u);
  EXPECT_THROW(traverse(base::json::parse(R"({"children": [1]})"), [](const Value&, const auto&) { return true; }),
               base::json::TypeError);
}

TEST(Trigrams, ExcerptCutsAtSpacesAndMarksTheSpan) {
  struct Case {
    std::string body;
    std::size_t a, b;
    std::string want;
  };
  std::string long_body;
  for (int i = 0; i < 30; ++i) long_body += "word" + std::to_string(i % 10) + "xxxx ";  // 10 characters a word
  const Case cases[] = {
      {"short text here", 6, 10, "short ⟦text⟧ here"},
      {"  a\n\tspan  of\ntext  ", 5, 9, "a ⟦span⟧ of text"},
      {long_body, 150, 169,
       "…word9xxxx word0xxxx word1xxxx word2xxxx word3xxxx word4xxxx ⟦word5xxxx word6xxxx⟧ word7xxxx word8xxxx word9xxxx word0xxxx word1xxxx word2xxxx word3xxxx word4xxxx word5xxxx…"},
      {std::string(80, 'x') + "hit" + std::string(120, 'y'), 80, 83,
       "…" + std::string(65, 'x') + "⟦hit⟧" + std::string(100, 'y') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(excerpt(c.body, c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace maps::trigrams

namespace maps::trigrams {
namespace {

// A project "demo" with a maps file, and a native atlas map "demo-atlas", in a temp folder.
class TrigramRefresh : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::config::Config cfg;
  std::string maps_file;
  std::string atlas_file;

  TrigramRefresh() {
    cfg.data_dir = (folder.path() / "data").string();
    core::config::Project project;
    project.id = "demo";
    project.name = "Demo";
    project.maps_dir = (folder.path() / "maps").string();
    cfg.projects.push_back(project);
    maps_file = project.maps_dir + "/maps.html";
    atlas_file = (folder.path() / "atlas.html").string();
    cfg.map_sources.push_back(base::json::parse(R"({"id": "demo-atlas", "name": "Atlas", "format": "atlas", "path": ")" +
                                                atlas_file + R"(", "command": ["/usr/bin/atlas", "--x"]})"));
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::vector<std::string> column(core::sqlite::Connection& con, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : con.query(sql)) {
      std::string line;
      for (const auto& cell : row) {
        line += (line.empty() ? "" : "|") + (std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell)
                                                                                       : std::holds_alternative<std::int64_t>(cell) ? std::to_string(std::get<std::int64_t>(cell)) : "?");
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(TrigramRefresh, IndexesCardsRecordsFailuresAndDropsGoneSources) {
  // The root of a rendered map has no id: it is no record, but its children are.
  write(maps_file,
        "<html>/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [{\"id\": \"F1\", \"name\": \"deploy script "
        "runner\", \"desc\": \"the deploy script runner again; builds release bundles\", \"detail\": 5}]}"
        "/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"a\", \"children\": [{\"id\": \"P1\", "
        "\"name\": \"b\"}]}/*PLAN-MAP-DATA-END*/</html>");
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"guide\\nOpen: touch X\", \"children\": [{\"name\": \"a b\"}]}"
                    "/*ATLAS-DATA-END*/");
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);
  EXPECT_EQ(column(con, "SELECT id, source FROM cards ORDER BY id"),
            (std::vector<std::string>{"demo-atlas:" + digest(Value("a b")).substr(0, 20) + "|demo-atlas",
                                      "demo-atlas:" + digest(Value("guide\nOpen: touch X")).substr(0, 20) + "|demo-atlas",
                                      "demo-fact:F1|demo-fact"}));
  const auto card = base::json::parse(column(con, "SELECT data FROM cards WHERE id = 'demo-fact:F1'").at(0));
  EXPECT_EQ(card.find("path")->as_string(), "Root / deploy script runner");
  EXPECT_EQ(card.find("label")->as_string(), "F1");
  EXPECT_EQ(base::json::dump(*card.find("fields")),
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
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors"), (std::vector<std::string>{"demo-plan|duplicate-key"}));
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

TEST_F(TrigramRefresh, ANativeIdMeetingAProjectSourceIdKeepsItsOwnRows) {
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/");
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"y\"}/*ATLAS-DATA-END*/");
  cfg.map_sources[0].set("id", "demo-fact");
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);  // the plan map has no block: recorded, not counted
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT source FROM cards ORDER BY source"),
            (std::vector<std::string>{"demo-fact", "native:demo-fact"}));
}

TEST_F(TrigramRefresh, OddFilesAreRecordedAndPassedOver) {
  write(maps_file, "no markers here");
  const fs::path fifo = folder.path() / "atlas.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors ORDER BY id"),
            (std::vector<std::string>{"demo-atlas|unreadable", "demo-fact|no-start-marker", "demo-plan|no-start-marker"}));
}

}  // namespace
}  // namespace maps::trigrams
