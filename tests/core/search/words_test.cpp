#include "core/search/words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/search/index.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::search::Joined;
using core::search::Order;
using core::search::query_words;
using core::search::WordQuery;
using core::store::sqlite::Connection;
using Strings = std::vector<std::string>;

std::string line(int n, const std::string& text) {
  return R"({"type":"user","timestamp":"2026-03-12T08:)" + std::string(n < 10 ? "0" : "") + std::to_string(n) +
         R"(:00.000Z","sessionId":"s","message":{"role":"user","content":")" + text + "\"}}\n";
}

// `count` rows that hold none of the test words and after them `texts`, so that the rows
// holding a word are few enough for the word index to narrow to.
Strings with_fillers(const Strings& texts, int count = 200) {
  Strings all;
  for (int i = 0; i < count; ++i) all.push_back("filler " + std::to_string(i));
  all.insert(all.end(), texts.begin(), texts.end());
  return all;
}

// One text of `count` distinct tokens that each hold `word`: `lead` and a number before it
// ("t0cache t1cache ..."), so that the word lies inside more terms than a lookup takes.
std::string tokens_holding(const std::string& lead, const std::string& word, int count = 2100) {
  std::string text;
  for (int i = 0; i < count; ++i) text += lead + std::to_string(i) + word + " ";
  return text;
}

// The texts (as JSON string contents) of one journal, and an index over it.
struct Indexed {
  platform_test::TempFolder dir;
  std::string root = (dir / "archive").string();
  std::string cache = (dir / "cache/talks.db").string();
  std::string plain = (dir / "plain.db").string();

  // `minutes`: when not 0, the rows take that many time stamps in turn, so that many share one.
  explicit Indexed(const Strings& texts, int minutes = 0) {
    fs::create_directories(fs::path(root) / "p");
    std::string journal;
    for (size_t i = 0; i < texts.size(); ++i) {
      const int n = static_cast<int>(i);
      journal += line(minutes == 0 ? n : n % minutes, texts[i]);
    }
    std::ofstream(fs::path(root) / "p/j.jsonl", std::ios::binary) << journal;
    core::search::refresh_cache(Strings{root}, cache);
    fs::copy_file(cache, plain);
    Connection conn = Connection::open(plain);
    conn.execute_script(
        "DROP TRIGGER words_pending_insert; DROP TABLE words; DROP TABLE words_terms; DROP TABLE words_pending;");
  }

  Strings texts(const std::string& path, const WordQuery& query) const {
    Connection conn = Connection::open(path);
    Strings out;
    for (const auto& row : query_words(conn, query)) out.push_back(std::get<std::string>(row.at(0)));
    return out;
  }
};

// Rows of another writer: `records_sql` on both copies, then `index_sql`, what it does to the
// word index, on the indexed one.
void write_beside_the_index(const Indexed& index, const std::string& records_sql, const std::string& index_sql) {
  Connection::open(index.plain).execute_script(records_sql);
  Connection::open(index.cache).execute_script(records_sql + index_sql);
}

// The rows of `query` over the index at `path`, its work shared among 4 threads, the lookups of
// broad words made when `bytes_per_lookup` is not 0, in a file taken for another one when
// `inode_off` is not 0 (then there are no shares), each run's terms read at once on one
// thread when `lines_to_share` is large.
std::vector<core::store::sqlite::Row> shared_rows(const std::string& path, WordQuery query,
                                                  std::int64_t bytes_per_lookup, std::uint64_t inode_off,
                                                  std::int64_t lines_to_share = 0) {
  const platform::FileInfo info = platform::file_info(path);
  Connection conn = Connection::open(path);
  conn.begin();
  query.threads = 4;
  query.rows_per_thread = 1;
  query.file = path;
  query.file_id = std::make_pair(info.device, info.inode + inode_off);
  query.bytes_per_lookup = bytes_per_lookup;
  query.lines_to_share = lines_to_share;
  return query_words(conn, query);
}

// Both forms, with and without the word index, over rows that put the words inside other
// words, around separators, in other scripts and in other cases, with digits, and after a NUL
// byte (where LIKE stops reading).
TEST(QueryWords, GivesWhatTheScanGivesForAllAndForAnyWord) {
  const Indexed index(with_fillers({"alpha beta", "xalphay", "Alpha_Beta", "gamma-delta", "ΣΟΦΙΑ σοφία", "omega",
                                    "beta", "delta.gamma", "x%y_z", "🎉alpha", "alp ha", "ALPHA", "kappa\\u0000omega",
                                    "v2024 build42x", "σοφίαkappa", "\\u0000kappa alpha"}));
  struct Case {
    Strings musts, nots;
    Joined joined;
  };
  // clang-format off
  const Case cases[] = {
      {{"alpha"}, {}, Joined::all},
      {{"alpha", "beta"}, {}, Joined::all},
      {{"alpha", "beta"}, {}, Joined::any},
      {{"lph", "omega"}, {}, Joined::any},
      {{"ALPHA"}, {}, Joined::any},  // LIKE's ASCII case rule holds for unlowered words too
      {{"a_b"}, {}, Joined::all},
      {{"_beta"}, {"x"}, Joined::all},
      {{"gamma-d", "ta.g"}, {}, Joined::any},
      {{"σοφ", "x%y"}, {}, Joined::any},
      {{"al", "omega"}, {}, Joined::any},  // a short word: the plain scan
      {{"alpha"}, {"beta"}, Joined::any},
      {{"🎉al"}, {}, Joined::all},
      {{"nothere"}, {}, Joined::any},
      {{"omega"}, {}, Joined::all},  // one row holds it after a NUL byte
      {{"omega", "beta"}, {}, Joined::any},
      {{"kappa"}, {}, Joined::all},
      {{"kappa", "alpha"}, {}, Joined::all},
      {{"2024"}, {}, Joined::all},
      {{"ld42"}, {}, Joined::any},
      {{"v2024", "build42x"}, {}, Joined::all},
      {{"σοφία"}, {}, Joined::all},
      {{"ΣΟΦΙΑ", "kappa"}, {}, Joined::any},  // LIKE leaves other scripts' case alone
      {{"φίαk"}, {}, Joined::all},
      {{"alpha", "a_b"}, {}, Joined::all},  // one word known exactly, one not
      {{"alpha", "lph"}, {"y"}, Joined::all},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.musts.front() + (c.joined == Joined::any ? " (any)" : " (all)"));
    WordQuery query;
    query.question.columns = "text";
    query.question.musts = c.musts;
    query.question.nots = c.nots;
    query.question.joined = c.joined;
    EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
    query.question.order = Order::newest_first;
    query.question.limit = 3;
    EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
  }
  WordQuery none;
  none.question.columns = "text";
  none.question.joined = Joined::any;
  EXPECT_EQ(index.texts(index.cache, none), Strings{});
}

// A word inside tokens, found through the terms that hold it: twice in one token, at a
// token's start or end, beside other such tokens on one line of terms, after a non-ASCII
// byte, and with a separator after it (only the tokens that end with it may hold it then).
TEST(QueryWords, GivesWhatTheScanGivesForAWordInsideTokens) {
  const Indexed index(with_fillers({"cachecache", "xcache", "cachex yy", "1→cache", "a→cachex", "cache", "zzcachezz",
                                    "cach e", "cache.x", "xcache. y", "ca-che"}));
  const Strings words = {"cache", "ache", "cachec", "che.", "cache.", "→cache", "1→ca", "achex", "zcachez"};
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    WordQuery query;
    query.question.columns = "text";
    query.question.musts = {word};
    EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
    query.question.musts = {word, "x"};
    EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
  }
}

// Words inside more terms than a lookup takes, in few rows: each such word is left to LIKE,
// also when every wanted word is so broad, and a word with another run narrows by that run.
TEST(QueryWords, GivesWhatTheScanGivesForWordsInsideTooManyTerms) {
  const std::string caches = tokens_holding("t", "cache");
  const std::string indexes = tokens_holding("u", "index");
  const Indexed index(
      with_fillers({caches, indexes, caches + indexes, "cache-xyz index", "xyz", "zcachez yindexy", "cache index"}));
  struct Case {
    Strings musts;
    Joined joined;
  };
  const Case cases[] = {
      {{"cache", "index"}, Joined::all}, {{"cache"}, Joined::all},        {{"cache-xyz"}, Joined::all},
      {{"cache", "xyz"}, Joined::all},   {{"cache", "xyz"}, Joined::any}, {{"index", "cache", "xyz"}, Joined::all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.musts.front() + (c.joined == Joined::any ? " (any)" : " (all)"));
    WordQuery query;
    query.question.columns = "text";
    query.question.musts = c.musts;
    query.question.joined = c.joined;
    EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
  }
}

// Every wanted word inside more terms than a lookup takes: all their lookups made together on
// several threads, or the plain scan, give the scan's rows. The words lie in terms that share
// beginnings (one prefix lookup for several terms), at a token's end before a separator (also
// too many terms: a word that is more than its run is still tested), after
// a non-ASCII byte, twice in a term, in capitals; some rows are the index's unsure ones (a NUL
// byte, a foreign writer's rows still pending), and lines of terms have the lowest and the
// highest rowids. Beside them: a narrow word alone or among broad ones, a word whose run is
// looked up without its terms, a narrow word in too many rows, a word too short to narrow.
TEST(QueryWords, GivesWhatTheScanGivesForBroadWordsLookedUpTogether) {
  std::string caches;
  std::string indexes;
  std::string arrows;
  for (int i = 0; i < 2100; ++i) {
    caches += "t" + std::to_string(i) + "cache " + (i % 3 == 0 ? "t" + std::to_string(i) + "cachex " : "");
    indexes += "u" + std::to_string(i) + "index ";
    arrows += std::to_string(i % 50) + "→cache" + std::to_string(i) + " ";
  }
  const Indexed index(with_fillers({caches, indexes, arrows, caches + indexes, arrows + " index", "xcache index",
                                    "xcache1 zindexz", "t7cachecache. index.", "Cache INDEX", "cache", "index",
                                    "ca-che index", "xcache\\u0000 index", "🎉cache index", "t9cachex. u3index"}));
  const std::string pending =
      "INSERT INTO records(path, idx, ts, text, low) VALUES ('j', 9000, '2026-03-12T09:00:00.000Z', 'wcache windex', "
      "'wcache windex'), ('j', 9001, '2026-03-12T09:01:00.000Z', 'cache', 'cache' || char(0) || 'index');";
  for (const std::string& path : {index.cache, index.plain}) Connection::open(path).execute_script(pending);
  // A writer that gave its lines of terms the lowest and the highest rowids, and put its row
  // into `words` itself.
  const std::string below_zero =
      "INSERT INTO records(path, idx, ts, text, low) VALUES ('j', 9002, '2026-03-12T09:02:00.000Z', 'qqcacheqq index', "
      "'qqcacheqq index');";
  write_beside_the_index(index, below_zero,
                         "INSERT INTO words(rowid, low) SELECT max(rowid), 'qqcacheqq index' FROM records; "
                         "DELETE FROM words_pending WHERE rec = (SELECT max(rowid) FROM records); "
                         "INSERT INTO words_terms(rowid, term) VALUES (-9223372036854775808, 'qqcacheqq'), "
                         "(9223372036854775807, 'qqcacheqq');");
  struct Case {
    Strings musts, nots;
  };
  const Case cases[] = {
      {{"cache", "index"}, {}},
      {{"cache"}, {}},
      {{"index", "cache"}, {"zindexz"}},
      {{"cache.", "index"}, {}},
      {{"→cache", "index"}, {}},
      {{"cachex", "index"}, {}},
      {{"ca", "index"}, {}},
      {{"cache", "nothere"}, {}},
      {{"cache-x", "ndex"}, {}},
      {{"xcache", "index"}, {}},
      {{"CACHE", "Index"}, {}},
      {{"qqcache"}, {}},
      {{"qqcache", "index"}, {}},
      {{"xcache1"}, {}},
      {{"cache", "index", "xcache1"}, {}},
      {{"t9cachex", "index"}, {}},
      {{"cache", "-index"}, {}},
      {{"cache", "filler"}, {}},
      {{"-filler", "cache"}, {}},
      {{"cache", "fi"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.musts.front() + " " + c.musts.back());
    WordQuery query;
    query.question.columns = "text, ts";
    query.question.musts = c.musts;
    query.question.nots = c.nots;
    query.question.order = Order::newest_first;
    Connection plain = Connection::open(index.plain);
    const auto want = query_words(plain, query);
    for (const std::string& path : {index.cache, index.plain}) {
      for (const std::int64_t bytes_per_lookup : {std::int64_t{0}, std::int64_t{1}}) {
        SCOPED_TRACE(path + " bytes per lookup " + std::to_string(bytes_per_lookup));
        EXPECT_EQ(shared_rows(path, query, bytes_per_lookup, 0), want);
        EXPECT_EQ(shared_rows(path, query, bytes_per_lookup, 0, 1 << 20), want);  // each word's terms read at once
        EXPECT_EQ(shared_rows(path, query, bytes_per_lookup, 1), want);           // another file at the path: no shares
      }
    }
  }

  // The lookups decide what they say: a row whose low was changed behind the index's back
  // (its mark as unsure taken away) still answers as the index knows it, and the scan as low is now.
  const std::string stale = (index.dir / "stale.db").string();
  fs::copy_file(index.cache, stale);
  Connection::open(stale).execute_script(
      "UPDATE records SET low = 'gone' WHERE low = 'xcache index'; "
      "DELETE FROM words_unsure WHERE rec IN (SELECT rowid FROM records WHERE low = 'gone');");
  WordQuery query;
  query.question.columns = "text";
  query.question.musts = {"cache", "index"};
  query.question.order = Order::newest_first;
  const auto has_gone_row = [](const std::vector<core::store::sqlite::Row>& found) {
    return std::find(found.begin(), found.end(), core::store::sqlite::Row{std::string("xcache index")}) != found.end();
  };
  EXPECT_TRUE(has_gone_row(shared_rows(stale, query, 1, 0)));
  EXPECT_FALSE(has_gone_row(shared_rows(stale, query, 0, 0)));
}

// Terms that hold a word and end with it beside terms that go on after the same bytes: a key
// of the terms that no term goes on after is looked up as its one term, the others as
// prefixes, also where the two kinds lie in lines of terms far apart (read by other threads);
// and for broad words, a run's own key looked up as the run and each byte that may follow it
// (digits, letters, bytes of other scripts, a capital lowered) finds every term it stood for,
// and the rows of the runs are crossed, whether their rowids lie close together or far apart.
TEST(QueryWords, GivesWhatTheScanGivesForTermsThatEndWithTheirKeyAndTermsThatGoOn) {
  const std::string caches = tokens_holding("t", "cache");
  const std::string indexes = tokens_holding("u", "index");
  std::string others;
  for (int i = 0; i < 1000; ++i) others += "f" + std::to_string(i) + "q ";
  const Indexed index(with_fillers({caches, indexes, "ycache index", "wcache", "cache", "cache index", "cache9 index",
                                    "cachez index", "cache→x index", "cacheé index", "CacheQ index", "cache_ index",
                                    "indexcache", others, "ycache7 index", "wcachew", "xcache"}));
  const Strings words[] = {{"cache", "index"}, {"cache"},  {"ycache"},          {"ycache", "index"},
                           {"wcache"},         {"xcache"}, {"cachez", "index"}, {"cache→", "index"}};
  const auto expect_the_scans_rows = [&index, &words] {
    for (const Strings& musts : words) {
      SCOPED_TRACE(musts.front() + " " + musts.back());
      WordQuery query;
      query.question.columns = "text, ts";
      query.question.musts = musts;
      query.question.order = Order::newest_first;
      Connection plain = Connection::open(index.plain);
      const auto want = query_words(plain, query);
      Connection cache = Connection::open(index.cache);
      EXPECT_EQ(query_words(cache, query), want);
      EXPECT_EQ(shared_rows(index.cache, query, 1, 0), want);
      EXPECT_EQ(shared_rows(index.cache, query, 1, 0, 1 << 20), want);  // each word's terms read at once
    }
  };
  expect_the_scans_rows();

  // Two rows a writer gave rowids far from all others, in `words` as its rows are: the rows
  // found for each run then lie too far apart for bitmaps of their range.
  const std::string far_rows =
      "INSERT INTO records(rowid, path, idx, ts, text, low) VALUES "
      "(-5, 'j', 9000, '2026-03-12T09:00:00.000Z', 'cache index far', 'cache index far'), "
      "(4611686018427387904, 'j', 9001, '2026-03-12T09:01:00.000Z', 'cachez index far', 'cachez index far');";
  write_beside_the_index(index, far_rows,
                         "INSERT INTO words(rowid, low) VALUES (-5, 'cache index far'), "
                         "(4611686018427387904, 'cachez index far'); "
                         "DELETE FROM words_pending WHERE rec IN (-5, 4611686018427387904);");
  expect_the_scans_rows();
}

// Broad words inside terms of so many beginnings that their lookups are made in parts, by the
// first byte of their keys: a row found by one key alone is found from whichever part holds it,
// and so is the run's own key (the run at a term's beginning, in some part), where the same key
// comes again from terms far apart (read by other threads) and a whole term's key stands beside
// the key of a term that goes on after it.
TEST(QueryWords, GivesWhatTheScanGivesForBroadWordsOfManyBeginnings) {
  const std::string firsts = "0123456789abcdefghijklmnopqrstuvwxyz";
  const auto beginning = [&firsts](int i) {
    return firsts.substr(static_cast<size_t>(i) % 36, 1) + std::to_string(i / 36);
  };
  std::string whole_terms;
  std::string going_on;
  for (int i = 0; i < 3000; ++i) {
    whole_terms += beginning(i) + "index " + beginning(i) + "cache ";
    going_on += beginning(i) + "indexz " + beginning(i) + "cachez ";
  }
  Strings texts = {whole_terms};
  // A row for each of a few beginnings spread over the first bytes, found by their keys alone.
  for (const int i : {0, 9, 10, 13, 18, 23, 35, 2999})
    texts.push_back(beginning(i) + "indexq " + beginning(i) + "cacheq");
  texts.push_back("éindexq écacheq");  // a first byte past ASCII
  for (const char* own : {"indexes cacheq", "index7 cache", "indexé cacheé", "Index Cache"}) texts.push_back(own);
  texts.push_back(going_on);
  const Indexed index(with_fillers(texts));
  const Strings words[] = {{"index"}, {"cache"}, {"index", "cache"}, {"9index", "cache"}, {"0index"}};
  Connection plain = Connection::open(index.plain);
  for (const Strings& musts : words) {
    SCOPED_TRACE(musts.front() + " " + musts.back());
    WordQuery query;
    query.question.order = Order::newest_first;
    query.question.columns = "text, ts";
    query.question.musts = musts;
    const auto want = query_words(plain, query);
    // In pieces on the threads, and each word's terms read at once.
    for (const std::int64_t lines_to_share : {std::int64_t{0}, std::int64_t{1} << 20}) {
      EXPECT_EQ(shared_rows(index.cache, query, 1, 0, lines_to_share), want);
    }
  }
}

// Writers that know nothing of the rows the word index is unsure of: one that deletes rows
// without telling `words` and so gives their rowids again to new rows, one whose rows hold a
// NUL byte, one that changes a row in place, each followed by a refresh of a program that
// takes the pending rows into `words` and knows no more. Every answer stays the scan's.
TEST(QueryWords, GivesWhatTheScanGivesAfterWritersThatKnowNothingOfItsDoubts) {
  const Indexed index(with_fillers({"alpha one", "beta two", "gamma three"}));
  const std::string takes_pending =
      "INSERT INTO words(rowid, low) SELECT r.rowid, replace(r.low, char(0), ' ') FROM words_pending p "
      "JOIN records r ON r.rowid = p.rec; DELETE FROM words_pending;";
  const auto insert = [](const std::string& low) {
    return "INSERT INTO records(path, idx, ts, text, low) VALUES ('j', (SELECT max(idx) + 1 FROM records), "
           "'2026-03-12T09:00:00.000Z', " +
           low + ", " + low + ");";
  };
  const std::string changes[] = {
      "DELETE FROM records WHERE rowid = (SELECT max(rowid) FROM records);" + insert("'delta four'") + takes_pending,
      insert("'zeta' || char(0) || 'omega'") + takes_pending,
      "UPDATE records SET low = 'epsilon', text = 'epsilon' WHERE low = 'alpha one';" + takes_pending,
      insert("'kappa alpha'"),  // still pending
  };
  const Strings words = {"alpha", "gamma", "three", "delta", "zeta", "omega", "epsilon", "kappa"};
  for (const auto& change : changes) {
    SCOPED_TRACE(change);
    {
      Connection conn = Connection::open(index.cache);
      conn.execute_script(change);
    }
    fs::copy_file(index.cache, index.plain, fs::copy_options::overwrite_existing);
    {
      Connection conn = Connection::open(index.plain);
      conn.execute_script(
          "DROP TRIGGER words_pending_insert; DROP TABLE words; DROP TABLE words_terms; DROP TABLE words_pending;");
    }
    for (const auto& word : words) {
      SCOPED_TRACE(word);
      WordQuery query;
      query.question.columns = "text";
      query.question.musts = {word};
      EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
      query.question.musts = {word, "alpha"};
      query.question.joined = Joined::any;
      EXPECT_EQ(index.texts(index.cache, query), index.texts(index.plain, query));
    }
  }
}

// Shared among threads, each share read on a connection of its own, a query gives the rows
// the one statement gives: the same rows newest first, equal time stamps in rowid order, cut
// to the limit; with candidates (the word index) and without. And where the file at the path
// is not the one read, the one statement runs.
TEST(QueryWords, SharedAmongThreadsGivesWhatOneStatementGives) {
  Strings texts;
  for (int i = 0; i < 60; ++i) {
    texts.push_back(i % 13 == 5  ? "delta alpha " + std::to_string(i)
                    : i % 3 == 0 ? "gamma " + std::to_string(i)
                                 : "alpha beta " + std::to_string(i));
  }
  const Indexed index(texts, 7);
  struct Case {
    Strings musts;
    std::int64_t limit;
  };
  // alpha and gamma are in too many rows for the word index (the rowid range is shared out),
  // delta in few (its candidates are).
  const Case cases[] = {{{"alpha"}, 0}, {{"alpha"}, 5}, {{"gamma"}, 0},          {{"alpha", "beta"}, 11},
                        {{"al"}, 0},    {{"delta"}, 0}, {{"delta", "alpha"}, 3}, {{"nothere"}, 0}};
  for (const std::string& path : {index.cache, index.plain}) {
    const platform::FileInfo info = platform::file_info(path);
    for (const auto& c : cases) {
      SCOPED_TRACE(path + ": " + c.musts.front() + " limit " + std::to_string(c.limit));
      WordQuery query;
      query.question.columns = "text, ts";
      query.question.musts = c.musts;
      query.question.order = Order::newest_first;
      query.question.limit = c.limit;
      Connection conn = Connection::open(path);
      const auto alone = query_words(conn, query);
      conn.begin();
      query.threads = 4;
      query.rows_per_thread = 1;
      query.file = path;
      query.file_id = std::make_pair(info.device, info.inode);
      EXPECT_EQ(query_words(conn, query), alone);
      query.file_id = std::make_pair(info.device, info.inode + 1);
      EXPECT_EQ(query_words(conn, query), alone);
      conn.rollback();
    }
  }
}

// The rows of `query` on the index at `path` from one statement, and shared among threads.
std::pair<std::vector<core::store::sqlite::Row>, std::vector<core::store::sqlite::Row>> alone_and_shared(
    const std::string& path, const WordQuery& query) {
  WordQuery shared = query;
  shared.threads = 4;
  shared.rows_per_thread = 1;
  shared.file = path;
  const platform::FileInfo info = platform::file_info(path);
  shared.file_id = std::make_pair(info.device, info.inode);
  Connection conn = Connection::open(path);
  auto alone = query_words(conn, query);
  conn.begin();  // the work is shared only inside a read
  return {std::move(alone), query_words(conn, shared)};
}

// Rows shared out among threads come in the one statement's order also where their stamps
// are not all texts (NULL, numbers, a blob), where one stamp begins another, where a stamp
// is longer than most, where stamps differ only past their first 24 bytes, and where they
// end in zero bytes; also where many share one stamp.
TEST(QueryWords, SharedAmongThreadsOrdersStampsOfEveryKind) {
  Strings texts;
  for (int i = 0; i < 60; ++i) texts.push_back("alpha " + std::to_string(i));
  const Indexed index(texts, 5);
  struct Case {
    std::string name;
    std::string script;  // what is done to the stamps
  };
  const Case cases[] = {
      {"every type",
       "UPDATE records SET ts = NULL WHERE rowid % 7 = 1; UPDATE records SET ts = rowid % 3 WHERE rowid % 7 = 2;"
       "UPDATE records SET ts = 2.5 WHERE rowid % 7 = 3; UPDATE records SET ts = x'00' WHERE rowid % 7 = 4;"},
      {"one stamp begins another",
       "UPDATE records SET ts = substr(ts, 1, 16) WHERE rowid % 3 = 1;"
       "UPDATE records SET ts = substr(ts, 1, 19) WHERE rowid % 3 = 2;"},
      {"long stamps", "UPDATE records SET ts = ts || '+00:00 and then some more' WHERE rowid % 4 = 1;"},
      {"stamps alike past their first 24 bytes",
       "UPDATE records SET ts = ts || '.' || (rowid % 3) WHERE rowid % 2 = 0;"},
      {"stamps that end in zero bytes",
       "UPDATE records SET ts = substr(ts, 1, 22) || char(0) WHERE rowid % 4 = 1;"
       "UPDATE records SET ts = substr(ts, 1, 22) || char(0, 0) WHERE rowid % 4 = 2;"
       "UPDATE records SET ts = substr(ts, 1, 22) || char(0, 49) WHERE rowid % 4 = 3;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (index.dir / (std::to_string(&c - cases) + ".db")).string();
    fs::copy_file(index.plain, path);
    {
      Connection conn = Connection::open(path);
      conn.execute_script(c.script);
    }
    for (const std::int64_t limit : {0, 9}) {
      SCOPED_TRACE(limit);
      WordQuery query;
      query.question.columns = "text, ts";
      query.question.musts = {"alpha"};
      query.question.order = Order::newest_first;
      query.question.limit = limit;
      const auto [alone, shared] = alone_and_shared(path, query);
      EXPECT_EQ(shared, alone);
    }
  }
}

// The caller's read beside a query is made exactly once and sees what the query's own
// connection sees, wherever it is made: on a connection of its own (the work shared), on the
// query's (not shared, another file at the path, no candidates), and again on the query's
// after it failed on the other.
TEST(QueryWords, MakesTheReadBesideOnceInTheStateOfTheQuery) {
  const Indexed index(with_fillers({"delta one", "delta two", "omega"}));
  const platform::FileInfo info = platform::file_info(index.cache);
  struct Case {
    std::string name;
    std::string word;
    int threads;
    bool is_same_file;
    bool fails_elsewhere;
    bool is_made_elsewhere;  // where it is made at last: not on the query's connection
  };
  const Case cases[] = {
      {"shared", "filler", 4, true, false, true},         {"shared, candidates", "delta", 4, true, false, true},
      {"no candidate", "nothere", 4, true, false, true},  {"one thread", "filler", 1, true, false, false},
      {"another file", "filler", 4, false, false, false}, {"failed elsewhere", "filler", 4, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = Connection::open(index.cache);
    conn.begin();
    const auto state = [](Connection& on) { return on.query("SELECT count(*), max(rowid) FROM records"); };
    const auto before = state(conn);
    WordQuery query;
    query.question.columns = "text";
    query.question.musts = {c.word};
    query.question.order = Order::newest_first;
    query.threads = c.threads;
    query.rows_per_thread = 1;
    query.file = index.cache;
    query.file_id = std::make_pair(info.device, info.inode + (c.is_same_file ? 0 : 1));
    int calls = 0;
    bool is_elsewhere = false;
    std::vector<core::store::sqlite::Row> seen;
    query.beside = [&](Connection& on) {
      if (c.fails_elsewhere && &on != &conn) throw std::runtime_error("failed");
      seen = state(on);
      is_elsewhere = &on != &conn;
      ++calls;
    };
    const auto rows = query_words(conn, query);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, before);
    EXPECT_EQ(is_elsewhere, c.is_made_elsewhere);
    query.beside = nullptr;
    EXPECT_EQ(query_words(conn, query), rows);
    conn.rollback();
  }
}

// What the read beside a query throws on the query's own connection reaches the caller.
TEST(QueryWords, ThrowsWhatTheReadBesideThrowsOnTheQuerysConnection) {
  const Indexed index(with_fillers({"delta one"}));
  const platform::FileInfo info = platform::file_info(index.cache);
  Connection conn = Connection::open(index.cache);
  conn.begin();
  WordQuery query;
  query.question.columns = "text";
  query.question.musts = {"filler"};
  query.question.order = Order::newest_first;
  query.threads = 4;
  query.rows_per_thread = 1;
  query.file = index.cache;
  query.file_id = std::make_pair(info.device, info.inode);
  query.beside = [](Connection& on) { (void)on.query("SELECT * FROM no_such_table"); };
  EXPECT_THROW(query_words(conn, query), core::store::sqlite::Error);
}

// SQLite's reads of the database files, counted apart on the thread that swapped them in (the
// query's caller) and on the others (its helpers); those of one side fail with EIO from its
// `fail_from`-th read on, `fail_count` of them. Swapped back when it goes.
class FailingReads {
 public:
  enum class Side { caller, helpers };
  FailingReads(Side side, int fail_from, int fail_count) {
    s_caller = std::this_thread::get_id();
    s_side = side;
    s_fail_from = fail_from;
    s_fail_count = fail_count;
    s_caller_reads = 0;
    s_helper_reads = 0;
    s_real = platform::sys::pread;
    platform::sys::pread = &pread;
  }
  ~FailingReads() { platform::sys::pread = s_real; }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
  static int reads(Side side) { return side == Side::caller ? s_caller_reads : s_helper_reads; }

 private:
  static ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    const Side side = std::this_thread::get_id() == s_caller ? Side::caller : Side::helpers;
    const int n = ++(side == Side::caller ? s_caller_reads : s_helper_reads);
    if (side == s_side && n >= s_fail_from && n - s_fail_from < s_fail_count) {
      errno = EIO;
      return -1;
    }
    return s_real(fd, buffer, size, offset);
  }
  static inline std::thread::id s_caller;
  static inline Side s_side = Side::caller;
  static inline int s_fail_from = 0;
  static inline int s_fail_count = 0;
  static inline std::atomic<int> s_caller_reads{0};
  static inline std::atomic<int> s_helper_reads{0};
  static inline ssize_t (*s_real)(int, void*, size_t, off_t) = nullptr;
};

// A query of broad words shares its work several times over (the terms, the lookups, the
// rows) among the same helpers. Where helpers' reads fail, early or late, once or from then on
// (a helper losing its connection in one sharing, the next one's work without it), the
// answer is the one thread's; also with more helpers than most sharings have work for, and
// with one. Where the caller's own reads fail from some point on, the query gives the answer
// or throws what they threw, and its helpers end with it.
TEST(QueryWords, SharedWorkOutlivesHelpersThatFailAndStopsWithTheCaller) {
  const std::string caches = tokens_holding("t", "cache");
  const std::string indexes = tokens_holding("u", "index");
  const Indexed index(with_fillers(
      {caches, indexes, caches + indexes, "xcache index", "cache", "index", "t9cachex. u3index", "cache index"}));
  WordQuery query;
  query.question.columns = "text, ts";
  query.question.musts = {"cache", "index"};
  query.question.order = Order::newest_first;
  Connection plain = Connection::open(index.plain);
  const auto want = query_words(plain, query);
  ASSERT_FALSE(want.empty());
  const auto rows = [&](int threads) {
    const platform::FileInfo info = platform::file_info(index.cache);
    Connection conn = Connection::open(index.cache);
    conn.begin();
    WordQuery shared = query;
    shared.threads = threads;
    shared.rows_per_thread = 1;
    shared.file = index.cache;
    shared.file_id = std::make_pair(info.device, info.inode);
    shared.bytes_per_lookup = 1;
    shared.lines_to_share = 0;
    return query_words(conn, shared);
  };
  using Side = FailingReads::Side;
  int helper_reads = 0;
  int caller_reads = 0;
  {
    const FailingReads counted(Side::helpers, 0, 0);
    ASSERT_EQ(rows(4), want);
    helper_reads = FailingReads::reads(Side::helpers);
    caller_reads = FailingReads::reads(Side::caller);
  }
  ASSERT_GT(helper_reads, 8);
  ASSERT_GT(caller_reads, 8);
  // Where the reads fail: from the point `sixteenths` of that side's reads of a run without
  // failures, once or from then on; most near the end, where the sharings are short.
  struct Case {
    Side side;
    int threads;
    int sixteenths;
    bool is_once;
  };
  std::vector<Case> cases;
  for (const int sixteenths : {0, 2, 4, 8, 10, 12, 13, 14, 15}) {
    for (const bool is_once : {true, false}) cases.push_back({Side::helpers, 4, sixteenths, is_once});
    cases.push_back({Side::helpers, 16, sixteenths, false});  // more helpers than most sharings have jobs for
    cases.push_back({Side::caller, sixteenths % 2 == 0 ? 4 : 16, sixteenths, false});
  }
  cases.push_back({Side::helpers, 2, 0, true});  // one helper
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side == Side::caller ? "the caller's" : "helpers'") + " reads failing at " +
                 std::to_string(c.sixteenths) + "/16, " + (c.is_once ? "once" : "from then on") + ", " +
                 std::to_string(c.threads) + " threads");
    const int reads = c.side == Side::caller ? caller_reads : helper_reads;
    const FailingReads failing(c.side, std::max(1, reads * c.sixteenths / 16), c.is_once ? 1 : 1 << 30);
    if (c.side == Side::helpers) {
      EXPECT_EQ(rows(c.threads), want);
      continue;
    }
    try {
      EXPECT_EQ(rows(c.threads), want);
    } catch (const core::store::sqlite::Error&) {
      // what the caller's read threw
    }
  }
}

}  // namespace
