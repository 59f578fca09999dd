// The word query of the chat index on an index that exists already: for the given words, the
// rows holding any of them (the hint's form: no order, no limit) and the rows holding all of
// them (find's form, newest first), each timed over repeated runs, with the word index and, on
// a copy of the index without it, by the scan of every row. Prints the median times, the row
// counts, and the size of the word index beside the size of the file.
//
//   words_bench DB WORD... [--runs N]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/search/words.hpp"
#include "core/store/sqlite_db.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::search::Joined;
using core::search::WordQuery;

struct Timing {
  double median_ms;
  size_t rows;
};

Timing timed(const std::string& db, const WordQuery& query, int runs) {
  core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(db);
  std::vector<double> times;
  size_t rows = 0;
  for (int i = 0; i <= runs; ++i) {  // the first run warms the page cache and is not counted
    const auto start = Clock::now();
    rows = core::search::query_words(conn, query).size();
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], rows};
}

double table_mb(const std::string& db, const char* like) {
  core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(db);
  const auto rows =
      conn.query(std::string("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE '") + like + "'");
  return static_cast<double>(std::get<std::int64_t>(rows.at(0).at(0))) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: words_bench DB WORD... [--runs N]\n");
    return 2;
  }
  const std::string db = argv[1];
  std::vector<std::string> words;
  int runs = 20;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      words.emplace_back(argv[i]);
    }
  }
  const std::string plain = db + ".plain";
  fs::copy_file(db, plain, fs::copy_options::overwrite_existing);
  {
    core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(plain);
    conn.execute_script(
        "DROP TRIGGER words_pending_insert; DROP TABLE words; DROP TABLE words_terms; DROP TABLE words_pending;");
  }
  {
    core::store::sqlite::Connection conn = core::store::sqlite::Connection::open(db);
    std::printf("records: %lld\n",
                static_cast<long long>(std::get<std::int64_t>(conn.query("SELECT count(*) FROM records").at(0).at(0))));
  }
  const double file_mb = static_cast<double>(fs::file_size(db)) / 1e6;
  const double words_mb = table_mb(db, "words%");
  std::printf("talks.db %.1f MB, of which the word index %.1f MB (%.3f x the file without it)\n", file_mb, words_mb,
              file_mb / (file_mb - words_mb));
  for (const Joined joined : {Joined::any, Joined::all}) {
    WordQuery query;
    query.question.columns = joined == Joined::any ? "path, idx, sub" : "ts, text";
    query.question.musts = words;
    query.question.joined = joined;
    query.question.order = joined == Joined::any ? core::search::Order::none : core::search::Order::newest_first;
    const Timing narrowed = timed(db, query, runs);
    const Timing scanned = timed(plain, query, std::max(1, runs / 5));
    std::printf("%s of %zu words: %zu rows; word index %.2f ms, scan of every row %.2f ms (medians)\n",
                joined == Joined::any ? "any" : "all", words.size(), narrowed.rows, narrowed.median_ms,
                scanned.median_ms);
    if (narrowed.rows != scanned.rows) std::printf("  ROW COUNTS DIFFER: %zu by the scan\n", scanned.rows);
  }
  fs::remove(plain);
  return 0;
}
