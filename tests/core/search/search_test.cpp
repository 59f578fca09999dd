// The search over the chat index (the statement's conditions, seen through what it finds),
// the direct scan of the journals, and the last compaction of a chat.
#include "core/search/search.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "core/search/index.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::search::search;
using core::search::search_cached;
using core::search::SearchOptions;
using core::talks::Record;
using platform_test::TempFolder;
using platform_test::write_text;

// Dates below are read at UTC+3 (POSIX TZ "MSK-3": no tables needed, no clock changes).
class ZoneGuard {
 public:
  explicit ZoneGuard(const std::string& zone) : m_saved(platform::get_env("TZ")) { platform::set_env("TZ", zone); }
  ~ZoneGuard() {
    if (m_saved) {
      platform::set_env("TZ", *m_saved);
    } else {
      platform::unset_env("TZ");
    }
  }

 private:
  std::optional<std::string> m_saved;
};

struct Row {
  std::string ts, kind, text, session = "s1", source = "claude";
  std::int64_t idx = 0;
};

// An index at `path` holding `rows` (path "j.jsonl", `low` the lower-cased text).
void fill(const std::string& path, const std::vector<Row>& rows) {
  auto conn = core::search::open_cache(path);
  for (const auto& r : rows) {
    conn.execute("INSERT INTO records VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                 {std::string("j.jsonl"), r.idx, r.ts, r.source, r.kind, std::string("user"), r.text,
                  base::text::lower(r.text), r.session, std::string(), nullptr, std::int64_t{0}});
  }
  conn.commit();
}

// The findings of `query` in `read` as find takes them: without their texts and the columns
// after them, each one's row in `rows`.
std::vector<Record> heads_by_rows(std::string_view query, core::search::IndexRead& read,
                                  std::vector<std::int64_t>& rows) {
  SearchOptions heads;
  heads.with_texts = false;
  heads.rows = &rows;
  return search_cached(query, read, heads);
}

std::vector<std::string> texts(const std::vector<Record>& found) {
  std::vector<std::string> out;
  for (const auto& r : found) out.push_back(r.text);
  return out;
}

TEST(Like, EscapesTheThreeSpecialCharacters) {
  EXPECT_EQ(core::search::_like("ab"), "%ab%");
  EXPECT_EQ(core::search::_like("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
  EXPECT_EQ(core::search::_like(""), "%%");
}

TEST(SearchCached, AppliesEveryFilterAsTheDirectScanDoes) {
  ZoneGuard zone("MSK-3");
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  fill(db, {
               {"2025-03-09T20:59:59Z", "speech", "deploy early"},        // local 03-09 23:59
               {"2025-03-09T21:00:00Z", "speech", "deploy at midnight"},  // local 03-10 00:00
               {"2025-03-10T20:59:59Z", "command", "deploy staging"},     // local 03-10 23:59
               {"2025-03-10T21:00:00Z", "result", "deploy output"},       // local 03-11
               {"2025-03-10T22:00:00Z", "speech", "deploy codex", "s2", "codex"},
               {"2025-03-10T23:00:00Z", "speech", "literal ab_c and 50% and a\\b"},
               {"2025-03-10T23:30:00Z", "speech", "literal abxc and 50x"},
           });
  struct Case {
    std::string name, query;
    SearchOptions options;
    std::vector<std::string> want;
  };
  SearchOptions day;
  day.since = "2025-03-10";
  day.until = "2025-03-10";
  SearchOptions commands;
  commands.kind = "command";
  SearchOptions no_results;
  no_results.with_results = false;
  SearchOptions results_only_without_results;
  results_only_without_results.kind = "result";
  results_only_without_results.with_results = false;
  SearchOptions codex;
  codex.source = "codex";
  SearchOptions limited;
  limited.limit = 2;
  SearchOptions reversed;
  reversed.since = "2025-03-11";
  reversed.until = "2025-03-10";
  const Case cases[] = {
      {"newest first",
       "deploy",
       {},
       {"deploy codex", "deploy output", "deploy staging", "deploy at midnight", "deploy early"}},
      {"every word, none of the minus words",
       "DEPLOY -staging -codex",
       {},
       {"deploy output", "deploy at midnight", "deploy early"}},
      {"one local day", "deploy", day, {"deploy staging", "deploy at midnight"}},
      {"until before since", "deploy", reversed, {}},
      {"kind", "deploy", commands, {"deploy staging"}},
      {"without results",
       "deploy",
       no_results,
       {"deploy codex", "deploy staging", "deploy at midnight", "deploy early"}},
      {"both conditions hold", "deploy", results_only_without_results, {}},
      {"source", "deploy", codex, {"deploy codex"}},
      {"limit", "deploy", limited, {"deploy codex", "deploy output"}},
      {"underscore is literal", "ab_c", {}, {"literal ab_c and 50% and a\\b"}},
      {"percent is literal", "50%", {}, {"literal ab_c and 50% and a\\b"}},
      {"backslash is literal", "a\\b", {}, {"literal ab_c and 50% and a\\b"}},
      {"a phrase", "'ab_c and'", {}, {"literal ab_c and 50% and a\\b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(search_cached(c.query, db, c.options)), c.want);
  }
}

TEST(SearchCached, HidesTheCurrentChatUpToItsLastCompaction) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  fill(db, {
               {"2025-01-01T10:00:00Z", "speech", "tiles old", "me"},
               {"2025-01-02T10:00:00Z", "speech", "tiles new", "me"},
               {"2025-01-03T10:00:00Z", "speech", "tiles other", "them"},
               {"2025-01-04T10:00:00Z", "speech", "tiles nobody", ""},
           });
  SearchOptions hidden;
  hidden.exclude_session = "me";
  EXPECT_EQ(texts(search_cached("tiles", db, hidden)), (std::vector<std::string>{"tiles nobody", "tiles other"}));
  hidden.keep_before = "2025-01-02T10:00:00Z";
  EXPECT_EQ(texts(search_cached("tiles", db, hidden)),
            (std::vector<std::string>{"tiles nobody", "tiles other", "tiles old"}));
}

TEST(SearchCached, MinusWordsAloneNeverOpenTheIndex) {
  TempFolder dir;
  const std::string db = (dir / "sub" / "talks.db").string();
  EXPECT_TRUE(search_cached("-x", db).empty());
  EXPECT_TRUE(search_cached("''", db).empty());
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST(SearchCached, AnIndexWithoutSubGivesSubZero) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  {
    auto conn = core::store::sqlite::Connection::open(db);
    conn.execute_script(
        "CREATE TABLE records (path TEXT, idx INTEGER, ts TEXT, source TEXT, kind TEXT, role TEXT,"
        " text TEXT, low TEXT, session TEXT, call_id TEXT, exit_code INTEGER);"
        "CREATE TABLE files (path TEXT PRIMARY KEY, mtime REAL, size INTEGER, records INTEGER);"
        "INSERT INTO records VALUES ('j', 3, 't', 'codex', 'command', '', 'Tiles', 'tiles', 's', 'c', 7);");
  }
  const auto found = search_cached("tiles", db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].sub, 0);
  EXPECT_EQ(found[0].idx, 3);
  EXPECT_EQ(found[0].exit_code, 7);
  EXPECT_EQ(found[0].call_id, "c");
  // The same old index has no `fmt` in `files`: its coverage cannot be told.
  EXPECT_EQ(core::search::coverage(db), core::search::Coverage{});
}

// Texts the index holds with lone surrogates (WTF-8) come out whole, each surrogate a U+FFFD,
// in every column, whether the rows are read by one statement or in pieces on several threads.
TEST(SearchCached, GivesTheTextsOfEveryRowWhole) {
  const std::string lone = "\xED\xA0\x80";
  const std::string mended = "\xEF\xBF\xBD";
  for (const int count : {3, 2000}) {
    SCOPED_TRACE(count);
    TempFolder dir;
    const std::string db = (dir / "talks.db").string();
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
      rows.push_back({"2025-01-01T10:00:00" + lone, "speech" + lone, "tiles " + lone + std::to_string(i), "s" + lone,
                      "claude" + lone, i});
    }
    fill(db, rows);
    const auto found = search_cached("tiles", db);
    ASSERT_EQ(found.size(), rows.size());
    for (const Record& r : found) {
      for (const std::string* text : {&r.ts, &r.kind, &r.text, &r.session, &r.source}) {
        ASSERT_EQ(text->find(lone), std::string::npos) << *text;
        ASSERT_NE(text->find(mended), std::string::npos) << *text;
      }
    }
  }
}

TEST(FillTexts, FetchesTheTextsOfRowsFoundWithoutThem) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  fill(db, {{"2025-01-01T10:00:00Z", "speech", "tiles one", "s", "claude", 1},
            {"2025-01-02T10:00:00Z", "speech", "tiles two", "s", "claude", 2}});
  SearchOptions heads;
  heads.with_texts = false;
  core::search::IndexRead read(db);
  auto found = search_cached("tiles", read, heads);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"", ""}));
  core::search::fill_texts(found, read);
  EXPECT_EQ(found, search_cached("tiles", db));
}

// Found with their rows, the findings carry only the columns before the text; the rows then
// give each shown one all the rest, also where several records share a journal line and only
// their sub, call id and exit code tell them apart.
TEST(FillTexts, FetchesTheRestOfRowsFoundByTheirRows) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  {
    auto conn = core::search::open_cache(db);
    const std::vector<core::store::sqlite::Value> subs[] = {
        {std::string("tiles zero"), std::string("s0"), std::string("c0"), std::int64_t{0}, std::int64_t{0}},
        {std::string("tiles one"), std::string("s1"), std::string("c1"), nullptr, std::int64_t{1}},
        {std::string("tiles two"), std::string("s2"), std::string(), std::int64_t{-3}, std::int64_t{2}},
    };
    for (const auto& sub : subs) {
      conn.execute(
          "INSERT INTO records VALUES ('j.jsonl', 4, '2025-01-01T10:00:00Z', 'codex', 'command', 'user', ?1, "
          "lower(?1), ?2, ?3, ?4, ?5)",
          sub);
    }
    conn.commit();
  }
  std::vector<std::int64_t> rows;
  core::search::IndexRead read(db);
  auto found = heads_by_rows("tiles", read, rows);
  ASSERT_EQ(found.size(), 3u);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : found) {
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.sub, 0);
  }
  // Shown out of order and in part, as a balanced choice may show them.
  std::vector<Record> shown = {found[2], found[0]};
  core::search::fill_texts(shown, {rows[2], rows[0]}, read);
  const auto whole = search_cached("tiles", db);
  EXPECT_EQ(shown, (std::vector<Record>{whole[2], whole[0]}));
}

// Each record is told filled once all of it is in place, in their order, so that a caller may
// begin on it while the later ones are still fetched.
TEST(FillTexts, TellsEachRecordFilledInOrder) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  fill(db, {{"2025-01-01T10:00:00Z", "speech", "tiles one", "s1", "claude", 1},
            {"2025-01-02T10:00:00Z", "speech", "tiles two", "s2", "claude", 2},
            {"2025-01-03T10:00:00Z", "speech", "tiles three", "s3", "claude", 3}});
  std::vector<std::int64_t> rows;
  core::search::IndexRead read(db);
  auto found = heads_by_rows("tiles", read, rows);
  ASSERT_EQ(found.size(), 3u);
  const auto whole = search_cached("tiles", db);
  std::vector<std::size_t> told;
  core::search::fill_texts(found, rows, read, [&](std::size_t count) {
    told.push_back(count);
    // The record told is whole already, the next one not yet.
    EXPECT_EQ(found[count - 1], whole[count - 1]);
    if (count < found.size()) EXPECT_EQ(found[count].text, "");
  });
  EXPECT_EQ(told, (std::vector<std::size_t>{1, 2, 3}));
}

// A refresh that commits between the search and the fetch of its texts would print texts of
// another state (an empty one for a record it removed): both happen in one read.
TEST(FillTexts, TextsComeFromTheStateTheFindingsCameFrom) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  fill(db, {{"2025-01-01T10:00:00Z", "speech", "tiles one", "s", "claude", 1}});
  SearchOptions heads;
  heads.with_texts = false;
  core::search::IndexRead read(db);
  auto found = search_cached("tiles", read, heads);
  ASSERT_EQ(found.size(), 1u);
  {
    auto writer = core::store::sqlite::Connection::open(db, 0.0);
    bool is_committed = true;
    try {
      writer.execute("UPDATE records SET text = 'tiles changed'");
      writer.commit();
    } catch (const core::store::sqlite::Error& e) {
      EXPECT_EQ(e.code(), SQLITE_BUSY);
      is_committed = false;
    }
    EXPECT_FALSE(is_committed);
  }
  core::search::fill_texts(found, read);
  EXPECT_EQ(texts(found), std::vector<std::string>{"tiles one"});
}

TEST(Coverage, CountsJournalsOfUnknownFormat) {
  TempFolder dir;
  const std::string db = (dir / "talks.db").string();
  EXPECT_EQ(core::search::coverage(db), (core::search::Coverage{0, 0}));
  {
    auto conn = core::search::open_cache(db);
    conn.execute("INSERT INTO files VALUES ('a', 1.0, 10, 'unknown', 0, 4)");
    conn.execute("INSERT INTO files VALUES ('b', 1.0, 10, 'unknown', 0, 3)");
    conn.execute("INSERT INTO files VALUES ('c', 1.0, 10, 'claude', 2, NULL)");
    conn.commit();
  }
  EXPECT_EQ(core::search::coverage(db), (core::search::Coverage{2, 7}));
}

// ---- The direct scan ----

std::string claude_line(const std::string& ts, const std::string& session, const std::string& text,
                        const std::string& extra = "") {
  return R"({"type":"user","timestamp":")" + ts + R"(","sessionId":")" + session + "\"" + extra +
         R"(,"message":{"role":"user","content":")" + text + "\"}}\n";
}

TEST(DirectScan, KeepsListingOrderForEqualStampsAndHidesTheCurrentChat) {
  TempFolder dir;
  write_text(dir / "a.jsonl", claude_line("2025-01-01T00:00:00Z", "me", "tiles one") +
                                  claude_line("2025-01-02T00:00:00Z", "me", "tiles two"));
  write_text(dir / "b.jsonl", claude_line("2025-01-01T00:00:00Z", "them", "tiles three"));
  SearchOptions options;
  options.roots = std::vector<std::string>{dir.path().string()};
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles two", "tiles one", "tiles three"}));
  options.exclude_session = "me";
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles three"}));
  options.keep_before = "2025-01-02T00:00:00Z";
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles one", "tiles three"}));
  options.limit = 1;
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles one"}));
  EXPECT_TRUE(search("-tiles", options).empty());
}

TEST(DirectScan, AJournalThatCannotBeReadIsLeftOutAndTheScanGoesOn) {
  TempFolder dir;
  write_text(dir / "a.jsonl", claude_line("2025-01-01T00:00:00Z", "s", "tiles kept"));
  // Its format is told from nothing (the read fails, which counts as Claude Code), then the
  // reader's own read fails: /proc/self/mem gives EIO at offset 0, for root too.
  fs::create_symlink("/proc/self/mem", dir / "0-broken.jsonl");
  SearchOptions options;
  options.roots = std::vector<std::string>{dir.path().string()};
  testing::internal::CaptureStderr();
  const auto found = search("tiles", options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts(found), (std::vector<std::string>{"tiles kept"}));
  EXPECT_NE(err.find("talvonix: a journal could not be read (OSError: "), std::string::npos) << err;
  // Once per process: the diagnosis scans the same archive again without a second notice.
  testing::internal::CaptureStderr();
  (void)search("kept", options);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The searches of one answer refresh the index once: a later one reads the index as the first
// left it (a journal written since is not in it yet), and a failed refresh is told by each.
TEST(SearchRefreshed, OneRefreshServesTheSearchesThatShareIt) {
  TempFolder dir;
  const fs::path archive = dir / "archive";
  fs::create_directories(archive);
  write_text(archive / "a.jsonl", claude_line("2025-01-01T00:00:00Z", "s", "tiles first"));
  SearchOptions options;
  options.roots = std::vector<std::string>{archive.string()};
  options.cache = (dir / "talks.db").string();
  core::search::Refreshed refreshed;
  options.refreshed = &refreshed;
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles first"}));
  EXPECT_TRUE(refreshed.is_done);
  EXPECT_TRUE(refreshed.is_current);
  write_text(archive / "b.jsonl", claude_line("2025-01-02T00:00:00Z", "s", "tiles second"));
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles first"}));
  core::search::Refreshed anew;
  options.refreshed = &anew;
  EXPECT_EQ(texts(search("tiles", options)), (std::vector<std::string>{"tiles second", "tiles first"}));

  // A refresh that fails (its lock file cannot be opened) is told again by each search.
  write_text(archive / "c.jsonl", claude_line("2025-01-03T00:00:00Z", "s", "tiles third"));
  fs::remove(dir / "talks.db.lock");
  fs::create_directories(dir / "talks.db.lock");
  core::search::Refreshed failed;
  options.refreshed = &failed;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testing::internal::CaptureStderr();
    EXPECT_EQ(search("tiles", options).size(), 2u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the index was not updated ("), std::string::npos) << err;
  }
  EXPECT_FALSE(failed.is_current);
}

TEST(LastCompaction, TakesTheGreatestStampOfATrueSummary) {
  TempFolder dir;
  const auto path = (dir / "s.jsonl").string();
  struct Case {
    std::string name, journal;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"greatest, not last",
       R"({"isCompactSummary": true, "timestamp": "T2"})"
       "\n"
       R"({"isCompactSummary": 1, "timestamp": "T1"})"
       "\n",
       "T2"},
      {"false, empty or non-text ignored",
       R"({"isCompactSummary": false, "timestamp": "T9"})"
       "\n"
       R"({"isCompactSummary": true, "timestamp": ""})"
       "\n"
       R"({"isCompactSummary": true, "timestamp": 5})"
       "\n"
       R"({"isCompactSummary": [], "timestamp": "T8"})"
       "\n",
       std::nullopt},
      {"broken lines skipped",
       "isCompactSummary {\n"
       R"({"isCompactSummary": "yes", "timestamp": "T3"})"
       "\r",
       "T3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.journal);
    EXPECT_EQ(core::search::last_compaction_ts(path), c.want);
  }
  EXPECT_EQ(core::search::last_compaction_ts((dir / "missing.jsonl").string()), std::nullopt);
}

TEST(CompactionOf, TheFirstJournalNamedAfterTheChatDecides) {
  TempFolder dir;
  fs::create_directories(dir / "r1");
  fs::create_directories(dir / "r2");
  write_text(dir / "r1" / "abc.jsonl", R"({"isCompactSummary": true, "timestamp": "A"})"
                                       "\n");
  write_text(dir / "r2" / "abc.jsonl", R"({"isCompactSummary": true, "timestamp": "B"})"
                                       "\n");
  const std::vector<std::string> roots{(dir / "r1").string(), (dir / "r2").string()};
  EXPECT_EQ(core::search::compaction_of("abc", roots), "A");
  EXPECT_EQ(core::search::compaction_of("ab", roots), std::nullopt);
}

}  // namespace
