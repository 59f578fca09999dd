/*
 * Checks the read-only index reader against real SQLite files made in a temporary folder. A test
 * fills or damages the file through a connection of its own, then opens an Index on it with a
 * clock moved by hand and a fixed deadline. Most then ask for the state, which is where a bad or
 * locked file shows itself, and go on to look up rows, texts, history or clashing ids. Failures
 * arrive as exceptions of a few kinds, which the helpers turn into short names so that tables of
 * cases can compare them as strings.
 */
#include "core/index/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/search/index.hpp"
#include "core/search/journal_ids.hpp"
#include "core/search/words_writer.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::index::Index;
using core::index::Origin;
using core::index::Row;
using core::store::sqlite::Value;

// A clock the test moves by hand.
struct FakeClock {
  double now = 0.0;
  core::hook::Clock clock() {
    // Reads `now` at the time of each call, so moving it also affects an Index that is already
    // open. The lambda holds a pointer to this object, which must outlive that Index.
    return [this] { return now; };
  }
};

// Measured on the hand-moved clock, which starts at 0, so a test reaches the deadline without real
// time passing.
constexpr double DEADLINE = 10.0;

// One row of `records`; a null Value stands for NULL.
struct Stored {
  std::string path;
  std::int64_t idx;
  Value sub;
  Value ts;
  Value session;
  std::string kind;
  // The lower-cased form, which is what lookups search and what a Row carries. `text` keeps the
  // words as written and is read separately, so many rows below can have just "x" there.
  Value low;
  std::string text;
};

class IndexReader : public ::testing::Test {
 protected:
  // A folder name that only a correctly encoded URI opens.
  IndexReader() : m_folder(m_temp / "chat index ?#%"), m_cache((m_folder / "talks.db").string()) {
    // Only the folder is made. The database file stays absent until a test creates it, which the
    // test of a missing file depends on.
    fs::create_directories(m_folder);
  }

  // The real schema, with `records` filled directly.
  void make_index(const std::vector<Stored>& records) {
    core::store::sqlite::Connection conn = core::search::open_cache(m_cache);
    for (const auto& r : records) {
      conn.execute(
          "INSERT INTO records (path, idx, sub, ts, session, kind, low, text, source, role) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'claude', 'user')",
          {r.path, r.idx, r.sub, r.ts, r.session, r.kind, r.low, r.text});
    }
    // The reader uses another connection, which sees only committed rows.
    conn.commit();
  }

  void run_sql(const std::string& sql) {
    // A plain open adds no schema. On a missing file it starts an empty database, so a test can
    // build tables of its own.
    core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(m_cache);
    conn.execute_script(sql);
  }

  Index open() { return Index(m_cache, m_clock.clock(), DEADLINE); }

  // Declared before the folder and the cache path, since each of these is built from the one above
  // it.
  platform_test::TempFolder m_temp;
  fs::path m_folder;
  std::string m_cache;
  FakeClock m_clock;
};

// What an exception pointer holds, by name; "same" for a database error passed on unchanged.
std::string kind_of(const std::exception_ptr& error) {
  // Rethrowing is the way to learn the type behind an exception pointer. A type not listed here
  // leaves the function, so the test fails instead of giving it a wrong name.
  try {
    std::rethrow_exception(error);
  } catch (const core::hook::OutOfTime&) {
    return "OutOfTime";
  } catch (const core::hook::Missing&) {
    return "Missing";
  } catch (const core::hook::Broken&) {
    return "Broken";
  } catch (const core::hook::Busy&) {
    return "Busy";
  } catch (const core::store::sqlite::Error& e) {
    return std::string("same: ") + e.what();
  }
}

// The kind of what `call` throws, "" when it throws nothing.
template <typename Call>
std::string thrown_by(Call call) {
  try {
    call();
  } catch (...) {
    return kind_of(std::current_exception());
  }
  return "";
}

TEST(Told, MapsDatabaseMessagesToTheFourFailures) {
  struct Case {
    std::string message, want;
  };
  // The error code is the same in all cases, so the message alone decides. Letter case does not
  // matter, as "Database Busy" shows, and text after the known words is allowed.
  const Case cases[] = {
      {"interrupted", "OutOfTime"},
      {"database is locked", "Busy"},
      {"database table is locked: records", "Busy"},
      {"Database Busy", "Busy"},
      {"file is not a database", "Broken"},
      {"database disk image is malformed", "Broken"},
      {"no such table: meta", "Missing"},
      {"unable to open database file", "Missing"},
      {"near \"x\": syntax error", "same: near \"x\": syntax error"},
      // The first rule that holds decides.
      {"interrupted while locked", "OutOfTime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(kind_of(core::index::_told(core::store::sqlite::Error(1, c.message))), c.want);
  }
}

TEST(FileUri, EncodesEveryByteButTheSafeOnes) {
  struct Case {
    std::string path, want;
  };
  // Letters, digits, "/" and "_.-~" stay as they are, and other bytes become % and two hex digits.
  // A bare "?" would begin the query part of the URI and "#" its fragment, cutting the path short.
  // Letters outside ASCII are encoded byte by byte, so D0 A7 becomes %D0%A7.
  const Case cases[] = {
      {"/home/a/talks.db", "file:///home/a/talks.db"},
      {"/a/Chat index/t?#%:.db", "file:///a/Chat%20index/t%3F%23%25%3A.db"},
      {"/\xD0\xA7\xD0\xB0\xD1\x82\xD1\x8B", "file:///%D0%A7%D0%B0%D1%82%D1%8B"},
      {"/keep_.-~/x", "file:///keep_.-~/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(core::index::_file_uri(c.path), c.want);
  }
}

TEST_F(IndexReader, NoFileOrAFolderIsMissing) {
  // The constructor itself throws; no statement has to run for a missing file to be noticed.
  EXPECT_EQ(thrown_by([&] { open(); }), "Missing");
  EXPECT_EQ(thrown_by([&] { Index(m_folder.string(), m_clock.clock(), DEADLINE); }), "Missing");
  EXPECT_FALSE(fs::exists(m_cache));  // read-only: nothing created
}

TEST_F(IndexReader, PastTheDeadlineNothingIsOpened) {
  make_index({});
  // The file exists and is sound, so 10.001 against a deadline of 10 is the only reason for the
  // failure.
  m_clock.now = DEADLINE + 0.001;
  EXPECT_EQ(thrown_by([&] { open(); }), "OutOfTime");
  m_clock.now = DEADLINE;  // exactly at the deadline is still in time
  EXPECT_EQ(open().state(), "ok");
}

TEST_F(IndexReader, WhatIsNoDatabaseIsBrokenAndAnEmptyFileMissing) {
  struct Case {
    std::string contents, want;
  };
  // Neither the text nor the zero bytes begin with the header of an SQLite file. A file of no
  // length does count as a database to SQLite, only one without tables.
  const Case cases[] = {
      {"this is some text and certainly no database at all, long enough for a header......", "Broken"},
      {std::string(4096, '\0'), "Broken"},
      {"", "Missing"},  // an empty database: no meta table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    platform_test::write_text(m_cache, c.contents);
    // Opened outside the check on purpose: this step must succeed even for a damaged file, since
    // SQLite first reads the contents when a statement needs them.
    Index index = open();
    EXPECT_EQ(thrown_by([&] { index.state(); }), c.want);
    EXPECT_EQ(platform_test::read_text(m_cache), c.contents);  // never written
  }
}

TEST_F(IndexReader, NoMetaTableIsMissing) {
  // Having `records` is not enough; without `meta` there is no version to compare.
  run_sql("CREATE TABLE records (path TEXT, idx INTEGER);");
  Index index = open();
  EXPECT_EQ(thrown_by([&] { index.state(); }), "Missing");
}

TEST_F(IndexReader, StateComparesTheReaderVersion) {
  struct Case {
    std::string sql, want;
  };
  // A version row that is missing, differs or was set from a number gives "stale" and not an
  // exception. The empty script leaves the file as the real schema made it, which is "ok".
  const Case cases[] = {
      {"DELETE FROM meta;", "stale"},
      {"UPDATE meta SET value = 'older' WHERE key = 'reader_version';", "stale"},
      {"UPDATE meta SET value = 1 WHERE key = 'reader_version';", "stale"},
      {"", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Starts each case from a new file, so one case's change to `meta` does not reach the next.
    fs::remove(m_cache);
    make_index({});
    run_sql(c.sql);
    EXPECT_EQ(open().state(), c.want);
  }
}

TEST_F(IndexReader, ALockHeldTooLongIsBusy) {
  make_index({});
  core::store::sqlite::Connection writer = core::store::sqlite::Connection::open(m_cache);
  // Keeps other connections from reading until the rollback below.
  writer.execute("BEGIN EXCLUSIVE");
  m_clock.now = DEADLINE - 0.01;  // the shortest wait
  // Opening works in spite of the lock; the first read is what runs into it.
  Index index = open();
  EXPECT_EQ(thrown_by([&] { index.state(); }), "Busy");
  writer.rollback();
}

class Candidates : public IndexReader {
 protected:
  Candidates() {
    // With % and _ taken as LIKE wildcards, "50%_off" would also match "50xoff" and "50 off", so
    // these two rows reveal a term that is not matched literally. The session "me" plays the
    // current chat, with one record on each side of the compaction time used below. The "widget"
    // command is there to be left out, and "/j/b" has NULL in `sub`, `ts` and `session`.
    make_index({
        {"/j/a", 1, Value(std::int64_t{2}), Value("2026-01-05T00:00:00Z"), Value("other"), "speech",
         Value("we ship 50%_off today"), "We ship 50%_off today"},
        {"/j/a", 2, Value(std::int64_t{0}), Value("2026-01-05T00:00:00Z"), Value("other"), "speech", Value("50xoff"),
         "50xoff"},
        {"/j/a", 3, Value(), Value("2026-01-05T00:00:00Z"), Value("other"), "speech", Value("50 off"), "50 off"},
        {"/j/b", 1, Value(), Value(), Value(), "speech", Value("a back\\slash here"), "A back\\slash here"},
        {"/j/me", 1, Value(), Value("2026-01-01T00:00:00Z"), Value("me"), "speech", Value("widget early"), "x"},
        {"/j/me", 2, Value(), Value("2026-03-01T00:00:00Z"), Value("me"), "speech", Value("widget late"), "x"},
        {"/j/a", 4, Value(), Value("2026-01-05T00:00:00Z"), Value("other"), "command", Value("widget run"), "x"},
        {"/j/a", 5, Value(), Value("2026-01-05T00:00:00Z"), Value("other"), "edit", Value("widget edit"), "x"},
    });
  }
};

// (path, idx) of each row, sorted: the query sets no order.
std::vector<std::pair<std::string, std::int64_t>> places(const std::vector<Row>& rows) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& row : rows) out.emplace_back(row.path, row.idx);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Candidates, FetchMatchesTermsLiterallyOutsideTheCurrentChat) {
  using Places = std::vector<std::pair<std::string, std::int64_t>>;
  struct Case {
    std::vector<std::string> terms;
    std::string compact;
    Places want;
  };
  // With no compaction time both rows of "me" are left out, and so is the command, which leaves
  // only the edit. With 2026-02-01 the own row of 2026-01-01 is older and comes back, while that
  // of 2026-03-01 stays out. A row needs to hold just one of the terms: "widget" and "50%_off"
  // together give rows 5 and 1. An empty list of terms finds nothing, not everything.
  const Case cases[] = {
      {{"50%_off"}, "", {{"/j/a", 1}}},
      {{"BACK\\SLASH"}, "", {{"/j/b", 1}}},
      {{"widget"}, "", {{"/j/a", 5}}},
      {{"widget"}, "2026-02-01T00:00:00Z", {{"/j/a", 5}, {"/j/me", 1}}},
      {{"widget", "50%_off"}, "", {{"/j/a", 1}, {"/j/a", 5}}},
      {{"nowhere"}, "", {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.terms) + " " + c.compact);
    Index index = open();
    ASSERT_EQ(index.state(), "ok");
    EXPECT_EQ(places(index.fetch(c.terms, "me", c.compact)), c.want);
  }
}

TEST_F(Candidates, FetchGivesDefaultsForNullColumns) {
  Index index = open();
  // NULL in `sub` reads as 0, and in `ts` and `session` as "". The last field is the lower-cased
  // text, hence the small "a".
  EXPECT_EQ(index.fetch({"back"}, "me"), (std::vector<Row>{{"/j/b", 1, 0, "", "", "a back\\slash here"}}));
  EXPECT_EQ(index.fetch({"ship"}, "me"),
            (std::vector<Row>{{"/j/a", 1, 2, "2026-01-05T00:00:00Z", "other", "we ship 50%_off today"}}));
}

TEST_F(Candidates, TextsAreThoseAsWrittenOfSpeechAndEditRecords) {
  // Only path, idx and sub identify a record here; the blank fields play no part.
  const std::vector<Row> rows = {
      {"/j/a", 1, 2, "", "", ""},  // found
      {"/j/a", 1, 2, "", "", ""},  // the same key again
      {"/j/a", 4, 0, "", "", ""},  // a command
      {"/j/gone", 9, 0, "", "", ""},
  };
  std::map<core::index::RecordKey, Origin> origins;
  Index index = open();
  index.state();
  // Each key asked for gets an entry, so a caller can look it up without checking. The repeated
  // key gives one entry, while the command and the missing record give "" and an empty Origin.
  const auto texts = index.texts(rows, &origins);
  const std::map<core::index::RecordKey, std::string> want = {
      {{"/j/a", 1, 2}, "We ship 50%_off today"}, {{"/j/a", 4, 0}, ""}, {{"/j/gone", 9, 0}, ""}};
  EXPECT_EQ(texts, want);
  const std::map<core::index::RecordKey, Origin> want_origins = {
      {{"/j/a", 1, 2}, {"claude", "speech", "user"}}, {{"/j/a", 4, 0}, {}}, {{"/j/gone", 9, 0}, {}}};
  EXPECT_EQ(origins, want_origins);
  // The stored `sub` is NULL, yet the key with 0 finds it, matching the 0 that fetch hands out.
  EXPECT_EQ(index.texts({{"/j/a", 3, 0, "", "", ""}}),
            (std::map<core::index::RecordKey, std::string>{{{"/j/a", 3, 0}, "50 off"}}));  // sub NULL is 0
}

// The rows handed one at a time are fetch's, in its order, and each rowid reads back the text
// of its row; with and without the word index (a plain scan of records_speech, or rowid lookups).
TEST_F(Candidates, EachGivesTheFetchedRowsInOrderWithRowidsThatReadTheirText) {
  const std::vector<std::vector<std::string>> term_lists = {{"widget"}, {"widget", "50%_off"}, {"off"},
                                                            {"back"},   {"nowhere"},           {}};
  // The order matters: the word index is added to the same file for the second round and is not
  // taken away again.
  for (const bool is_indexed : {false, true}) {
    if (is_indexed) {
      core::store::sqlite::Connection conn = core::search::open_cache(m_cache);
      conn.begin();
      core::search::WordsWriter words(conn);
      // The word index is finished inside the transaction, so readers get it complete with the
      // commit.
      words.finish();
      conn.commit();
    }
    for (const auto& terms : term_lists) {
      SCOPED_TRACE(testing::PrintToString(terms) + (is_indexed ? " with the word index" : ""));
      Index index = open();
      ASSERT_EQ(index.state(), "ok");
      const std::vector<Row> fetched = index.fetch(terms, "me", "2026-02-01T00:00:00Z");
      std::vector<Row> each;
      std::vector<std::string> lows;
      index.each(terms, "me", "2026-02-01T00:00:00Z", [&](std::int64_t rowid, const core::index::RowView& row) {
        // Runs a second lookup on the same Index while `each` is still going through its rows;
        // neither may disturb the other.
        lows.push_back(index.low(rowid));
        // The row's fields are copied into strings because the list is used after the callback has
        // returned.
        each.push_back(Row{std::string(row.path), row.idx, row.sub, std::string(row.ts), std::string(row.session),
                           std::string(row.low)});
      });
      EXPECT_EQ(each, fetched);
      std::vector<std::string> want;
      for (const Row& row : fetched) want.push_back(row.low);
      EXPECT_EQ(lows, want);
    }
  }
  Index index = open();
  index.state();
  // The fixture holds eight records, so no row has this number.
  EXPECT_EQ(index.low(999), "");  // gone
  // This rowid does exist in `records`, so the empty answer comes from the record's kind and not
  // from a missing row.
  const auto command =
      core::store::sqlite::Connection::open(m_cache).query("SELECT rowid FROM records WHERE kind = 'command'");
  EXPECT_EQ(index.low(std::get<std::int64_t>(command.at(0).at(0))), "");  // no speech or edit record
}

TEST_F(IndexReader, AnIndexWithoutSubNumbersGivesZero) {
  // This `records` table has no `sub` column at all, unlike the rows above where it is NULL.
  run_sql(
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE records (path TEXT, idx INTEGER, ts TEXT, source TEXT, kind TEXT, role TEXT,"
      " text TEXT, low TEXT, session TEXT);"
      "INSERT INTO records VALUES ('/j/a', 7, 't', 'codex', 'speech', 'assistant', 'Old Words', 'old words', 's');");
  Index index = open();
  // A stale index is still readable: the lookups below work and fill in 0 for `sub`.
  EXPECT_EQ(index.state(), "stale");
  const auto rows = index.fetch({"old"}, "me");
  EXPECT_EQ(rows, (std::vector<Row>{{"/j/a", 7, 0, "t", "s", "old words"}}));
  EXPECT_EQ(index.texts(rows).at({"/j/a", 7, 0}), "Old Words");
}

TEST_F(IndexReader, HistoryIsAnyRecordTheChatCouldEverBeShown) {
  struct Case {
    std::string name;
    std::vector<Stored> records;
    std::string compact;
    bool want;
  };
  const Stored own = {"/j/me", 1, Value(), Value("2026-01-01"), Value("me"), "speech", Value("x"), "x"};
  const Stored command = {"/j/a", 1, Value(), Value("2026-01-01"), Value("other"), "command", Value("x"), "x"};
  const Stored other = {"/j/a", 2, Value(), Value("2026-01-01"), Value("other"), "speech", Value("x"), "x"};
  const Stored no_chat = {"/j/b", 1, Value(), Value(), Value(), "edit", Value("x"), "x"};
  // The own record of 2026-01-01 counts only once a later compaction, 2026-02-01, has put it out
  // of the chat's sight. Commands do not count wherever they are. A record with NULL as its
  // session is treated as belonging to another chat, and an edit counts like speech.
  const Case cases[] = {
      {"own chat only", {own}, "", false},
      {"own chat before its compaction", {own}, "2026-02-01", true},
      {"only commands elsewhere", {own, command}, "", false},
      {"speech of another chat", {own, command, other}, "", true},
      {"a record without chat id", {own, no_chat}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_cache);
    make_index(c.records);
    Index index = open();
    index.state();
    EXPECT_EQ(index.history("me", c.compact), c.want);
  }
}

TEST_F(IndexReader, ClashesAreTheShortIdsSharedByJournals) {
  // Gives 6 + 33 + 1 = 40 characters. The ids differ only in the last one, so their first six,
  // "abcdef", clash.
  const auto id = [](char last) { return std::string("abcdef") + std::string(33, '0') + last; };
  // This file supplies the id for each journal name, so no journal has to exist. The id of d.jsonl
  // is forty nines, whose short form "999999" is not shared with the others.
  platform_test::write_text(m_folder / ".talvonix-archive-ids.json",
                            "{\"files\": {\"a.jsonl\": \"" + id('1') + "\", \"b.jsonl\": \"" + id('2') +
                                "\", \"c.jsonl\": \"" + id('3') + "\", \"d.jsonl\": \"" + std::string(40, '9') +
                                "\"}}");
  const auto path = [&](const char* name) { return (m_folder / name).string(); };
  // The same journals whether the index keeps their ids or not, or only some of them (rows a
  // program that knows nothing of the kept ids wrote); a kept id is read, not worked out.
  struct Case {
    const char* name;
    bool kept;            // the refresh's table of ids made over the first three
    std::string changed;  // a kept id written over, for the path "c.jsonl"
    std::set<std::string> want;
  };
  // In the second case d.jsonl has no kept id, and leaving it out or working it out gives the same
  // clash. In the third, c.jsonl is kept as forty nines, so it now clashes with d.jsonl, which
  // must be worked out for "999999" to appear, while a.jsonl and b.jsonl still share "abcdef".
  const Case cases[] = {
      {"no kept ids", false, "", {"abcdef"}},
      {"ids kept, d's not yet", true, "", {"abcdef"}},
      {"a kept id is the one read", true, std::string(40, '9'), {"abcdef", "999999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m_cache);
    make_index({});
    core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(m_cache);
    conn.begin();
    for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl"}) {
      conn.execute("INSERT INTO files (path) VALUES (?)", {path(name)});
    }
    if (c.kept) {
      // The filling takes the paths in `files` at this moment, so it has to come after the three
      // inserts above and before that of d.jsonl.
      core::search::_journal_ids_table(conn);
      core::search::_fill_journal_ids(conn);
    }
    if (!c.changed.empty()) conn.execute("UPDATE journal_ids SET id = ? WHERE path = ?", {c.changed, path("c.jsonl")});
    // Added after the filling, so this journal has a row in `files` but no kept id.
    conn.execute("INSERT INTO files (path) VALUES (?)", {path("d.jsonl")});
    conn.commit();
    Index index = open();
    index.state();
    EXPECT_EQ(index.clashes(), c.want);
  }
}

// With the word index beside `records` the lookup is narrowed to the rows that can hold the
// word; the reader's read-only connection must see the same answer, rows inserted since the
// word index was filled included.
TEST_F(IndexReader, FetchThroughTheWordIndexFindsWhatTheScanFinds) {
  std::vector<Stored> records;
  // None of these 80 rows holds "gadget", so a right answer is 2 rows out of 82.
  for (std::int64_t i = 0; i < 80; ++i) {
    records.push_back({"/j/a", i, Value(), Value("t"), Value("other"), "speech", Value("filler text"), "x"});
  }
  records.push_back({"/j/b", 1, Value(), Value("t"), Value("other"), "speech", Value("a gadget here"), "x"});
  make_index(records);
  {
    // The block ends this connection before more rows are added and the reader opens the file.
    core::store::sqlite::Connection conn = core::search::open_cache(m_cache);
    conn.begin();
    core::search::WordsWriter words(conn);
    words.finish();
    conn.commit();
    // Makes sure the word index is really there. Otherwise the lookups below could pass by a plain
    // scan and prove nothing about it.
    ASSERT_EQ(conn.query("SELECT count(*) FROM sqlite_master WHERE name = 'words_pending'").at(0).at(0),
              Value(std::int64_t{1}));
  }
  // Adds to the same file after the word index was filled, so "/j/c" is the row that a lookup
  // trusting only the filled index would miss.
  make_index({{"/j/c", 1, Value(), Value("t"), Value("other"), "edit", Value("later gadget"), "x"}});
  Index index = open();
  ASSERT_EQ(index.state(), "ok");
  using Places = std::vector<std::pair<std::string, std::int64_t>>;
  // The capital letter shows that terms are lower-cased on this path as well.
  EXPECT_EQ(places(index.fetch({"Gadget"}, "me")), (Places{{"/j/b", 1}, {"/j/c", 1}}));
  EXPECT_EQ(places(index.fetch({"nothing"}, "me")), Places{});
}

class LongScan : public IndexReader {
 protected:
  // All 500 rows match "words", so a lookup that stops early shows up as a smaller count.
  LongScan() {
    std::vector<Stored> many;
    for (std::int64_t i = 0; i < 500; ++i) {
      many.push_back({"/j/a", i, Value(), Value("t"), Value("other"), "speech", Value("some words"), "x"});
    }
    make_index(many);
  }
};

TEST_F(LongScan, AStatementPastTheDeadlineIsOutOfTime) {
  Index index = open();
  EXPECT_EQ(index.fetch({"words"}, "me").size(), 500u);
  // The Index is already open and has just answered, so this failure comes from the lookup and not
  // from opening.
  m_clock.now = DEADLINE + 1;
  EXPECT_EQ(thrown_by([&] { index.fetch({"words"}, "me"); }), "OutOfTime");
}

TEST_F(LongScan, WhatTheClockThrowsInsideAStatementPassesThrough) {
  // False while the Index is built, so the constructor can read the clock. The lambda holds it by
  // reference and sees the change below.
  bool is_broken = false;
  Index index(
      m_cache,
      [&] {
        if (is_broken) throw std::runtime_error("clock gone");
        return 0.0;
      },
      DEADLINE);
  is_broken = true;
  // The clock's own exception reaches the caller with its type intact, neither renamed to one of
  // the reader's failures nor passed off as a database error.
  EXPECT_THROW(index.fetch({"words"}, "me"), std::runtime_error);
}

TEST_F(LongScan, TheOneShotFetchOpensLooksUpAndLetsGo) {
  EXPECT_EQ(core::index::fetch(m_cache, {"words"}, "me", "", m_clock.clock(), DEADLINE).size(), 500u);
  m_clock.now = DEADLINE + 1;
  EXPECT_EQ(thrown_by([&] { core::index::fetch(m_cache, {"words"}, "me", "", m_clock.clock(), DEADLINE); }),
            "OutOfTime");
  // No reader is left holding the file: a writer gets its exclusive lock without waiting.
  core::store::sqlite::Connection writer = core::store::sqlite::Connection::open(m_cache, 0.0);
  // Comes after one call that succeeded and one that ran out of time, so it covers letting go of
  // the file on both paths.
  EXPECT_NO_THROW(writer.execute("BEGIN EXCLUSIVE"));
  writer.rollback();
}

}  // namespace
