// The word-match index file: its place and tables, the digest of a value, the walk over a map
// tree and the excerpt around a matched phrase.
#include "maps/trigram_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// SQLite adds a sqlite_master row as each table is made, so the rowid order follows creation. A
// table dropped and made again may change place, so the second connection is checked by count
// alone.
std::vector<std::string> table_names(core::store::sqlite::Connection& con) {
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
  // Working out the path touches nothing on disk; the folders first appear when connect is called.
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
  {
    core::store::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con),
              (std::vector<std::string>{"sources", "source_errors", "cards", "hits", "tickets", "seen", "events",
                                        "viewed", "observed_tools", "view_epoch", "view_parser"}));
    con.execute("INSERT INTO cards VALUES ('c1', 's', '{}')");
    // Swaps in a table of the same name with one foreign column. If connect rebuilt tables instead
    // of adding the missing ones, this column would be lost.
    con.execute("DROP TABLE tickets");
    con.execute("CREATE TABLE tickets (other TEXT)");
    con.commit();
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.path() / "data/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  core::store::sqlite::Connection again = connect(path);
  EXPECT_EQ(again.query("SELECT id FROM cards").size(), 1u);
  EXPECT_EQ(again.query("SELECT name FROM pragma_table_info('tickets')").size(), 1u);  // kept its columns
  EXPECT_EQ(table_names(again).size(), 11u);
}

TEST(Trigrams, DigestOfTheSortedJsonText) {
  // python3 -c 'import hashlib,json; print(hashlib.sha256(json.dumps({"a": [1, "é"], "b": None},
  //   sort_keys=True, ensure_ascii=False).encode()).hexdigest())'
  EXPECT_EQ(digest(base::json::parse(R"({"b": null, "a": [1, "é"]})")),
            digest(base::json::parse(R"({"a": [1, "é"], "b": null})")));
  // Equal digests would also come from a wrong but steady text form. The fixed value pins the form
  // itself: sorted keys, é unescaped and Python's default spacing.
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
  // A path includes the node itself, and a child without a name adds an empty part, hence the last
  // entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"/Map", "/Map/A", "/Map/A/C", "/Map/B", "/Map/"}));
  std::size_t visits = 0;
  // False from the visitor ends the whole walk: the first call tests 1 < 2 and goes on, the second
  // 2 < 2 and stops, so C and B are not reached.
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
  // The excerpt reaches 65 characters before the span and 100 after it. In the long body 150 - 65
  // = 85 falls inside a word, so the text starts at the next one, at 90; 169 + 100 = 269 is cut
  // back to the space at 259. With no space to cut at, as in the last case, the limits themselves
  // are the cut.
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
