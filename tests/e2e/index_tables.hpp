// What a chat index holds, table by table, for the end-to-end tests of the index: every row of
// meta, files, records, resume and the kept journal ids as text, sorted, so two indexes compare
// equal exactly when they hold the same rows whatever order they were written in; and what its
// word index gives for each token of the records, checked against the records themselves. Read with SQLite's
// own API, so the program's binding cannot hide a fault in its own fixture.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace index_test {

using Strings = std::vector<std::string>;

struct IndexTables {
  Strings meta, files, records, resume;
  Strings words;  // "token: path | idx | sub" for each row the word index names for the token
  Strings ids;    // journal_ids, "path | id", none before a refresh made the table
  bool operator==(const IndexTables&) const = default;
};

inline void PrintTo(const IndexTables& t, std::ostream* out) {
  *out << "meta " << t.meta.size() << ", files " << t.files.size() << ", records " << t.records.size() << ", resume "
       << t.resume.size() << ", words " << t.words.size() << ", ids " << t.ids.size();
  for (const auto& row : t.files) *out << "\n  files: " << row;
  for (const auto& row : t.resume) *out << "\n  resume: " << row;
}

// One value with its type: 5 and '5' and 5.0 are different rows.
inline std::string shown(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return "i" + std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      char number[40];
      std::snprintf(number, sizeof number, "r%.17g", sqlite3_column_double(statement, column));
      return number;
    }
    case SQLITE_TEXT:
      return "t'" +
             std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<size_t>(sqlite3_column_bytes(statement, column))) +
             "'";
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      std::string hex = "x'";
      for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
        static constexpr char HEX[] = "0123456789abcdef";
        hex += {HEX[bytes[i] >> 4], HEX[bytes[i] & 15]};
      }
      return hex + "'";
    }
    default: return "NULL";
  }
}

// The rows of `table`, sorted; none when the table does not exist (yet).
inline Strings table_rows(sqlite3* db, const std::string& table) {
  Strings rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    EXPECT_EQ(message.rfind("no such table", 0), 0u) << table << ": " << message;
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) row += (i ? " | " : "") + shown(statement, i);
    rows.push_back(row);
  }
  EXPECT_EQ(rc, SQLITE_DONE) << table << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The tokens of a text as the word index is to see them: runs of ASCII letters and digits and
// of bytes >= 0x80, ASCII letters lowered.
inline std::set<std::string> tokens_of(const std::string& text) {
  std::set<std::string> tokens;
  std::string token;
  for (const char c : text + " ") {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      token += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    } else if (!token.empty()) {
      tokens.insert(token);
      token.clear();
    }
  }
  return tokens;
}

inline std::string text_column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The word index checked against the records: for every token of 3 characters or more of every
// record's low the index names exactly the records holding it and words_terms lists it, no
// row is left pending, and words_unsure names exactly the records whose low holds a NUL byte. Gives what the index
// names, by record, not by rowid (a clean build numbers its rows differently); none when the index has no word index.
inline Strings word_rows(sqlite3* db) {
  Strings found;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, path || ' | ' || idx || ' | ' || sub, low FROM records", -1, &statement,
                         nullptr) != SQLITE_OK) {
    return found;
  }
  std::map<std::string, std::set<std::int64_t>> holders;
  std::map<std::int64_t, std::string> names;
  std::map<std::int64_t, bool> nul_rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const std::int64_t rowid = sqlite3_column_int64(statement, 0);
    names[rowid] = text_column(statement, 1);
    nul_rows[rowid] = text_column(statement, 2).find('\0') != std::string::npos;
    for (const auto& token : tokens_of(text_column(statement, 2))) {
      const auto characters = std::count_if(token.begin(), token.end(), [](char c) { return (c & 0xC0) != 0x80; });
      if (characters >= 3) holders[token].insert(rowid);
    }
  }
  sqlite3_finalize(statement);
  if (table_rows(db, "sqlite_master WHERE name = 'words'").empty()) return found;

  EXPECT_EQ(table_rows(db, "words_pending"), Strings{});
  // A refresh drops the triggers that mark others' rows pending or unsure while it writes its
  // own; they must be back once the refresh is committed or rolled back.
  for (const char* trigger :
       {"words_pending_insert", "words_unsure_insert", "words_unsure_delete", "words_unsure_update"}) {
    EXPECT_EQ(table_rows(db, std::string("sqlite_master WHERE type = 'trigger' AND name = '") + trigger + "'").size(),
              1u)
        << trigger;
  }
  // The rows the index is unsure of after our own writes: exactly those whose low holds a NUL
  // byte, named by record (a mark left for a rowid that holds no record is named "gone").
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT r.path || ' | ' || r.idx || ' | ' || r.sub FROM words_unsure u "
                               "LEFT JOIN records r ON r.rowid = u.rec",
                               -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    found.push_back("unsure: " + (sqlite3_column_type(statement, 0) == SQLITE_NULL ? std::string("gone")
                                                                                   : text_column(statement, 0)));
  }
  sqlite3_finalize(statement);
  Strings want_unsure;
  for (const auto& [rowid, has_nul] : nul_rows) {
    if (has_nul) want_unsure.push_back("unsure: " + names[rowid]);
  }
  Strings got_unsure = found;
  std::sort(got_unsure.begin(), got_unsure.end());
  std::sort(want_unsure.begin(), want_unsure.end());
  EXPECT_EQ(got_unsure, want_unsure);
  std::set<std::string> terms;
  for (const auto& row : table_rows(db, "words_terms")) {
    for (const auto& term : tokens_of(row.substr(2, row.size() - 3))) terms.insert(term);  // t'...'
  }
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT rowid FROM words WHERE words MATCH ?", -1, &statement, nullptr), SQLITE_OK);
  for (const auto& [token, want] : holders) {
    const std::string quoted = "\"" + token + "\"";
    sqlite3_bind_text(statement, 1, quoted.c_str(), static_cast<int>(quoted.size()), SQLITE_TRANSIENT);
    std::set<std::int64_t> got;
    while (sqlite3_step(statement) == SQLITE_ROW) got.insert(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
    EXPECT_EQ(got, want) << "token " << token;
    EXPECT_TRUE(terms.contains(token)) << "term " << token;
    for (const std::int64_t rowid : got) found.push_back(token + ": " + names[rowid]);
  }
  sqlite3_finalize(statement);
  std::sort(found.begin(), found.end());
  return found;
}

// The tables of the index at `path`, which must pass SQLite's integrity check. Opened for
// writing, as any reader of the index opens it: a journal left by a killed writer is rolled
// back on the way in.
inline IndexTables read_tables(const std::string& path) {
  IndexTables tables;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << path << ": " << (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return tables;
  }
  sqlite3_busy_timeout(db, 5000);
  const Strings check = table_rows(db, "pragma_integrity_check");
  EXPECT_EQ(check, Strings{"t'ok'"}) << path;
  tables = {table_rows(db, "meta"),   table_rows(db, "files"), table_rows(db, "records"),
            table_rows(db, "resume"), word_rows(db),           table_rows(db, "journal_ids")};
  // The kept ids are those of exactly the journals of `files`, each with its id once the run
  // that wrote it is done.
  if (!table_rows(db, "sqlite_master WHERE name = 'journal_ids'").empty()) {
    const auto first_column = [](const Strings& rows) {
      Strings out;
      for (const auto& row : rows) out.push_back(row.substr(0, row.find(" | ")));
      return out;
    };
    EXPECT_EQ(first_column(tables.ids), first_column(tables.files)) << path;
    for (const auto& row : tables.ids) EXPECT_EQ(row.find("NULL"), std::string::npos) << row;
  }
  sqlite3_close(db);
  return tables;
}

}  // namespace index_test
