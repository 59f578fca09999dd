#include "core/store/sqlite_io.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/sqlite_db.hpp"
#include "platform/faults.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::store::sqlite::Connection;
using core::store::sqlite::Error;
using support::FailingCall;

std::vector<std::string> g_unlinked;
int (*g_real_unlink)(const char*) = nullptr;
int noting_unlink(const char* path) {
  g_unlinked.emplace_back(path);
  return g_real_unlink(path);
}

TEST(SqliteIo, TheDatabaseFilesAreWrittenAndTheJournalRemovedThroughTheCallTable) {
  platform_test::TempFolder dir;
  const std::string db = (dir / "t.db").string();
  auto conn = Connection::open(db);
  conn.execute_script("CREATE TABLE t (a);");
  conn.execute("INSERT INTO t VALUES (1)");
  g_unlinked.clear();
  g_real_unlink = platform::sys::unlink;
  FailingCall<platform::sys::pwrite> writes(0, 0);
  {
    platform::sys::Override noting(platform::sys::unlink, noting_unlink);
    conn.commit();
  }
  EXPECT_GT(writes.calls(), 0);
  // The rollback journal goes at the commit: that removal is the commit point.
  EXPECT_EQ(g_unlinked, std::vector<std::string>{db + "-journal"});
}

// A table of 40 rows of 1000 bytes committed, and a change to all of it that fails to commit:
// what the database holds afterwards, once the trouble is over.
struct Change {
  std::string db;
  explicit Change(const platform_test::TempFolder& dir, const std::string& name) : db((dir / name).string()) {
    std::error_code ignored;
    fs::remove(db, ignored);
    fs::remove(db + "-journal", ignored);
    auto conn = Connection::open(db);
    conn.execute_script(
        "CREATE TABLE t (n INTEGER, text TEXT);"
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 40) "
        "INSERT INTO t SELECT n, printf('%.1000c', 'a') FROM c;");
  }
  // Gives the change's failure, or none when it was committed.
  std::optional<Error> commit_all() const {
    auto conn = Connection::open(db);
    try {
      conn.execute("UPDATE t SET text = printf('%.1000c', 'b')");
      conn.execute("INSERT INTO t SELECT n + 40, text FROM t");
      conn.commit();
    } catch (const Error& e) {
      return e;  // the connection closes here, while the trouble lasts
    }
    return std::nullopt;
  }
  std::string state() const {
    auto conn = Connection::open(db);
    const auto check = conn.query("PRAGMA integrity_check");
    const auto rows = conn.query("SELECT count(*), group_concat(DISTINCT substr(text, 1, 1)) FROM t");
    return std::get<std::string>(check.at(0).at(0)) + " " + std::to_string(std::get<std::int64_t>(rows.at(0).at(0))) +
           " " + std::get<std::string>(rows.at(0).at(1));
  }
};

// Each N in turn: the N-th call and those after it fail, until a commit needs fewer calls.
template <auto& entry>
int fail_each_call(int errnum, int want_code, const std::string& want_message) {
  platform_test::TempFolder dir;
  int failures = 0;
  for (int from = 1;; ++from) {
    SCOPED_TRACE(from);
    const Change change(dir, std::to_string(from) + ".db");
    std::optional<Error> error;
    {
      FailingCall<entry> failing(from, errnum);
      error = change.commit_all();
      if (!failing.has_failed()) {
        EXPECT_FALSE(error) << error->what();
        EXPECT_EQ(change.state(), "ok 80 b");
        return failures;
      }
    }
    ++failures;
    if (!error) {
      // Only a failure after the commit point (the journal's removal) may pass unseen.
      EXPECT_EQ(change.state(), "ok 80 b");
      continue;
    }
    EXPECT_EQ(error->code(), want_code);
    EXPECT_EQ(std::string(error->what()), want_message);
    // The next open finds the hot journal and rolls it back: what was committed before.
    EXPECT_EQ(change.state(), "ok 40 a");
  }
}

TEST(SqliteIo, AFullDiskFailsTheCommitAndLeavesWhatWasCommittedBefore) {
  const int failures = fail_each_call<platform::sys::pwrite>(ENOSPC, SQLITE_FULL, "database or disk is full");
  EXPECT_GT(failures, 10);  // every write of the journal and the database was tried
}

TEST(SqliteIo, AFailedSyncFailsTheCommitAndLeavesWhatWasCommittedBefore) {
  // SQLite syncs outside its replaceable calls; only the test build routes its syncs.
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  const int failures = fail_each_call<platform::sys::fdatasync>(EIO, SQLITE_IOERR_FSYNC, "disk I/O error");
  EXPECT_GE(failures, 2);  // the journal's sync and the database's
}

}  // namespace
