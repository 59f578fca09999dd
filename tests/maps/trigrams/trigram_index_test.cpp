// The word-match index file: its place and tables, what making and opening it writes, the
// digest of a value, the walk over a map tree and the excerpt around a matched phrase.
#include "maps/trigrams/trigram_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/faults.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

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
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
  {
    core::store::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con),
              (std::vector<std::string>{"sources", "source_errors", "cards", "hits", "tickets", "seen", "events",
                                        "viewed", "observed_tools", "view_epoch", "view_parser"}));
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

  core::store::sqlite::Connection again = connect(path);
  EXPECT_EQ(again.query("SELECT id FROM cards").size(), 1u);
  EXPECT_EQ(again.query("SELECT name FROM pragma_table_info('tickets')").size(), 1u);  // kept its columns
  EXPECT_EQ(table_names(again).size(), 11u);
}

std::vector<std::string>* g_unlinked = nullptr;
int (*g_real_unlink)(const char*) = nullptr;

int recording_unlink(const char* path) {
  g_unlinked->emplace_back(path);
  return g_real_unlink(path);
}

// How many commits `work` made in a rollback journal: each ends by deleting the journal file,
// which SQLite does through the platform's call table.
std::size_t journal_commits(const std::function<void()>& work) {
  std::vector<std::string> unlinked;
  struct Swap {
    explicit Swap(std::vector<std::string>& into) {
      g_unlinked = &into;
      g_real_unlink = platform::sys::unlink;
      platform::sys::unlink = &recording_unlink;
    }
    ~Swap() { platform::sys::unlink = g_real_unlink; }
  } swap(unlinked);
  work();
  return static_cast<std::size_t>(std::count_if(unlinked.begin(), unlinked.end(), [](const std::string& path) {
    return path.size() > 8 && path.compare(path.size() - 8, 8, "-journal") == 0;
  }));
}

// The first hook of a new home makes the file. Made one table at a time, each table was a
// commit of its own, some fifty syncs in all: on a disk busy with other writes, the hook's
// whole limit before the first card was indexed.
TEST(Trigrams, ANewIndexIsMadeInOneCommitNotOnePerTable) {
  platform_test::TempFolder folder;
  const std::string path = (folder.path() / "cache" / "map-words.sqlite3").string();
  // SQLite's syncs pass the call table only in a build with fault points.
  support::FailingCall<platform::sys::fdatasync> syncs(0, 0);
  const std::size_t commits = journal_commits([&] {
    core::store::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con).size(), 11u);
  });
  // The tables, and the switch to the write-ahead log.
  EXPECT_LE(commits, 2u);
  // Three syncs a commit in the rollback journal: the journal twice, the file once.
  if (platform::faults::IS_BUILT_IN) EXPECT_LE(syncs.calls(), 2 * 3);
}

// A hook opens the index while a refresh may be writing it: a file that has its tables is
// opened without a write transaction, so the refresh's write lock does not make it wait past
// its busy time-out and fail.
TEST(Trigrams, AnIndexThatHasItsTablesOpensWhileARefreshHoldsTheWriteLock) {
  platform_test::TempFolder folder;
  const std::string path = (folder.path() / "cache" / "map-words.sqlite3").string();
  core::store::sqlite::Connection refresh = connect(path);
  refresh.execute("BEGIN IMMEDIATE");
  const std::size_t commits = journal_commits([&] {
    core::store::sqlite::Connection con = connect(path);
    EXPECT_EQ(table_names(con).size(), 11u);
  });
  EXPECT_EQ(commits, 0u);
  refresh.rollback();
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
