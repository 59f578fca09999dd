#include "core/search/failure.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/store/sqlite_db.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::search::Failure;
using core::store::sqlite::Connection;
using core::store::sqlite::Error;

// A database whose table spans many pages, then one of its pages overwritten with junk: the
// file still opens and names its tables, but reading the table finds the image malformed.
std::string malformed_database(const platform_test::TempFolder& dir) {
  const std::string path = (dir / "malformed.db").string();
  {
    auto conn = Connection::open(path);
    conn.execute_script("CREATE TABLE t (a); ");
    for (int i = 0; i < 400; ++i) conn.execute("INSERT INTO t VALUES (?)", {std::string(200, 'a' + i % 26)});
    conn.commit();
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(4096 + 8);  // page 2, past its header's first bytes
  const std::string junk(4000, '\xff');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return path;
}

// Only a file that SQLite itself calls damaged or not a database earns the advice to rebuild
// the index; a constraint failure ("DatabaseError" by its Python base class) used to be told
// as a damaged index when two runs added the version row at once.
TEST(Failure, ConstraintErrorIsNotDamageButACorruptFileIs) {
  platform_test::TempFolder dir;
  const std::string good = (dir / "good.db").string();
  {
    auto conn = Connection::open(good);
    conn.execute_script("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);");
    conn.execute("INSERT INTO meta VALUES ('reader_version', 'x')");
    conn.commit();
  }
  const std::string junk = (dir / "junk.db").string();
  platform_test::write_text(junk, std::string(4096, 'x'));
  const std::string malformed = malformed_database(dir);

  struct Case {
    std::string name;
    std::string path;
    std::string sql;
    std::string class_name;
    bool is_bad_database;
  };
  const Case cases[] = {
      {"the key of meta twice", good, "INSERT INTO meta VALUES ('reader_version', 'y')", "IntegrityError", false},
      {"a missing table", good, "SELECT * FROM records", "OperationalError", false},
      {"not a database", junk, "SELECT * FROM sqlite_master", "DatabaseError", true},
      {"a malformed image", malformed, "SELECT count(*), sum(length(a)) FROM t", "DatabaseError", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = Connection::open(c.path);
    try {
      (void)conn.query(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const Failure failure(e);
      EXPECT_EQ(failure.class_name, c.class_name) << e.what();
      EXPECT_EQ(failure.is_bad_database, c.is_bad_database) << e.what();
    }
  }
}

}  // namespace
