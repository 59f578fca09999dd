// Several find and index runs at once against one data folder while two journals grow: every
// run ends well (exit 0, nothing on stderr but find's note that another run is writing), no
// reader ever misses a line that an earlier answer had or an earlier line of the same journal,
// and once the journals stop, one more run leaves exactly the rows of a clean build. And a
// refresh of some megabytes, held just before its commit, does not lock readers out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "e2e/index_tables.hpp"
#include "platform/faults.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using index_test::read_tables;
using support::RunOutput;
using support::Sandbox;

const fs::path SEARCH_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/e2e/data/search";
const fs::path CORE_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/core/data";
const std::string CLAUDE_JOURNAL = ".claude/projects/-w-kitchen/aaaa-1111.jsonl";
const std::string CODEX_JOURNAL = ".codex/sessions/2026/03/10/rollout-2026-03-10T10-00-00-bbbb.jsonl";
const std::string BUSY_FIND =
    "another run is writing the index now: searching what is in it already - the answer may be incomplete, try "
    "again later\n";
constexpr int LINES_PER_JOURNAL = 40;
constexpr int FINDERS = 3;
constexpr int RUNS_PER_FINDER = 16;
constexpr int INDEXERS = 2;
constexpr int RUNS_PER_INDEXER = 12;
static_assert(FINDERS * RUNS_PER_FINDER + INDEXERS * RUNS_PER_INDEXER > LINES_PER_JOURNAL,
              "every line must have a run to wait for");

std::string claude_line(int n) {
  return R"({"type":"user","timestamp":"2026-03-12T08:00:00.000Z","sessionId":"aaaa-1111","message":{"role":"user","content":"mosaic )" +
         std::to_string(n) + " claude\"}}\n";
}

std::string codex_line(int n) {
  return R"({"timestamp":"2026-03-12T08:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"mosaic )" +
         std::to_string(n) + " codex\"}}\n";
}

// The appended lines a find answer shows, as (journal word, number).
std::set<std::pair<std::string, int>> mosaics_in(const std::string& json) {
  std::set<std::pair<std::string, int>> found;
  const base::json::Value answer = base::json::parse(json);
  if (const auto* hits = answer.array_at("hits")) {
    for (const auto& hit : *hits) {
      const auto* text = hit.find("text");
      if (text == nullptr || !text->is_string()) continue;
      const std::string& t = text->as_string();
      const size_t space = t.rfind(' ');
      if (t.rfind("mosaic ", 0) != 0 || space < 7) continue;
      found.insert({t.substr(space + 1), std::stoi(t.substr(7, space - 7))});
    }
  }
  return found;
}

// True when, for each journal, the numbers shown are 0, 1, ... with no gap.
bool has_no_gap(const std::set<std::pair<std::string, int>>& found) {
  for (const std::string journal : {"claude", "codex"}) {
    int next = 0;
    for (const auto& [word, n] : found) {
      if (word != journal) continue;
      if (n != next) return false;
      ++next;
    }
  }
  return true;
}

TEST(IndexConcurrency, FindsAndIndexRunsAtOnceWhileJournalsGrowLoseNothing) {
  Sandbox box{platform_test::memory_folder()};
  const fs::path archive = box.root() / "archive";
  const fs::path db = box.root() / "cache/talks.db";
  fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
  fs::copy_file(CORE_DATA / "claude_kinds.jsonl", archive / "claude_kinds.jsonl");
  fs::copy_file(CORE_DATA / "codex_kinds.jsonl", archive / "codex_kinds.jsonl");
  box.set_env("TZ", "UTC0");
  box.set_env("TALKS_ROOTS", archive.string());
  box.set_env("TALKS_CACHE", db.string());

  // The runs start on no index at all: the first build races too. Each worker makes a fixed
  // number of runs, and a line is added to each journal after every run that ends, so the
  // journals grow while the runs go on however fast or slow this machine is.
  std::mutex mutex;
  std::condition_variable run_ended;
  std::vector<std::string> problems;
  int finds = 0, indexes = 0, runs_ended = 0;
  const auto note = [&](const std::string& problem) {
    std::lock_guard<std::mutex> guard(mutex);
    if (problems.size() < 10) problems.push_back(problem);
  };
  const auto count_run = [&](int& good, bool is_good) {
    std::lock_guard<std::mutex> guard(mutex);
    if (is_good) ++good;
    ++runs_ended;
    run_ended.notify_all();
  };
  const auto find_worker = [&] {
    std::set<std::pair<std::string, int>> seen;
    for (int i = 0; i < RUNS_PER_FINDER; ++i) {
      const RunOutput r = box.run_core({"find", "mosaic", "--json", "--limit", "1000"});
      if (r.exit_code != 0 || (!r.err.empty() && r.err != BUSY_FIND)) {
        note("find: exit " + std::to_string(r.exit_code) + ": " + r.err);
        count_run(finds, false);
        continue;
      }
      std::set<std::pair<std::string, int>> found;
      try {
        found = mosaics_in(r.out);
      } catch (const std::exception& e) {
        note(std::string("find: not JSON: ") + e.what() + ": " + r.out);
        count_run(finds, false);
        continue;
      }
      if (!has_no_gap(found)) note("find: a line is missing before a later one: " + r.out);
      for (const auto& line : seen) {
        if (!found.contains(line)) note("find: a line an earlier answer had is gone: " + line.first);
      }
      seen = std::move(found);
      count_run(finds, true);
    }
  };
  const auto index_worker = [&] {
    for (int i = 0; i < RUNS_PER_INDEXER; ++i) {
      const RunOutput r = box.run_core({"index", "--json"});
      const bool is_known_shape =
          r.out.rfind("{\"reparsed\": ", 0) == 0 && r.out.find("unreadable") == std::string::npos;
      const bool is_good = r.exit_code == 0 && r.err.empty() && is_known_shape;
      if (!is_good) note("index: exit " + std::to_string(r.exit_code) + ": " + r.out + r.err);
      count_run(indexes, is_good);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < FINDERS; ++i) workers.emplace_back(find_worker);
  for (int i = 0; i < INDEXERS; ++i) workers.emplace_back(index_worker);

  for (int n = 0; n < LINES_PER_JOURNAL; ++n) {
    {
      // Line n waits for n runs to have ended; there are more runs than lines.
      std::unique_lock<std::mutex> lock(mutex);
      run_ended.wait(lock, [&] { return runs_ended >= n; });
    }
    // One whole line per write, as the assistants append to their journals.
    support::append_file(archive / CLAUDE_JOURNAL, claude_line(n));
    support::append_file(archive / CODEX_JOURNAL, codex_line(n));
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(finds, FINDERS * RUNS_PER_FINDER);
  EXPECT_EQ(indexes, INDEXERS * RUNS_PER_INDEXER);

  // At rest: one more run, and the index holds exactly what a clean build holds.
  const RunOutput last = box.run_core({"index", "--json"});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  const RunOutput found = box.run_core({"find", "mosaic", "--json", "--limit", "1000"});
  EXPECT_EQ(mosaics_in(found.out).size(), 2u * LINES_PER_JOURNAL) << found.out;
  box.set_env("TALKS_CACHE", (box.root() / "clean.db").string());
  ASSERT_EQ(box.run_core({"index", "--json"}).exit_code, 0);
  EXPECT_EQ(read_tables(db.string()), read_tables((box.root() / "clean.db").string()));
}

// Runs that meet no index at all race to create it: each misses the version row, and one that
// inserted it second used to fail on the key of `meta` and tell the user to remove a
// "damaged" index. Sixteen runs, started together on one fresh data folder, a few times over.
TEST(IndexConcurrency, FreshIndexOpenedByManyRunsAtOnceIsNeverCalledDamaged) {
  constexpr int ROUNDS = 3;
  constexpr int RUNS = 16;
  for (int round = 0; round < ROUNDS && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box;
    const fs::path archive = box.root() / "archive";
    fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
    box.set_env("TZ", "UTC0");
    box.set_env("TALKS_ROOTS", archive.string());
    // No TALKS_CACHE: the index goes to the default data folder, which no run has made yet.
    std::vector<RunOutput> results(RUNS);
    std::latch start(RUNS);
    std::vector<std::thread> runs;
    for (int i = 0; i < RUNS; ++i) {
      runs.emplace_back([&, i] {
        const std::vector<std::string> words = i % 4 == 3 ? std::vector<std::string>{"index", "--json"}
                                                          : std::vector<std::string>{"find", "tiles", "--json"};
        start.arrive_and_wait();
        results[i] = box.run_core(words);
      });
    }
    for (auto& run : runs) run.join();
    for (int i = 0; i < RUNS; ++i) {
      const RunOutput& r = results[i];
      EXPECT_EQ(r.exit_code, 0) << "run " << i << ": " << r.err;
      if (i % 4 == 3) {
        EXPECT_EQ(r.err, "") << "run " << i;
        EXPECT_EQ(r.out.rfind("{\"reparsed\": ", 0), 0u) << "run " << i << ": " << r.out;
      } else if (!r.err.empty()) {
        EXPECT_EQ(r.err, BUSY_FIND) << "run " << i;
      }
    }
    EXPECT_EQ(box.run_core({"index", "--json"}).exit_code, 0);
  }
}

// The same race made certain: every run has already read that the version row is missing when
// another connection's write lock lets them go, one after the other, to add it. Only the first
// may add it; the others must take its row as theirs, not fail on the key of `meta`.
TEST(IndexConcurrency, VersionRowMissedByManyRunsIsAddedOnceWithoutDamage) {
  constexpr int RUNS = 16;
  Sandbox box;
  const fs::path archive = box.root() / "archive";
  fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
  box.set_env("TZ", "UTC0");
  box.set_env("TALKS_ROOTS", archive.string());
  box.set_env("TALKS_CACHE", (box.root() / "talks.db").string());
  ASSERT_EQ(box.run_core({"index"}).exit_code, 0);
  // An index with its tables but no version row and no records: an open must add the row.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((box.root() / "talks.db").c_str(), &db), SQLITE_OK);
  // The commit below waits for the runs that are reading at that moment, as theirs wait for it.
  sqlite3_busy_timeout(db, 20000);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM records; DELETE FROM files; DELETE FROM resume; DELETE FROM meta", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::vector<RunOutput> results(RUNS);
  std::vector<std::thread> runs;
  for (int i = 0; i < RUNS; ++i) {
    runs.emplace_back([&, i] { results[i] = box.run_core({"find", "tiles", "--json"}); });
  }
  // Long enough for every run to read the missing row and wait for the write lock, well
  // inside the five seconds they wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  for (auto& run : runs) run.join();
  sqlite3_close(db);
  for (int i = 0; i < RUNS; ++i) {
    const RunOutput& r = results[i];
    EXPECT_EQ(r.exit_code, 0) << "run " << i << ": " << r.err;
    if (!r.err.empty()) {
      EXPECT_EQ(r.err, BUSY_FIND) << "run " << i;
    }
  }
  const RunOutput again = box.run_core({"index", "--json"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

using support::StoppedRun;

// The number of rows of `records`, read at once: SQLITE_BUSY instead of waiting for a lock.
std::string records_now(const fs::path& db) {
  sqlite3* conn = nullptr;
  std::string answer;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 0);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(conn, "SELECT count(*) FROM records", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    answer = rc == SQLITE_ROW ? std::to_string(sqlite3_column_int64(statement, 0)) : sqlite3_errmsg(conn);
    sqlite3_finalize(statement);
  } else {
    answer = sqlite3_errmsg(conn);
  }
  sqlite3_close(conn);
  return answer;
}

// A refresh keeps what it changed in its page cache until its commit: while it only holds the
// write intent, readers read the index as it was. Were the cache too small for the new text,
// SQLite would write pages into the file before the commit and lock every reader out, and
// find would wait and then fall back to reading the journals.
TEST(IndexConcurrency, ARefreshOfMegabytesHeldBeforeItsCommitLocksNoReaderOut) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  Sandbox box{platform_test::memory_folder()};
  const fs::path archive = box.root() / "archive";
  const fs::path db = box.root() / "cache/talks.db";
  fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
  box.set_env("TZ", "UTC0");
  box.set_env("TALKS_ROOTS", archive.string());
  box.set_env("TALKS_CACHE", db.string());
  const RunOutput built = box.run_core({"index", "--json"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const RunOutput found_before = box.run_core({"find", "tiles", "--json", "--limit", "2"});
  ASSERT_EQ(found_before.exit_code, 0) << found_before.err;
  const std::string records_before = records_now(db);

  // About 5 MB of new text, its times all over the year, and a grown journal.
  constexpr int JOURNALS = 6, LINES = 3000;
  for (int j = 0; j < JOURNALS; ++j) {
    std::string text;
    for (int n = 0; n < LINES; ++n) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2025-%02d-%02dT%02d:00:00.000Z", 1 + n % 12, 1 + n % 28, n % 24);
      text += R"({"type":"user","timestamp":")" + std::string(stamp) + R"(","sessionId":"g)" + std::to_string(j) +
              R"(","message":{"role":"user","content":"grout )" + std::to_string(n) + " in journal " +
              std::to_string(j) +
              R"(: mixing the Grout for the kitchen tiles takes a bucket, water and some patience"}})" + "\n";
    }
    box.write(archive / ".claude/projects/-w-grout" / ("g" + std::to_string(j) + ".jsonl"), text);
  }
  box.append(archive / CLAUDE_JOURNAL, claude_line(0));

  box.set_env("TALVONIX_FAULT", "index.commit:1:STOP");
  StoppedRun refresh(box.start_core({"index", "--json"}));
  box.unset_env("TALVONIX_FAULT");
  ASSERT_TRUE(refresh.wait_stopped());

  EXPECT_EQ(records_now(db), records_before);
  const RunOutput found_during = box.run_core({"find", "tiles", "--json", "--limit", "2"});
  EXPECT_EQ(found_during.exit_code, 0);
  EXPECT_EQ(found_during.err, BUSY_FIND);  // no trouble with the index: it was read
  EXPECT_EQ(found_during.out, found_before.out);

  EXPECT_EQ(refresh.finish(), 0);
  EXPECT_EQ(records_now(db), std::to_string(std::stoll(records_before) + JOURNALS * LINES + 1));
}

}  // namespace
