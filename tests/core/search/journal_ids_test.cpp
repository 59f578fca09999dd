#include "core/search/journal_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "core/search/index.hpp"
#include "core/store/sqlite_db.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::sqlite::Connection;
using Strings = std::vector<std::string>;

const std::string JOURNAL = platform_test::read_text(TALVONIX_SOURCE_DIR "/tests/core/data/claude_kinds.jsonl");

std::string text_of(const core::store::sqlite::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text ? *text : "NULL";
}

// What the index keeps: "path | id" by path, or "none" without the table.
Strings kept(const std::string& db) {
  Connection conn = Connection::open(db);
  const auto rows = core::search::read_journal_ids(conn);
  if (!rows) return {"none"};
  Strings out;
  for (const auto& row : *rows) out.push_back(row.path + " | " + (row.id.empty() ? "NULL" : row.id));
  std::sort(out.begin(), out.end());
  return out;
}

// Every journal of `files` with the id of its path (no id registry here: the SHA-1 of the
// path), or with NULL for those in `unknown`.
Strings files_with_ids(const std::string& db, const Strings& unknown = {}) {
  Connection conn = Connection::open(db);
  Strings out;
  for (const auto& row : conn.query("SELECT path FROM files ORDER BY path")) {
    const std::string path = text_of(row.at(0));
    const bool is_unknown = std::find(unknown.begin(), unknown.end(), path) != unknown.end();
    out.push_back(path + " | " + (is_unknown ? "NULL" : base::digest::hex_digest(base::digest::Algorithm::sha1, path)));
  }
  return out;
}

void execute(const std::string& db, const std::string& sql, const std::vector<core::store::sqlite::Value>& args = {}) {
  Connection conn = Connection::open(db);
  conn.execute(sql, args);
  conn.commit();
}

// The refresh writes each journal's id where it writes the journal's row of `files`, and the
// table's triggers keep it row for row with `files` also under a writer that knows nothing of
// it (an older program): what that one adds has no id until the next refresh, what it removes
// goes. An index without the table gets it, filled, at its next refresh.
TEST(JournalIds, KeptRowForRowWithFilesWhoeverWritesThem) {
  platform_test::TempFolder dir;
  const std::string root = (dir / "archive").string();
  const std::string db = (dir / "cache" / "talks.db").string();
  fs::create_directories(root);
  const auto journal = [&](const std::string& name) {
    platform_test::write_text(fs::path(root) / name, JOURNAL);
    return root + "/" + name;
  };
  const auto refresh = [&] { core::search::refresh_cache(Strings{root}, db); };
  const std::string a = journal("a.jsonl");
  const std::string b = journal("b.jsonl");
  const std::string other = root + "/other.jsonl";  // a path only the other writer knows

  refresh();
  EXPECT_EQ(kept(db), files_with_ids(db));
  ASSERT_EQ(kept(db).size(), 2u);

  // Grown and removed journals, through the refresh.
  platform_test::write_text(fs::path(a), JOURNAL + JOURNAL);
  fs::remove(b);
  const std::string c = journal("c.jsonl");
  refresh();
  EXPECT_EQ(kept(db), files_with_ids(db));
  EXPECT_EQ(kept(db).size(), 2u);

  // Another writer's rows of `files`: added (also through INSERT OR REPLACE, which keeps a
  // kept id), replaced, and removed.
  execute(db, "INSERT INTO files (path) VALUES (?)", {other});
  execute(db, "INSERT OR REPLACE INTO files (path, size) VALUES (?, 1)", {a});
  execute(db, "DELETE FROM files WHERE path = ?", {c});
  EXPECT_EQ(kept(db), files_with_ids(db, {other}));
  refresh();  // `other` is not in the archive: removed, and c is back
  EXPECT_EQ(kept(db), files_with_ids(db));
  EXPECT_EQ(kept(db).size(), 2u);

  // An index whose table was never made (or was dropped with its triggers).
  for (const char* sql :
       {"DROP TRIGGER journal_ids_added", "DROP TRIGGER journal_ids_gone", "DROP TABLE journal_ids"}) {
    execute(db, sql);
  }
  EXPECT_EQ(kept(db), Strings{"none"});
  refresh();
  EXPECT_EQ(kept(db), files_with_ids(db));
  EXPECT_EQ(kept(db).size(), 2u);
}

// indexed_journals: every journal of `files` once, with its kept id, "" where none is kept
// (yet), and "" for all of them in an index without the table.
TEST(JournalIds, IndexedJournalsWithTheirKeptIds) {
  platform_test::TempFolder dir;
  const std::string root = (dir / "archive").string();
  const std::string db = (dir / "cache" / "talks.db").string();
  fs::create_directories(root);
  for (const char* name : {"a.jsonl", "b.jsonl"}) platform_test::write_text(fs::path(root) / name, JOURNAL);
  core::search::refresh_cache(Strings{root}, db);
  const std::string other = root + "/other.jsonl";
  execute(db, "INSERT INTO files (path) VALUES (?)", {other});  // another writer's row: no id yet
  // Ids of paths `files` does not hold, before, between and after its own: none of them shows.
  for (const std::string& stray : {std::string("/"), root + "/b.jsonm", root + "/zz.jsonl"}) {
    execute(db, "INSERT INTO journal_ids VALUES (?, ?)", {stray, std::string(40, 'f')});
  }
  const auto indexed = [&] {
    Connection conn = Connection::open(db);
    Strings out;
    for (const auto& row : core::search::indexed_journals(conn))
      out.push_back(row.path + " | " + (row.id.empty() ? "NULL" : row.id));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(indexed(), files_with_ids(db, {other}));
  ASSERT_EQ(indexed().size(), 3u);

  for (const char* sql :
       {"DROP TRIGGER journal_ids_added", "DROP TRIGGER journal_ids_gone", "DROP TABLE journal_ids"}) {
    execute(db, sql);
  }
  EXPECT_EQ(indexed(), files_with_ids(db, {root + "/a.jsonl", root + "/b.jsonl", other}));
}

}  // namespace
