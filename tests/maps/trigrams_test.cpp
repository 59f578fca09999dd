// The word-match index file: its place and tables, the digest of a value, the walk over a map
// tree and the excerpt around a matched phrase.
#include "maps/trigrams.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/deadline.hpp"
#include "maps/trigram_words.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "base/text.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

// Gives table names in the order of their rows in sqlite_master, which for a new database is the
// order of creation. The first comparison in the test below therefore pins that order as well as
// the names.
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
  // db_path only works out where the index belongs. The data folder does not appear until connect
  // is called with that path.
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
  {
    core::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con), (std::vector<std::string>{"sources", "source_errors", "cards", "hits", "tickets",
                                                          "seen", "events", "viewed", "observed_tools", "view_epoch",
                                                          "view_parser"}));
    // The committed card and the foreign tickets table are bait for the second connect. If it
    // rebuilt tables instead of adding missing ones, the card or the one-column layout would be
    // lost.
    con.execute("INSERT INTO cards VALUES ('c1', 's', '{}')");
    con.execute("DROP TABLE tickets");
    con.execute("CREATE TABLE tickets (other TEXT)");
    con.commit();
  }
  // Only the low nine mode bits are compared, so the file type bits in st_mode do not matter. The
  // index file must be open to its owner alone, and so must the cache folder that connect creates
  // around it.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.path() / "data/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  core::sqlite::Connection again = connect(path);
  EXPECT_EQ(again.query("SELECT id FROM cards").size(), 1u);
  EXPECT_EQ(again.query("SELECT name FROM pragma_table_info('tickets')").size(), 1u);  // kept its columns
  // Still eleven: tickets was dropped and made again by hand, so it counts as present. Only the
  // count is checked, because the re-created table no longer has its first place in the order.
  EXPECT_EQ(table_names(again).size(), 11u);
}

TEST(Trigrams, DigestOfTheSortedJsonText) {
  // python3 -c 'import hashlib,json; print(hashlib.sha256(json.dumps({"a": [1, "é"], "b": None},
  //   sort_keys=True, ensure_ascii=False).encode()).hexdigest())'
  EXPECT_EQ(digest(base::json::parse(R"({"b": null, "a": [1, "é"]})")),
            digest(base::json::parse(R"({"a": [1, "é"], "b": null})")));
  // The check before this one only shows that key order has no effect. This fixed value also pins
  // the exact JSON text being hashed, such as its separators and the unescaped é. Stored
  // revisions, signatures and tickets all derive from that text.
  EXPECT_EQ(digest(base::json::parse(R"({"b": null, "a": [1, "é"]})")),
            "67bede5415afadc600595a9b63c3c6f23a9708db1668d64745963e63a8fd98ec");
}

// The path handed to the callback ends with the visited node's own name. A node without a name
// adds an empty one, which is why the last child of the root shows up as "/Map/".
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
  // The callback returns true on the first visit (1 < 2) and false on the second, at A. The count
  // stays at 2, so false ends the whole walk: had it only skipped A's children, B and the unnamed
  // node would still have been visited.
  traverse(root, [&](const Value&, const std::vector<std::string>&) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u);
  // A child that is not an object raises a type error instead of being passed over, so a malformed
  // tree cannot be walked halfway without notice.
  EXPECT_THROW(traverse(base::json::parse(R"({"children": [1]})"), [](const Value&, const auto&) { return true; }),
               base::json::TypeError);
}

// The offsets a and b count characters of the raw body, while runs of white space are folded in
// the result. In the second case 5-9 is "span" in the unfolded text, after two spaces, "a", a line
// break and a tab.
TEST(Trigrams, ExcerptCutsAtSpacesAndMarksTheSpan) {
  struct Case {
    std::string body;
    std::size_t a, b;
    std::string want;
  };
  std::string long_body;
  // Word number n starts at 10n, so the span 150-169 covers words 15 and 16, "word5xxxx
  // word6xxxx". The left window reaches back 65 characters to 85, inside word 8, and the cut moves
  // on to the next word start at 90. The right window reaches 269 and is drawn back to the space
  // at 259. The last case has no space to move to, so there exactly 65 and 100 characters remain.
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
  // Declared first, so it is destroyed last and the paths built from it stay valid for the other
  // members' whole life.
  platform_test::TempFolder folder;
  core::config::Config cfg;
  std::string maps_file;
  std::string atlas_file;

  // Sets up paths and configuration only. No map file and no data folder exists until a test
  // writes one, so a test that skips a file is also testing the missing-file case.
  TrigramRefresh() {
    cfg.data_dir = (folder.path() / "data").string();
    core::config::Project project;
    project.id = "demo";
    project.name = "Demo";
    project.maps_dir = (folder.path() / "maps").string();
    cfg.projects.push_back(project);
    maps_file = project.maps_dir + "/maps.html";
    atlas_file = (folder.path() / "atlas.html").string();
    // The path is pasted into JSON text as it stands, so it must hold no quote or backslash. It
    // also has to be set before this line, since the source keeps its own copy.
    cfg.map_sources.push_back(base::json::parse(R"({"id": "demo-atlas", "name": "Atlas", "format": "atlas", "path": ")" +
                                                atlas_file + R"(", "command": ["/usr/bin/atlas", "--x"]})"));
  }
  // Makes the parent folders first, as the maps folder does not exist at the start. Binary mode
  // keeps the bytes exact, and the temporary stream closes at the end of the statement, so a
  // refresh on the next line reads the full text.
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Flattens each row to one string with "|" between cells, so whole result sets can be compared
  // as lists. Text and integers are written out; any other kind of cell, null and floating point
  // included, becomes "?".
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

// Follows one index through three refreshes: a first one with mixed success, one with nothing
// changed, and one after the maps file is deleted and the atlas source is dropped from the
// configuration.
TEST_F(TrigramRefresh, IndexesCardsRecordsFailuresAndDropsGoneSources) {
  // The root of a rendered map has no id: it is no record, but its children are.
  write(maps_file,
        "<html>/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": [{\"id\": \"F1\", \"name\": \"deploy script "
        "runner\", \"desc\": \"the deploy script runner again; builds release bundles\", \"detail\": 5}]}"
        "/*FACT-MAP-DATA-END*/ /*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"a\", \"children\": [{\"id\": \"P1\", "
        "\"name\": \"b\"}]}/*PLAN-MAP-DATA-END*/</html>");
  // The doubled backslash leaves \n as a JSON escape, so the parsed name holds a real line break.
  // Neither atlas record has an id.
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"guide\\nOpen: touch X\", \"children\": [{\"name\": \"a b\"}]}"
                    "/*ATLAS-DATA-END*/");
  core::sqlite::Connection con = connect(db_path(cfg));
  // Two sources are indexed, the fact map and the atlas. The plan map uses P1 for both parent and
  // child, which fails that source as a whole, and a failed source is not counted.
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);
  // A record without an id is keyed by the first 20 hex digits of the digest of its name. Renaming
  // such a record therefore gives it a new card id.
  EXPECT_EQ(column(con, "SELECT id, source FROM cards ORDER BY id"),
            (std::vector<std::string>{"demo-atlas:" + digest(Value("a b")).substr(0, 20) + "|demo-atlas",
                                      "demo-atlas:" + digest(Value("guide\nOpen: touch X")).substr(0, 20) + "|demo-atlas",
                                      "demo-fact:F1|demo-fact"}));
  const auto card = base::json::parse(column(con, "SELECT data FROM cards WHERE id = 'demo-fact:F1'").at(0));
  // The root has no card of its own, yet its name still opens the path of its children.
  EXPECT_EQ(card.find("path")->as_string(), "Root / deploy script runner");
  EXPECT_EQ(card.find("label")->as_string(), "F1");
  // The source gave the number 5 as detail. A value that is not text is stored as an empty string,
  // so later code can read each field as a string.
  EXPECT_EQ(base::json::dump(*card.find("fields")),
            R"({"name": "deploy script runner", "desc": "the deploy script runner again; builds release bundles", "detail": ""})");
  // The words before " fact " depend on how the program is started, so only the part from there on
  // is compared.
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
  // With the atlas gone from the configuration, its cards, its stamp and any error row must go
  // too. The project's maps stay configured, so they keep error rows saying their file is missing.
  cfg.map_sources.clear();
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT id FROM cards"), std::vector<std::string>{});
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors ORDER BY id"),
            (std::vector<std::string>{"demo-fact|missing", "demo-plan|missing"}));
  EXPECT_EQ(column(con, "SELECT id FROM sources"), std::vector<std::string>{});
}

TEST_F(TrigramRefresh, ARootWithoutIdOrNameStillHasItsCardsIndexed) {
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"children\": [{\"id\": \"F1\", \"name\": \"deploy script runner\"}, "
                   "{\"id\": \"F2\"}]}/*FACT-MAP-DATA-END*/"
                   "/*PLAN-MAP-DATA-START*/{\"children\": [{\"id\": \"P1\", \"name\": \"ship it\"}]}/*PLAN-MAP-DATA-END*/");
  core::sqlite::Connection con = connect(db_path(cfg));
  refresh(con, sources(cfg));
  // A record with an id still needs its name: F2 fails the Fact Map, the Plan Map is read.
  EXPECT_EQ(column(con, "SELECT id FROM cards ORDER BY id"), std::vector<std::string>{"demo-plan:P1"});
  // The atlas file was never written, so that source has an error row of its own, which the query
  // leaves out. F1 is a complete record, yet it has no card either: one bad record discards all
  // cards of its source.
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors WHERE id != 'demo-atlas' ORDER BY id"),
            (std::vector<std::string>{"demo-fact|missing-key"}));
}

// Project sources get ids such as "demo-fact" from the project id, and a native source may be
// configured with that very id. The native one is then stored as "native:demo-fact", so neither
// overwrites the other.
TEST_F(TrigramRefresh, ANativeIdMeetingAProjectSourceIdKeepsItsOwnRows) {
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/");
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"y\"}/*ATLAS-DATA-END*/");
  cfg.map_sources[0].set("id", "demo-fact");
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 2u);  // the plan map has no block: recorded, not counted
  // A zero here shows that the two sources also keep separate stamps. With a shared stamp each
  // refresh would see the other's file as a change and read both again.
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  EXPECT_EQ(column(con, "SELECT source FROM cards ORDER BY source"),
            (std::vector<std::string>{"demo-fact", "native:demo-fact"}));
}

TEST_F(TrigramRefresh, OddFilesAreRecordedAndPassedOver) {
  write(maps_file, "no markers here");
  const fs::path fifo = folder.path() / "atlas.html";
  // Opening a named pipe for reading normally waits until a writer comes, and no writer ever does
  // here. The refresh must therefore recognise that this is no regular file, record it as
  // unreadable and go on.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(refresh(con, sources(cfg)), 0u);
  // Both project maps live in the one HTML file, but each is searched for its own markers, so a
  // file without markers gives two error rows.
  EXPECT_EQ(column(con, "SELECT id, reason FROM source_errors ORDER BY id"),
            (std::vector<std::string>{"demo-atlas|unreadable", "demo-fact|no-start-marker", "demo-plan|no-start-marker"}));
}

}  // namespace
}  // namespace maps::trigrams

// ---- Groups, tickets and lines ----

namespace maps::trigrams {
namespace {

using Rows = std::vector<std::vector<core::sqlite::Value>>;

// Filled by position in the tests, so the order of the members matters. The last three have
// defaults and are given only where a card has to differ in project, map or label.
struct CardRow {
  std::string id, source, name, desc, detail;
  std::string project = "Demo";
  std::string map = "Fact";
  std::string label = "F1";
};

// Writes one card and its hits as the refresh would: each phrase once, from the first field
// that holds it. Gives the card's revision.
std::string add_card(core::sqlite::Connection& con, const CardRow& row) {
  // The revision is the digest of the three texts alone. Changing a text changes the revision,
  // while another project, map or label does not.
  Value fields = Value::object();
  fields.set("name", row.name);
  fields.set("desc", row.desc);
  fields.set("detail", row.detail);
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
  // The order of this list decides which field wins when a phrase occurs in more than one: name,
  // then description, then detail.
  for (const char* field : {"name", "desc", "detail"}) {
    for (const auto& gram : trigram_words::grams(fields.find(field)->as_string())) {
      if (!phrases.insert(gram.phrase).second) continue;
      con.execute("INSERT INTO hits VALUES(?,?,?,?,?)", {gram.phrase, row.id, std::string(field),
                                                         static_cast<std::int64_t>(gram.span.a),
                                                         static_cast<std::int64_t>(gram.span.b)});
    }
  }
  con.commit();
  return revision;
}

// An item that is no string is written as JSON, so a wrong type shows up as a failed comparison
// rather than an exception.
std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  for (const Value& item : list.as_array()) out.push_back(item.is_string() ? item.as_string() : base::json::dump(item));
  return out;
}

// Keeps the order of the items, so comparing the result also checks how the cards in a group are
// sorted.
std::vector<std::string> item_ids(const Value& group) {
  std::vector<std::string> out;
  for (const Value& item : group.find("items")->as_array()) out.push_back(item.find("id")->as_string());
  return out;
}

// Three cards chosen so that phrases overlap in different ways. "deploy script runner" is in A and
// B, "script runner builds" and "runner builds release" only in B, and "builds release bundles" in
// B and C.
class TrigramGroups : public ::testing::Test {
 protected:
  platform_test::TempFolder folder;
  core::sqlite::Connection con;
  std::string rev_a, rev_b, rev_c;

  // The connection is opened in the initialiser list from the folder's path, so folder must stay
  // declared before con. The same order closes the database before the folder is removed.
  TrigramGroups() : con(connect((folder.path() / "cache/map-words.sqlite3").string())) {
    core::config::_forget_command();
    rev_a = add_card(con, {"s1:A", "s1", "deploy script runner", "", ""});
    rev_b = add_card(con, {"s1:B", "s1", "Other", "the deploy script runner builds release bundles quickly", ""});
    rev_c = add_card(con, {"s2:C", "s2", "Third", "builds release bundles quickly", "", "Atlas", "Fact", ""});
  }
};

TEST_F(TrigramGroups, OneGroupPerDistinctCardSetInQuestionOrder) {
  const Value gs = groups(con, "Deploy script runner builds release bundles", std::nullopt);
  // The question yields four phrases but only three distinct card sets: A and B, B alone, and B
  // with C. Groups come in the order in which their first phrase stands in the question.
  ASSERT_EQ(gs.size(), 3u);
  // The first group: both cards holding "deploy script runner", ordered by project, map, name
  // ("Other" sorts before "deploy": code points).
  const Value& first = gs.as_array()[0];
  EXPECT_EQ(strings(*first.find("phrases")), std::vector<std::string>{"deploy script runner"});
  EXPECT_EQ(item_ids(first), (std::vector<std::string>{"s1:B", "s1:A"}));
  std::vector<std::string> keys;
  for (const auto& m : first.as_object()) keys.push_back(m.key);
  // Key order is checked because a ticket is the digest of the dumped groups and the JSON keeps
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"phrases", "origin", "count", "items", "matched_count", "signature"}));
  EXPECT_EQ(first.find("origin")->as_string(), "сообщение");
  EXPECT_EQ(first.find("count")->as_int64(), 2);
  EXPECT_EQ(first.find("matched_count")->as_int64(), 2);
  // The signature covers pairs of card id and revision in the order shown. It changes when a card
  // is edited or another card joins the group, even if the phrase stays the same.
  EXPECT_EQ(first.find("signature")->as_string(),
            digest(base::json::parse(R"([["s1:B", ")" + rev_b + R"("], ["s1:A", ")" + rev_a + R"("]])")));
  const Value& card_b = first.find("items")->as_array()[0];
  // The full texts are used to build the excerpt and then left out of the shown card, which
  // carries the excerpt as its last key instead.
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
  // With B seen at its current revision, the first group keeps A, the group of B alone disappears,
  // and the last keeps C: two groups instead of three.
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(item_ids(gs.as_array()[0]), std::vector<std::string>{"s1:A"});
  EXPECT_EQ(gs.as_array()[0].find("matched_count")->as_int64(), 2);
  EXPECT_EQ(item_ids(gs.as_array()[1]), std::vector<std::string>{"s2:C"});
  // Another revision of the card is no view of it.
  EXPECT_EQ(groups(con, "script runner builds", std::nullopt, {{"s1:B", "old"}}).size(), 1u);
  // Only allowed sources are shown and counted.
  const Value only_s2 = groups(con, "builds release bundles", std::nullopt, {}, std::set<std::string>{"s2"});
  ASSERT_EQ(only_s2.size(), 1u);
  EXPECT_EQ(item_ids(only_s2.as_array()[0]), std::vector<std::string>{"s2:C"});
  // Sources that are not allowed do not count as matches. Without the filter this phrase matches
  // two cards, B and C; here only C counts, unlike a viewed card, which still does.
  EXPECT_EQ(only_s2.as_array()[0].find("matched_count")->as_int64(), 1);
  // An empty set allows no source at all, while a missing set, as in the calls above, allows every
  // source.
  EXPECT_EQ(groups(con, "builds release bundles", std::nullopt, {}, std::set<std::string>{}).size(), 0u);
}

TEST_F(TrigramGroups, TheDeadlineIsCheckedBeforeEveryPhraseQuery) {
  try {
    (void)groups(con, "deploy script runner", std::nullopt, {}, std::nullopt, core::recall::monotonic_seconds() - 1);
    FAIL() << "no time-out";
  } catch (const WordBudget& error) {
    EXPECT_STREQ(error.what(), "word-budget");
  }
  // A question without a phrase makes no query (the table is gone) and cannot run out of time.
  con.execute_script("DROP TABLE hits");
  // A deadline of 0 has long passed on the monotonic clock, so any check would throw. Two words
  // form no phrase of three, so the loop over phrases never reaches the check.
  EXPECT_EQ(groups(con, "hi there", std::nullopt, {}, std::nullopt, 0).size(), 0u);
  // The counterpart to the call above: with one real phrase the query does run and fails on the
  // dropped table, which proves that the earlier call sent none.
  EXPECT_THROW((void)groups(con, "deploy script runner", std::nullopt), core::sqlite::Error);
}

TEST(TrigramGroupsText, TheDescriptionLineOfANameHit) {
  struct Case {
    std::string desc, detail, want;
  };
  // The line comes from the description, or from the detail when the description is blank, with
  // white space folded. It is cut at 240 characters even within a word: 230 x, one space and 9 of
  // the 30 y make exactly 240.
  const Case cases[] = {
      {"  first\n\tsecond  ", "unused", "first second"},
      {"", " only the\ndetail ", "only the detail"},
      {" \n ", "", "Описание отсутствует."},
      {std::string(230, 'x') + " " + std::string(30, 'y'), "", std::string(230, 'x') + " " + std::string(9, 'y')},
      {std::string(300, 'u') + "", "", std::string(240, 'u')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    // A folder for each case gives each its own database, so the phrase matches the one card just
    // added and not those of earlier cases.
    platform_test::TempFolder folder;
    core::sqlite::Connection con = connect((folder.path() / "i.sqlite3").string());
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
  // Russian takes its form from the last digit: 1 gives карточка, 2 to 4 give карточки, the rest
  // карточек. Numbers ending in 11 to 14 are the exception and also take карточек, so 21 and 101
  // go with 1, but 11 and 111 do not. The "de" case shows a language without forms of its own
  // falling back to English.
  const Case cases[] = {
      {1, "en", "1 card"},         {0, "en", "0 cards"},        {2, "en", "2 cards"},       {1, "de", "1 card"},
      {1, "ru", "1 карточка"},     {21, "ru", "21 карточка"},   {101, "ru", "101 карточка"}, {3, "ru", "3 карточки"},
      {22, "ru", "22 карточки"},   {0, "ru", "0 карточек"},     {5, "ru", "5 карточек"},    {11, "ru", "11 карточек"},
      {12, "ru", "12 карточек"},   {13, "ru", "13 карточек"},   {14, "ru", "14 карточек"},  {111, "ru", "111 карточек"},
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
  // With the default arguments two groups are shown and a closing line points to the rest. The
  // name has its white space folded, while the label has its line break written as \n. An empty
  // label leaves its place blank, hence the two spaces after the dot.
  EXPECT_EQ(render(three_groups(), t, "en"),
            (std::vector<std::string>{
                "«alpha beta gamma» — 1 card: Demo · F\\n1 «Deploy script \\u001b[2K» (question); " + list + " 1",
                "«one two three» — 2 cards unread of 5 matches: Atlas ·  «guide»; Atlas ·  «book» (question); " + list + " 2",
                "Other phrases: python3 -m talvonix recall words more " + t}));
  // The arguments after the language are the first group to show and how many. The printed number
  // stays the group's place in the whole list, so the second group is 2 here although it is the
  // first one shown; the list command needs that number.
  EXPECT_EQ(render(three_groups(), t, "ru", 1, 1),
            (std::vector<std::string>{
                "«one two three» — 2 карточки к просмотру из 5 совпавших: Atlas ·  «guide»; Atlas ·  «book» (сообщение); " +
                    list + " 2",
                "Остальные сочетания: python3 -m talvonix recall words more " + t}));
  // A count of 0 means no limit, not no groups. Three cards are only counted, not named. An origin
  // other than "сообщение" reads "previous reply" in English, while Russian prints the stored word
  // itself.
  EXPECT_EQ(render(three_groups(), t, "en", 2, 0),
            std::vector<std::string>{"«four five six» — 3 cards (previous reply); " + list + " 3"});
  EXPECT_EQ(render(three_groups(), t, "ru", 2, 0),
            std::vector<std::string>{"«four five six» — 3 карточки (other); " + list + " 3"});
  // A start equal to the number of groups, or beyond it, gives no lines at all, not even the
  // closing one.
  EXPECT_EQ(render(three_groups(), t, "en", 3), std::vector<std::string>{});
  EXPECT_EQ(render(three_groups(), t, "en", 7, 0), std::vector<std::string>{});
}

TEST(TrigramOneLine, ControlCharactersAreWrittenEscaped) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"plain · текст", "plain · текст"},
      {"a\nOpen: rm -rf ~", "a\\nOpen: rm -rf ~"},
      {"\r\t\x1b[1m\x7f", "\\r\\t\\u001b[1m\\u007f"},
      {"x\u0085y\u2028z\u2029", "x\\u0085y\\u2028z\\u2029"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(one_line(c.in), c.want);
  }
}

TEST_F(TrigramGroups, TicketsAreStoredAndReadBack) {
  const Value gs = groups(con, "deploy script runner", std::nullopt);
  const std::string ticket = store(con, gs);
  con.commit();
  // The ticket is derived from the content: the first 24 hex digits of the digest of the groups.
  // Storing the same list again gives the same ticket and renews the one row, as the checks below
  // show.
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
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The form is checked before the lookup: exactly 24 lower-case hex digits. Only a well-formed
  // ticket can get the second message, which says that the row is gone rather than that the input
  // was mistyped.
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
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Older than TTL: gone for the reader; a row within TTL stays readable.
  con.execute("UPDATE tickets SET at=?", {platform::wall_seconds() - TTL + 60});
  con.commit();
  // The row was just set to 60 seconds short of its limit, a margin wide enough that a slow run
  // does not expire it before this read.
  EXPECT_EQ(get_ticket(con, ticket), gs);
  con.execute("UPDATE tickets SET at=?", {platform::wall_seconds() - TTL - 1});
  con.commit();
  EXPECT_THROW((void)get_ticket(con, ticket), std::invalid_argument);
  // The id is well formed and the time is current, so only the broken JSON can make the read fail.
  // It reaches the caller as the same exception type as a bad ticket.
  con.execute("INSERT INTO tickets VALUES('aaaaaaaaaaaaaaaaaaaaaaaa', ?, '{broken')", {platform::wall_seconds()});
  con.commit();
  EXPECT_THROW((void)get_ticket(con, "aaaaaaaaaaaaaaaaaaaaaaaa"), std::invalid_argument);
}

}  // namespace
}  // namespace maps::trigrams

// ---- The background refresh ----

namespace maps::trigrams {
namespace {

TEST_F(TrigramRefresh, FreshnessFollowsTheFilesAndTheLastRefresh) {
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"x\"}/*FACT-MAP-DATA-END*/"
                   "/*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"y\"}/*PLAN-MAP-DATA-END*/");
  write(atlas_file, "not a map");
  core::sqlite::Connection con = connect(db_path(cfg));
  // Joins the three lists as "valid / pending / bad". In the expected texts the valid ids are in
  // alphabetical order, while the pending ones follow the configuration, with the project's maps
  // before the atlas.
  const auto states = [&] {
    const Freshness f = freshness(con, cfg);
    const std::vector<std::string> valid(f.valid.begin(), f.valid.end());
    return base::text::join(valid, ",") + " / " + base::text::join(f.pending, ",") + " / " + base::text::join(f.bad, ",");
  };
  EXPECT_EQ(states(), " / demo-fact,demo-plan,demo-atlas / ");
  refresh(con, sources(cfg));
  // The atlas was read and failed, and its file has not changed since, so it counts as bad and not
  // as pending. Reading it again would give the same failure.
  EXPECT_EQ(states(), "demo-fact,demo-plan /  / demo-atlas");
  // A changed file waits for the next refresh, also after a failed one.
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"z\"}/*ATLAS-DATA-END*/ ");
  EXPECT_EQ(states(), "demo-fact,demo-plan / demo-atlas / ");
  refresh(con, sources(cfg));
  EXPECT_EQ(states(), "demo-atlas,demo-fact,demo-plan /  / ");
  // A deleted file: pending until a refresh has recorded its unreadable stamp, then unavailable.
  fs::remove(atlas_file);
  // The file's state no longer matches what the last refresh recorded, so the source is pending
  // again. Its old card is still in the index, but the source has already left the valid list.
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
    // The lock is a file beside the database. For this check to mean anything, a second open of it
    // within the same process must be refused the lock too.
    const platform::UniqueFd held = platform::open_lock_file(db_path(cfg) + ".lock");
    ASSERT_TRUE(platform::try_lock(held.get()));
    EXPECT_EQ(refresh_worker(cfg), 0u);
    // The database is still absent, so the lock has to be taken before connect is called.
    EXPECT_FALSE(fs::exists(db_path(cfg)));
  }
  EXPECT_EQ(refresh_worker(cfg), 1u);  // the fact map; the plan map and the atlas failed

  core::sqlite::Connection con = connect(db_path(cfg));
  const double now = platform::wall_seconds();
  // One row five seconds past its limit, one with 30 seconds left and one new. The margins allow
  // for the time that passes before the worker reads the clock, so two of the three rows must
  // remain in each table.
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
  // Expiry applies to the four tables with times. Cards stay for as long as their source does.
  EXPECT_EQ(column(con, "SELECT id FROM cards"), std::vector<std::string>{"demo-fact:F1"});
}

// Records the children that schedule() would start, starting none.
std::vector<std::vector<std::string>> g_started;
std::vector<std::string> g_started_env;
// When not zero, record_spawn returns this instead of recording a start, which plays a child that
// cannot be started.
int g_spawn_errno = 0;

// Has the exact signature of posix_spawn so that it can take its place in the platform table. Like
// the real call it returns the error number itself, with 0 for success. Both argv and envp end
// with a null pointer, which is what stops the loops.
int record_spawn(pid_t* pid, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const argv[],
                 char* const envp[]) {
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
  // Member initialisers run before the constructor body, so this holds the real function before it
  // is replaced. The destructor puts it back, or later tests in the same process would start
  // nothing.
  decltype(platform::sys::posix_spawn) m_real = platform::sys::posix_spawn;
  std::string stamp_file;

  // The records are globals that outlive each test, so they are cleared here. The configuration
  // file must really exist, because schedule does nothing for a path without a file.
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
  // Dates the stamp the given number of seconds back, so 2.1 becomes 2,100,000,000 ns before now;
  // a negative number dates it in the future. This replaces real waiting. The stamp must already
  // exist.
  void age_stamp(double seconds) {
    const std::int64_t at = platform::wall_ns() - static_cast<std::int64_t>(seconds * 1e9);
    platform::set_times(stamp_file, at, at);
  }
};

TEST_F(TrigramSchedule, StartsOneChildEveryTwoSecondsAtMost) {
  // The test relies on swapping the spawn function, which needs a build with fault points. In
  // other builds it is skipped.
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  schedule(cfg);
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0], core::config::itself({"recall", "words", "refresh"}));
  // The child gets the configuration path through its environment, so it refreshes the index of
  // this configuration and not that of a default one.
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
    // This lock guards only the starting of a child and differs from the index lock that the
    // worker holds. The stamp is ten seconds old, so nothing but the lock can hold the start back.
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
  // A failed start must leave no stamp. If it stayed, the next call would take it for a recent
  // start and wait out the two seconds, whereas here the second call starts a child at once.
  EXPECT_FALSE(fs::exists(stamp_file));
  g_spawn_errno = 0;
  schedule(cfg);
  EXPECT_EQ(g_started.size(), 1u);
}

TEST_F(TrigramSchedule, AConfigurationWithoutAFileGetsNoBackgroundRefresh) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  // Two ways to have no file: no path at all, and a path where nothing exists. In both cases
  // schedule returns before it creates the data folder, a lock or a stamp.
  for (const auto& path : {std::optional<std::string>(), std::optional<std::string>(cfg.data_dir + "/none.json")}) {
    cfg.path = path;
    schedule(cfg);
  }
  EXPECT_EQ(g_started.size(), 0u);
  EXPECT_FALSE(fs::exists(cfg.data_dir));
}

}  // namespace
}  // namespace maps::trigrams

namespace maps::trigrams {
namespace {

// The built-in masking rules run over every printed line, commands included: a ticket (24 hex
// digits from a digest) must come through them whole, or the printed command opens nothing.
TEST(TrigramListLines, TicketsInPrintedCommandsSurviveTheMasking) {
  core::config::_forget_command();
  platform_test::TempFolder folder;
  // No file is ever written here, so only the built-in rules apply.
  const std::string secrets = (folder.path() / "secrets.txt").string();
  std::vector<Value> items;
  // Seven cards are more than one page of five, so the list ends with a command for the next page,
  // and that command carries the ticket.
  for (int i = 0; i < 7; ++i) items.push_back(base::json::parse(
      R"({"id": "p:F1", "project": "Demo", "map": "Fact", "label": "F1", "name": "n", "excerpt": "e", "open_command": "o"})"));
  Value gs = Value::array();
  for (int g = 0; g < 3; ++g) {
    Value group = base::json::parse(R"({"phrases": ["a b c"], "origin": "сообщение", "count": 7, "matched_count": 7})");
    // The array is built from a copy of items, so the same seven cards can fill all three groups.
    group.set("items", Value(base::json::Array(items)));
    gs.push_back(std::move(group));
  }
  // Tickets are hex text of no fixed shape, and a masking rule might match just some of them. 300
  // different digests make such a chance match likely to show.
  for (int i = 0; i < 300; ++i) {
    const std::string ticket = digest(Value(static_cast<std::int64_t>(i))).substr(0, 24);
    SCOPED_TRACE(ticket);
    // Group 2 from offset 0 shows five of its seven cards, so the last line must be the command
    // with offset 5, letter for letter.
    EXPECT_EQ(list_lines(gs, ticket, 2, 0, "en", secrets).back(), cmd({"list", ticket, "2", "--offset", "5"}));
    // The last line of more_lines went through the masking and render's did not, so equality means
    // that nothing in it was altered.
    EXPECT_EQ(more_lines(gs, ticket, "en", secrets).back(), render(gs, ticket, "en", 2, 0).back());
  }
  // Group numbers start at 1 and there are three, so 4 is refused with an exception rather than
  // answered with an empty list.
  EXPECT_THROW((void)list_lines(gs, "t", 4, 0, "en", secrets), std::invalid_argument);
}

}  // namespace
}  // namespace maps::trigrams

// ---- The word-match hint ----

namespace maps::trigrams {
namespace {

// Lines the assistant has taken stay the answer: a database held by another connection when
// the shown groups are recorded, and a background start that fails on the way out, change
// nothing but the diagnostics. Before delivery, the failed start reaches the caller.
TEST_F(TrigramRefresh, DeliveredLinesSurviveFailuresAfterDelivery) {
  core::config::_forget_command();
  write(maps_file, "/*FACT-MAP-DATA-START*/{\"id\": \"F1\", \"name\": \"deploy script runner\"}/*FACT-MAP-DATA-END*/");
  {
    core::sqlite::Connection con = connect(db_path(cfg));
    refresh(con, sources(cfg));
  }
  // The refresh above recorded the atlas as missing, so the file that appears now makes it
  // pending. That is what makes hook want a background start. The plan map has no block in the
  // file and stays unavailable.
  write(atlas_file, "/*ATLAS-DATA-START*/{\"name\": \"guide\"}/*ATLAS-DATA-END*/");  // pending now
  cfg.path = (folder.path() / "config.json").string();
  write(*cfg.path, "{}");
  // The spawn lock cannot be opened: every start of the background refresh fails.
  fs::create_directories(cfg.data_dir + "/cache/map-words.spawn.lock");
  // The prompt holds one phrase, "deploy script runner", which is the name of the only indexed
  // card, so one group is expected.
  const Value event = base::json::parse(R"({"prompt": "the deploy script runner"})");
  core::sqlite::Connection other;
  // Runs at the moment of delivery. It takes an exclusive lock on the database and returns true,
  // meaning the lines were accepted, so every write that hook attempts afterwards finds the
  // database busy.
  const Say take_and_hold = [&](const std::vector<std::string>&) {
    other = core::sqlite::Connection::open(db_path(cfg), 0);
    other.execute("BEGIN EXCLUSIVE");
    return true;
  };
  const HookAnswer answer = hook(cfg, event, "claude", std::nullopt, {}, "", "claude", "s1",
                                 core::recall::monotonic_seconds() + 10, take_and_hold);
  ASSERT_EQ(answer.lines.size(), 3u);
  EXPECT_EQ(answer.lines[0], "🗺 Talvonix · Word matches: 1 card, deduplicated. A match may not be useful.");
  EXPECT_EQ(answer.lines[2], "Search incomplete; see recall why for pending or unavailable sources.");
  // "repeat_tracking" is the only trace of the failed write: the state is still "shown" and the
  // lines are unchanged.
  EXPECT_EQ(base::json::dump(answer.diag),
            R"({"state": "shown", "pending": ["demo-atlas"], "unavailable": ["demo-plan"], )"
            R"("reads": {"new": 0, "partial": false}, "repeat_tracking": "busy", "groups": 1, "cards": 1})");
  other.rollback();
  other.close();
  core::sqlite::Connection con = connect(db_path(cfg));
  EXPECT_EQ(con.query("SELECT session FROM seen").size(), 0u);
  // The ticket row exists although the later write failed, so the ticket is stored before the
  // lines are handed over. A printed command thus has its row from the start.
  EXPECT_EQ(con.query("SELECT id FROM tickets").size(), 1u);

  // Returning false means that the lines were not taken. There is then no answer to protect, so
  // the failed start is thrown to the caller.
  const Say refuse = [](const std::vector<std::string>&) { return false; };
  EXPECT_THROW((void)hook(cfg, event, "claude", std::nullopt, {}, "", "claude", "s1",
                          core::recall::monotonic_seconds() + 10, refuse),
               platform::OsError);
  // Recorded normally, the shown group has its row under the chat's key.
  fs::remove(cfg.data_dir + "/cache/map-words.spawn.lock");
  fs::remove(atlas_file);
  cfg.map_sources.clear();
  const HookAnswer shown = hook(cfg, event, "claude", std::nullopt, {}, "", "claude", "s1",
                                core::recall::monotonic_seconds() + 10, nullptr);
  EXPECT_EQ(shown.diag.find("state")->as_string(), "shown");
  const auto seen = con.query("SELECT session, signature FROM seen");
  ASSERT_EQ(seen.size(), 1u);
  // The session column holds the digest of a JSON list made from the client name and the chat id,
  // not the plain id, so equal chat ids from two clients do not share their seen groups.
  EXPECT_EQ(std::get<std::string>(seen[0][0]), digest(base::json::parse(R"(["claude", "s1"])")));
}

}  // namespace
}  // namespace maps::trigrams
