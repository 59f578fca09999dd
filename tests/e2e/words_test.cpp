// The word index beside the records only narrows which rows a search tests: find gives byte for
// byte the answer it gives over a copy of the same index without the word index (which searches
// by scanning every row), for a table of queries, after a first build and after every kind of
// change a refresh meets (a journal grown, rewritten, shortened, removed; a rebuild). And an
// index written without the word index gains it at its next refresh.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using support::RunOutput;
using support::Sandbox;

const fs::path SEARCH_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/e2e/data/search";
const fs::path CORE_DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests/core/data";
const fs::path REAL = fs::path(TALVONIX_SHARED_DIR) / "fixtures/real";
const std::string WORDS_JOURNAL = "words/-w-words/cccc-3333.jsonl";

std::string claude_line(int n, const std::string& text) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "2026-03-%02dT%02d:%02d:00.000Z", 11 + n / 1440 % 9, n / 60 % 24, n % 60);
  return std::string(R"({"type":"user","timestamp":")") + stamp +
         R"(","sessionId":"cccc-3333","message":{"role":"user","content":")" + text + "\"}}\n";
}

// Texts that test the edges of the narrowing, as JSON string contents.
const std::vector<std::string> EDGE_TEXTS = {
    "Привет, Мир! проверка индекса",
    "ΟΔΥΣΣΕΥΣ came home; so did Odysseus",
    "İstanbul and ISTANBUL and istanbul",
    "party 🎉🎉 time, emoji🎉inside",
    "100% sure_thing: a\\\\b and c\\\\d, 50%off",
    "broken \\ufffd byte and \\ud800 alone",
    "tiles across the mosaic-tiles/kitchen_tiles.txt",
    "x y z ab cd abc",
    "quote \\\"marks\\\" and 'single'",
    "nul\\u0000after kitchen",
    "v2024 build42x abc123def",
};

// A small generated archive: words from a short list, some of them invented, in lines of one
// to a few hundred words, and the edge texts among them.
std::string generated_journal(int lines, std::uint32_t seed) {
  static const std::vector<std::string> vocabulary = {
      "the",      "tiles", "kitchen", "index",  "cache",  "refresh",          "error", "nutorquinpha", "dorquawil",
      "pimphara", "grout", "Mosaic",  "border", "ERROR:", "path/to/file.cpp", "a_b_c", "x%y",          "tor",
      "quin",     "pha"};
  std::string out;
  for (int n = 0; n < lines; ++n) {
    std::string text;
    if (n % 7 == 3) {
      text = EDGE_TEXTS[(n / 7) % EDGE_TEXTS.size()];
    } else {
      const int words = 1 + static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 24) % (n % 11 == 0 ? 400 : 12);
      for (int w = 0; w < words; ++w) {
        seed = seed * 1664525u + 1013904223u;
        text += (w ? " " : "") + vocabulary[(seed >> 16) % vocabulary.size()];
      }
    }
    out += claude_line(n, text);
  }
  return out;
}

// The queries: rare, common and several words, minus words, LIKE's special characters, other
// scripts and their case rules, words inside tokens and across their separators, and words too
// short for the index.
const std::vector<std::string> QUERIES = {
    "nutorquinpha",
    "tiles",
    "index cache refresh",
    "tiles -kitchen",
    "error -x",
    "%",
    "_",
    "\\",
    "100%",
    "sure_thing",
    "a\\b",
    "x%y",
    "мир",
    "ПРИВЕТ, МИР",
    "οδυσσευς",
    "ΟΔΥΣΣΕΥΣ",
    "İstanbul",
    "istanbul",
    "🎉",
    "emoji🎉inside",
    "\xef\xbf\xbd",
    "a",
    "ab",
    "quin",
    "orquin",
    "quinpha",
    "iles",
    "tiles/kit",
    "mosaic-tiles",
    "path/to",
    "to/file",
    "_b_",
    "\"marks\"",
    "'single'",
    "border grout -the",
    "ernotthere",
    "after",
    "nul",
    "kitchen",
    "2024",
    "build42x",
    "c123d",
    "v2024 abc123def",
    "KITCHEN Tiles",
};

struct World {
  Sandbox box;
  fs::path archive = box.root() / "archive";
  fs::path db = box.root() / "cache/talks.db";
  fs::path plain = box.root() / "plain/talks.db";

  World() {
    fs::copy(SEARCH_DATA, archive, fs::copy_options::recursive);
    fs::copy_file(CORE_DATA / "claude_kinds.jsonl", archive / "claude_kinds.jsonl");
    fs::copy_file(CORE_DATA / "codex_kinds.jsonl", archive / "codex_kinds.jsonl");
    box.write(archive / WORDS_JOURNAL, generated_journal(300, 7));
    fs::create_directories(db.parent_path());
    fs::create_directories(plain.parent_path());
    std::string roots = archive.string();
    // Real journals are read where they lie, when this machine has them.
    if (fs::is_directory(REAL))
      roots += ";" + (REAL / "claude/projects").string() + ";" + (REAL / "codex/sessions").string();
    box.set_env("TZ", "UTC0");
    box.set_env("TALKS_ROOTS", roots);
  }

  RunOutput index(const fs::path& at) {
    box.set_env("TALKS_CACHE", at.string());
    return box.run_core({"index", "--json"});
  }

  // find over the index at `at` as it lies: with its writer lock held here, the search's own
  // refresh finds it busy and leaves it as it is.
  RunOutput find(const fs::path& at, const std::string& query) {
    const platform::UniqueFd lock = held(at);
    return find_held(at, query);
  }
  static platform::UniqueFd held(const fs::path& at) {
    platform::UniqueFd lock = platform::open_lock_file(at.string() + ".lock");
    EXPECT_TRUE(platform::try_lock(lock.get()));
    return lock;
  }
  RunOutput find_held(const fs::path& at, const std::string& query) const {
    return box.run_core_with({"find", query, "--json", "--limit", "1000", "--full"}, {{"TALKS_CACHE", at.string()}});
  }

  // A copy of the index without the word index.
  void make_plain() {
    fs::copy_file(db, plain, fs::copy_options::overwrite_existing);
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(plain.c_str(), &conn), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(conn,
                           "DROP TRIGGER words_pending_insert; DROP TABLE words; DROP TABLE words_terms; "
                           "DROP TABLE words_pending;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(conn);
    sqlite3_close(conn);
  }

  void expect_same_answers(const std::string& state) {
    SCOPED_TRACE(state);
    const RunOutput built = index(db);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    make_plain();
    const platform::UniqueFd db_lock = held(db);
    const platform::UniqueFd plain_lock = held(plain);
    // Some hundred runs of the checked build: a few at a time, or the test outlasts its limit
    // on a machine busy with the rest of the suite.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
      askers.emplace_back([&] {
        for (std::size_t i = next++; i < QUERIES.size(); i = next++) {
          const std::string& query = QUERIES[i];
          const RunOutput narrowed = find_held(db, query);
          const RunOutput scanned = find_held(plain, query);
          EXPECT_EQ(narrowed.exit_code, 0) << state << ": " << query << ": " << narrowed.err;
          EXPECT_EQ(narrowed.out, scanned.out) << state << ": " << query;
          EXPECT_EQ(narrowed.err, scanned.err) << state << ": " << query;
        }
      });
    }
    for (std::thread& asker : askers) asker.join();
  }
};

TEST(WordIndex, AnswersAsTheScanOfEveryRowThroughEveryChange) {
  World w;
  w.expect_same_answers("first build");

  std::ofstream(w.archive / WORDS_JOURNAL, std::ios::binary | std::ios::app)
      << claude_line(900, "grown: nutorquinpha again and 🎉") << claude_line(901, "Привет снова");
  w.expect_same_answers("grown");

  w.box.write(w.archive / WORDS_JOURNAL, generated_journal(320, 11));
  w.expect_same_answers("rewritten");

  w.box.write(w.archive / WORDS_JOURNAL, generated_journal(40, 11));
  w.expect_same_answers("shortened");

  fs::remove(w.archive / "claude_kinds.jsonl");
  w.expect_same_answers("removed");

  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(w.db.c_str(), &conn), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(conn, "UPDATE meta SET value = 'earlier' WHERE key = 'reader_version'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(conn);
  w.expect_same_answers("rebuilt");
}

// An index of the release before the word index, and one whose rows another writer added
// without it: the next refresh takes them in, and until then a search still finds those rows.
TEST(WordIndex, IsGainedInPlaceAndRowsWrittenWithoutItAreStillFound) {
  World w;
  ASSERT_EQ(w.index(w.db).exit_code, 0);
  w.make_plain();
  const RunOutput before = w.find(w.plain, "nutorquinpha");

  // The plain copy refreshed: it gains the word index and answers as before.
  ASSERT_EQ(w.index(w.plain).exit_code, 0);
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(w.plain.c_str(), &conn), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(conn, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'words%'", -1, &statement, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_GT(sqlite3_column_int(statement, 0), 3);
  sqlite3_finalize(statement);
  sqlite3_close(conn);
  EXPECT_EQ(w.find(w.plain, "nutorquinpha").out, before.out);

  // A row inserted by a writer that knows nothing of the word index.
  ASSERT_EQ(sqlite3_open(w.db.c_str(), &conn), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(conn,
                         "INSERT INTO records SELECT path, idx + 10000, '2027-01-01T00:00:00Z', source, kind, role, "
                         "'zebraquokka here', 'zebraquokka here', session, call_id, exit_code, sub FROM records "
                         "WHERE path LIKE '%cccc-3333.jsonl' LIMIT 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(conn);
  sqlite3_close(conn);
  const RunOutput pending = w.find(w.db, "zebraquokka");
  EXPECT_NE(pending.out.find("zebraquokka here"), std::string::npos) << pending.out;
  ASSERT_EQ(w.index(w.db).exit_code, 0);
  EXPECT_EQ(w.find(w.db, "zebraquokka").out, pending.out);
}

}  // namespace
