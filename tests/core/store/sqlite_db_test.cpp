#include "core/store/sqlite_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <limits>

#include "support/temp_folder.hpp"

namespace {

using core::store::sqlite::AtClose;
using core::store::sqlite::Blob;
using core::store::sqlite::Connection;
using core::store::sqlite::Error;
using core::store::sqlite::Value;

std::int64_t count(Connection& conn, const std::string& table) {
  return std::get<std::int64_t>(conn.query("SELECT count(*) FROM " + table).at(0).at(0));
}

TEST(Sqlite, ValuesComeBackAsTheyWentIn) {
  platform_test::TempFolder dir;
  auto conn = Connection::open((dir / "v.db").string());
  conn.execute_script("CREATE TABLE t (a);");
  const std::vector<Value> values = {
      nullptr, std::int64_t{-5}, 2.5, std::string("t\xC3\xA9xt\0x", 7), Blob{std::string("\0\x01", 2)},
      Blob{},  std::string(),
  };
  for (const auto& v : values) conn.execute("INSERT INTO t VALUES (?)", {v});
  conn.commit();
  const auto rows = conn.query("SELECT a, typeof(a) FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i][0], values[i]) << i;
  // An empty byte string is a zero-length BLOB, not NULL; an empty text stays text.
  EXPECT_EQ(rows[5][1], Value(std::string("blob")));
  EXPECT_EQ(rows[6][1], Value(std::string("text")));
}

// A column read as a number gives an INTEGER or a REAL as it is stored, and nothing for any
// other value, also for a text or blob that reads as a number.
TEST(Sqlite, NumbersReadAsNumbersOnly) {
  using core::store::sqlite::Number;
  platform_test::TempFolder dir;
  auto conn = Connection::open((dir / "v.db").string());
  conn.execute_script("CREATE TABLE t (a);");
  const std::pair<Value, Number> cases[] = {
      {std::int64_t{-5}, std::int64_t{-5}},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
      {2.5, 2.5},
      {1.0, 1.0},
      {nullptr, std::monostate()},
      {std::string("12"), std::monostate()},
      {Blob{std::string("12")}, std::monostate()},
  };
  for (const auto& [stored, _] : cases) conn.execute("INSERT INTO t VALUES (?)", {stored});
  auto select = conn.prepare("SELECT a FROM t ORDER BY rowid");
  for (const auto& [stored, number] : cases) {
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.number_at(0), number) << select.column(0).index();
  }
  EXPECT_FALSE(select.step());
}

// Texts bound without a copy come back byte for byte, an empty one (null data included) as
// '' and never NULL, and each run of the statement takes the texts bound for it.
TEST(Sqlite, TextsBoundWithoutACopyComeBackAsTheyWentIn) {
  platform_test::TempFolder dir;
  auto conn = Connection::open((dir / "v.db").string());
  conn.execute_script("CREATE TABLE t (a, b);");
  const std::string texts[] = {std::string("t\xC3\xA9xt\0x", 7), "", "second"};
  auto insert = conn.prepare("INSERT INTO t VALUES (?, ?)");
  for (const auto& text : texts) {
    insert.bind_text_ref(1, text);
    insert.bind_text_ref(2, std::string_view());
    while (insert.step()) {
    }
    insert.reset();
  }
  conn.commit();
  const auto rows = conn.query("SELECT a, typeof(a), b, typeof(b) FROM t ORDER BY rowid");
  ASSERT_EQ(rows.size(), std::size(texts));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], (core::store::sqlite::Row{texts[i], std::string("text"), std::string(), std::string("text")}))
        << i;
  }
}

TEST(Sqlite, TransactionsOpenAsPythonOpensThem) {
  platform_test::TempFolder dir;
  const std::string path = (dir / "t.db").string();
  auto conn = Connection::open(path);
  conn.execute_script("CREATE TABLE t (a);");
  EXPECT_FALSE(conn.in_transaction());
  conn.query("SELECT * FROM t");
  EXPECT_FALSE(conn.in_transaction());  // a query opens nothing
  conn.commit();                        // and a commit without a transaction is fine
  conn.execute("  /* c */ -- x\n insert INTO t VALUES (1)");
  EXPECT_TRUE(conn.in_transaction());
  conn.execute("UPDATE t SET a = 2");
  {
    auto other = Connection::open(path);
    EXPECT_EQ(count(other, "t"), 0);  // not committed yet
  }
  // executescript commits first.
  conn.execute_script("CREATE TABLE u (b);");
  EXPECT_FALSE(conn.in_transaction());
  {
    auto other = Connection::open(path);
    EXPECT_EQ(other.query("SELECT a FROM t").at(0).at(0), Value(std::int64_t{2}));
  }
  // Closing with an open transaction drops it, and closing twice is harmless.
  conn.execute("DELETE FROM t");
  conn.execute_many("INSERT INTO u VALUES (?)", {{std::int64_t{1}}, {std::int64_t{2}}});
  auto prepared = conn.prepare("INSERT INTO u VALUES (3)");
  conn.close();
  conn.close();
  auto again = Connection::open(path);
  EXPECT_EQ(count(again, "t"), 1);
  EXPECT_EQ(count(again, "u"), 0);
  again.execute("INSERT INTO u VALUES (1)");
  again.rollback();
  EXPECT_EQ(count(again, "u"), 0);

  // A savepoint released inside a transaction begun by hand leaves the transaction open.
  again.begin();
  again.execute("SAVEPOINT one");
  again.execute("INSERT INTO u VALUES (5)");
  again.execute("RELEASE one");
  EXPECT_TRUE(again.in_transaction());
  again.rollback();
  EXPECT_EQ(count(again, "u"), 0);
}

// A statement belongs to the database it was prepared on, not to the Connection object: after
// the object moves, its implicit BEGIN and its errors still come from that database.
TEST(Sqlite, StatementOutlivesAMoveOfItsConnection) {
  platform_test::TempFolder dir;
  auto first = Connection::open((dir / "m.db").string());
  first.execute_script("CREATE TABLE t (a UNIQUE);");
  auto insert = first.prepare("INSERT INTO t VALUES (?)");
  Connection moved = std::move(first);
  insert.bind(1, std::int64_t{1});
  EXPECT_FALSE(insert.step());
  insert.reset();
  EXPECT_TRUE(moved.in_transaction());  // the BEGIN went to the moved connection's database
  EXPECT_THROW(insert.step(), Error);   // the same key again: SQLite's error, not a crash
  insert.reset();
  moved.commit();
  EXPECT_EQ(count(moved, "t"), 1);
}

// The read-only open neither creates a file nor writes one.
// A connection for one thread is opened without the mutex SQLite takes in each call; one
// for any thread has it wherever SQLite was built with its mutexes.
TEST(Sqlite, OnlyAConnectionForOneThreadGoesWithoutItsMutex) {
  using core::store::sqlite::Callers;
  platform_test::TempFolder dir;
  const std::string path = (dir / "m.db").string();
  auto one = Connection::open(path, 5.0, Callers::one_thread);
  auto any = Connection::open(path, 5.0, Callers::any_thread);
  EXPECT_EQ(sqlite3_db_mutex(one.raw()), nullptr);
  EXPECT_EQ(sqlite3_db_mutex(any.raw()) != nullptr, core::store::sqlite::is_threadsafe());
  one.execute_script("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  EXPECT_EQ(count(any, "t"), 1);
}

TEST(Sqlite, ReadOnlyOpenNeverCreatesOrWrites) {
  platform_test::TempFolder dir;
  const std::string path = (dir / "r.db").string();
  EXPECT_THROW(Connection::open_read_only("file://" + path + "?mode=ro", 0.0), Error);
  EXPECT_FALSE(std::filesystem::exists(path));
  Connection::open(path).execute_script("CREATE TABLE t (a);");
  auto reader = Connection::open_read_only("file://" + path + "?mode=ro", 0.0);
  EXPECT_EQ(count(reader, "t"), 0);
  try {
    reader.execute("INSERT INTO t VALUES (1)");
    ADD_FAILURE() << "a write went through";
  } catch (const Error& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_READONLY);
  }
}

// The last connection of a database in write-ahead-log mode copies the log into the file and
// removes it as it closes; one that leaves the log closes without touching it, and the next
// connection reads every row from the log.
TEST(Sqlite, ALastConnectionThatLeavesTheLogClosesWithoutACheckpoint) {
  platform_test::TempFolder dir;
  for (const AtClose at_close : {AtClose::checkpoints, AtClose::leaves_log}) {
    const std::string path = (dir / (at_close == AtClose::checkpoints ? "c.db" : "l.db")).string();
    {
      auto con = Connection::open(path);
      (void)con.query("PRAGMA journal_mode=WAL");
      con.set_at_close(at_close);
      con.execute_script("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    }
    EXPECT_EQ(std::filesystem::exists(path + "-wal"), at_close == AtClose::leaves_log) << path;
    auto again = Connection::open(path);
    EXPECT_EQ(count(again, "t"), 1);
  }
}

// The progress handler aborts a statement as interrupted, and keeps working after a move.
TEST(Sqlite, ProgressHandlerInterruptsAStatement) {
  platform_test::TempFolder dir;
  auto first = Connection::open((dir / "p.db").string());
  bool should_stop = false;
  first.set_progress(100, [&should_stop] { return should_stop; });
  Connection conn = std::move(first);
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "SELECT count(*) FROM n";
  EXPECT_EQ(conn.query(sql).at(0).at(0), Value(std::int64_t{10000}));
  should_stop = true;
  try {
    conn.query(sql);
    ADD_FAILURE() << "the statement ran to its end";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
    EXPECT_STREQ(e.what(), "interrupted");
  }
}

TEST(Sqlite, FirstWordDecidesTheImplicitBegin) {
  const struct {
    std::string_view sql;
    bool want;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", true},
      {"replace into t values (1)", true},
      {"\n\tDelete from t", true},
      {"-- note\nUPDATE t SET a = 1", true},
      {"/* a */UPDATE t SET a = 1", true},
      {"SELECT 1", false},
      {"CREATE TABLE t (a)", false},
      {"-- only a comment", false},
      {"/* open", false},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(core::store::sqlite::is_dml(c.sql), c.want);
  }
}

TEST(Sqlite, ErrorsCarryPythonsNamesAndTexts) {
  platform_test::TempFolder dir;
  const std::string path = (dir / "e.db").string();
  auto conn = Connection::open(path);
  conn.execute_script("CREATE TABLE k (a PRIMARY KEY);");
  conn.execute("INSERT INTO k VALUES (1)");
  conn.commit();

  struct Case {
    std::string_view sql;
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {"SELECT * FROM missing", "OperationalError", "no such table: missing"},
      {"INSERT INTO k VALUES (1)", "IntegrityError", "UNIQUE constraint failed: k.a"},
      {"SELEC 1", "OperationalError", "near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      conn.execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.python_name(), c.name);
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_EQ(e.is_operational(), c.name == "OperationalError");
    }
  }
  conn.rollback();

  // A file that is not a database is found out at the first statement.
  const std::string junk = (dir / "junk.db").string();
  platform_test::write_text(junk, std::string(4096, 'x'));
  auto bad = Connection::open(junk);
  try {
    bad.execute_script("CREATE TABLE IF NOT EXISTS t (a);");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.python_name(), "DatabaseError");
    EXPECT_EQ(std::string(e.what()), "file is not a database");
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
  }

  // A folder that does not exist cannot hold a database.
  try {
    (void)Connection::open((dir / "no" / "such.db").string());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.python_name(), "OperationalError");
    EXPECT_EQ(std::string(e.what()), "unable to open database file");
  }
}

TEST(Sqlite, BusyWaitsForTheTimeOutThenSaysLocked) {
  platform_test::TempFolder dir;
  const std::string path = (dir / "b.db").string();
  auto writer = Connection::open(path);
  writer.execute_script("CREATE TABLE t (a);");
  writer.execute("INSERT INTO t VALUES (1)");
  writer.execute("INSERT INTO t VALUES (2)");  // holds the write lock, uncommitted

  auto other = Connection::open(path, 0.2);
  const auto start = std::chrono::steady_clock::now();
  try {
    other.execute("INSERT INTO t VALUES (3)");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    EXPECT_EQ(e.python_name(), "OperationalError");
    EXPECT_EQ(std::string(e.what()), "database is locked");
  }
  // It waited for its own time-out, not for no time and not for the default five seconds.
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 4.0);
  other.rollback();
  writer.commit();
  EXPECT_EQ(count(other, "t"), 2);
}

}  // namespace
