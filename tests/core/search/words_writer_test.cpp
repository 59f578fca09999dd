#include "core/search/words_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/search/index.hpp"
#include "core/search/row_tokens.hpp"
#include "core/search/words_builder.hpp"
#include "core/store/sqlite_db.hpp"
#include "support/temp_folder.hpp"

namespace {

using core::search::WordsWriter;
using core::store::sqlite::Connection;
using Strings = std::vector<std::string>;
// Journals written each in its own savepoint, some of them taken back: the word index names
// exactly the rows that stay, whether they were still gathered when a later journal was taken
// back or written before, and also after a journal large enough to be written inside its own
// savepoint was taken back (its rowids then come again for the next journal's rows); and
// words_unsure names exactly the rows that stay with a NUL byte, its triggers live again. Both
// for an index made anew over no rows (written on a thread of its own and copied in) and for
// one made beside rows already there (written in place).
TEST(WordsWriter, NamesExactlyTheRowsThatStayThroughJournalsTakenBack) {
  std::string large;
  for (int i = 0; large.size() < (size_t{9} << 20); ++i) large += "w" + std::to_string(1000000 + i) + " ";
  struct Journal {
    Strings texts;
    bool is_kept;
  };
  const std::string nul(1, '\0');
  const Journal journals[] = {
      {{"alpha beta", "beta" + nul + "gamma"}, true},
      {{"gamma delta", "alpha" + nul}, false},
      {{"delta omega"}, true},
      {{"omega " + large, nul + "kappa"}, false},
      {{"kappa zeta", "alpha" + nul + "zeta"}, true},
      {{"sigma"}, false},
  };
  const Strings tokens = {"prior", "alpha", "beta",  "gamma",    "delta",   "omega",
                          "kappa", "zeta",  "sigma", "w1000000", "w1000999"};
  for (const bool has_prior_row : {false, true}) {
    SCOPED_TRACE(has_prior_row ? "in place" : "made anew");
    const platform_test::TempFolder dir;
    Connection conn = Connection::open((dir / "talks.db").string());
    conn.execute_script(core::search::SCHEMA);
    conn.begin();
    if (has_prior_row) conn.execute("INSERT INTO records(path, low) VALUES ('i', 'prior' || char(0) || 'alpha')");
    {
      WordsWriter words(conn);
      for (const auto& journal : journals) {
        words.journal_begins();
        conn.execute("SAVEPOINT journal");
        for (const auto& text : journal.texts) {
          conn.execute("INSERT INTO records(path, low) VALUES ('j', ?)", {text});
          words.add(conn.last_insert_rowid(), text);
        }
        if (!journal.is_kept) conn.execute("ROLLBACK TO journal");
        conn.execute("RELEASE journal");
        if (!journal.is_kept) words.rolled_back();
      }
      words.finish();
    }
    conn.commit();

    std::map<std::string, std::set<std::int64_t>> want, named;
    for (const auto& row : conn.query("SELECT rowid, low FROM records")) {
      for (const auto& token : tokens) {
        if (std::get<std::string>(row.at(1)).find(token) != std::string::npos) {
          want[token].insert(std::get<std::int64_t>(row.at(0)));
        }
      }
    }
    for (const auto& token : tokens) {
      for (const auto& row : conn.query("SELECT rowid FROM words WHERE words MATCH ?", {'"' + token + '"'})) {
        named[token].insert(std::get<std::int64_t>(row.at(0)));
      }
      // words_terms lists every term `words` holds (a term of rows taken back may stay).
      if (want.contains(token)) {
        EXPECT_FALSE(conn.query("SELECT 1 FROM words_terms WHERE term GLOB ?", {"*" + token + "*"}).empty()) << token;
      }
    }
    EXPECT_EQ(named, want);
    EXPECT_EQ(want["alpha"].size(), has_prior_row ? 3u : 2u);  // the journals kept are all there
    EXPECT_EQ(want["kappa"].size(), 1u);
    EXPECT_EQ(conn.query("SELECT 1 FROM words_pending").size(), 0u);
    EXPECT_EQ(conn.query("INSERT INTO words(words, rank) VALUES ('integrity-check', 0)").size(), 0u);
    // The builder's side file went before the commit.
    EXPECT_FALSE(std::filesystem::exists(core::search::words_build_file((dir / "talks.db").string())));

    // words_unsure names exactly the rows kept whose low holds a NUL byte, and its triggers are
    // there again for the writers that come after: one that inserts such a row, one that deletes.
    const auto unsure = [&conn] {
      std::set<std::int64_t> ids;
      for (const auto& row : conn.query("SELECT rec FROM words_unsure")) ids.insert(std::get<std::int64_t>(row.at(0)));
      return ids;
    };
    std::set<std::int64_t> nul_rows;
    for (const auto& row : conn.query("SELECT rowid FROM records WHERE instr(low, char(0)) > 0")) {
      nul_rows.insert(std::get<std::int64_t>(row.at(0)));
    }
    EXPECT_EQ(nul_rows.size(), has_prior_row ? 3u : 2u);
    EXPECT_EQ(unsure(), nul_rows);
    EXPECT_EQ(conn.query("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name IN ('words_pending_insert', "
                         "'words_unsure_insert', 'words_unsure_delete', 'words_unsure_update')")
                  .size(),
              4u);
    conn.execute("INSERT INTO records(path, low) VALUES ('k', 'later' || char(0) || 'row')");
    nul_rows.insert(conn.last_insert_rowid());
    const std::int64_t deleted =
        std::get<std::int64_t>(conn.query("SELECT min(rowid) FROM records WHERE instr(low, char(0)) = 0").at(0).at(0));
    conn.execute("DELETE FROM records WHERE rowid = ?", {deleted});
    nul_rows.insert(deleted);
    EXPECT_EQ(unsure(), nul_rows);
  }
}

// words_terms lists each term of the rows once (every token of 3 characters or more, in its
// one spelling), whether the word index is made anew over no rows (its terms gathered on a
// thread of its own as the rows come) or beside rows already there (from the vocabulary of
// `words`): terms met again in other rows and other spellings, many terms (the set of those
// met grows), a term FTS5 looks up only in part and one longer than a block of the set's.
TEST(WordsWriter, ListsEachTermOnceInWordsTerms) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "t" + std::to_string(i * 7919) + " ";
  const std::string long_term(20000, 'q');
  const std::string longer_term((size_t{1} << 20) + 5, 'z');
  const Strings texts = {
      "Alpha beta alpha ab",
      "abc\xc0\xaf"
      "d ABC\xef\xbf\xbd"
      "d \xc3\xa9t\xc3\xa9",                                            // one term in two spellings (an overlong form)
      "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac \xe2\x82\xac\xe2\x82\xac",  // three characters of three bytes, and two
      "beta gamma_delta " + long_term,
      many,
      "alpha " + longer_term + " " + many,
      "x1 y22 z333",
  };
  std::multiset<std::string> want_set;
  {
    std::set<std::string> distinct;
    for (const auto& text : texts) {
      const core::search::RowTokens tokens = core::search::row_tokens(text);
      for (const auto& place : tokens.terms) distinct.emplace(tokens.term(place));
    }
    want_set.insert(distinct.begin(), distinct.end());
  }
  for (const bool has_prior_rows : {false, true}) {
    SCOPED_TRACE(has_prior_rows ? "from the vocabulary" : "made anew");
    const platform_test::TempFolder dir;
    Connection conn = Connection::open((dir / "talks.db").string());
    conn.execute_script(core::search::SCHEMA);
    conn.begin();
    {
      if (has_prior_rows) {
        for (const auto& text : texts) {
          conn.execute("INSERT INTO records(path, low) VALUES ('i', ?)", {text});
        }
      }
      WordsWriter words(conn);
      if (!has_prior_rows) {
        for (size_t i = 0; i < texts.size(); ++i) {
          words.journal_begins();
          conn.execute("SAVEPOINT journal");
          conn.execute("INSERT INTO records(path, low) VALUES ('j', ?)", {texts[i]});
          words.add(conn.last_insert_rowid(), texts[i]);
          conn.execute("RELEASE journal");
        }
      }
      words.finish();
    }
    conn.commit();
    std::multiset<std::string> listed;
    for (const auto& row : conn.query("SELECT term FROM words_terms")) {
      const std::string& terms = std::get<std::string>(row.at(0));
      ASSERT_TRUE(terms.ends_with('\n'));
      for (size_t at = 0; at < terms.size();) {
        const size_t end = terms.find('\n', at);
        listed.insert(terms.substr(at, end - at));
        at = end + 1;
      }
    }
    EXPECT_EQ(listed.size(), want_set.size());
    EXPECT_TRUE(listed == want_set);
    EXPECT_EQ(listed.count(long_term), 1u);
    EXPECT_EQ(listed.count(longer_term), 1u);
    EXPECT_EQ(listed.count("alpha"), 1u);
    EXPECT_EQ(listed.count("ab"), 0u);
    EXPECT_EQ(listed.count("abc\xef\xbf\xbd"
                           "d"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(core::search::terms_build_file((dir / "talks.db").string())));
  }
}

// The segments of the FTS5 table `table` as its structure record lists them: after a cookie
// of 4 bytes, the counts of levels, of segments and of pages written, then for each level its
// count of segments merging and of segments, and for each segment its id and its first and
// last page, each a varint.
struct Segment {
  std::int64_t level = 0, id = 0, pages = 0;
  bool operator==(const Segment&) const = default;
};
std::vector<Segment> segments_of(Connection& conn, const std::string& table) {
  const std::string block =
      std::get<core::store::sqlite::Blob>(conn.query("SELECT block FROM " + table + "_data WHERE id = 10").at(0).at(0))
          .bytes;
  size_t at = 4;
  const auto varint = [&] {
    std::int64_t value = 0;
    for (;;) {
      const auto byte = static_cast<unsigned char>(block.at(at++));
      value = value << 7 | (byte & 0x7F);
      if (byte < 0x80) return value;
    }
  };
  const std::int64_t levels = varint();
  varint();  // segments
  varint();  // pages written
  std::vector<Segment> found;
  for (std::int64_t level = 0; level < levels; ++level) {
    varint();  // merging
    const std::int64_t count = varint();
    for (std::int64_t i = 0; i < count; ++i) {
      Segment segment{level, varint(), 0};
      const std::int64_t first = varint();
      segment.pages = varint() - first + 1;
      found.push_back(segment);
    }
  }
  return found;
}

// How many segments the FTS5 table `table` has.
std::int64_t segment_count(Connection& conn, const std::string& table) {
  return static_cast<std::int64_t>(segments_of(conn, table).size());
}

// A token of letters for `n`, so that terms hold many distinct trigrams too.
std::string letter_token(int n) {
  std::string letters = "q";
  for (; n > 0; n /= 26) letters += static_cast<char>('a' + n % 26);
  return letters;
}

// The texts of LARGE_JOURNALS journals of 8000 tokens each and "common": more tokens than FTS5
// holds in memory, so that writing them takes several segments.
constexpr int LARGE_JOURNALS = 40;
Strings large_texts() {
  Strings texts;
  for (int journal = 0; journal < LARGE_JOURNALS; ++journal) {
    std::string text;
    for (int i = 0; i < 8000; ++i) text += letter_token(journal * 8000 + i + 1) + " ";
    texts.push_back(text + "common");
  }
  return texts;
}

// Writes `texts` as the rows of a word index made anew in `conn` (one journal each), and commits.
void write_new_index(Connection& conn, const Strings& texts) {
  conn.begin();
  {
    WordsWriter words(conn);
    for (const auto& text : texts) {
      words.journal_begins();
      conn.execute("SAVEPOINT journal");
      conn.execute("INSERT INTO records(path, low) VALUES ('j', ?)", {text});
      words.add(conn.last_insert_rowid(), text);
      conn.execute("RELEASE journal");
    }
    words.finish();
  }
  conn.commit();
}

// A word index made anew over no rows lies in one segment of `words` and one of words_terms,
// however many the writing of its rows took (here several: more tokens than FTS5 holds in
// memory), so that a lookup seeks once in each; and the settings the builder writes with stay
// in its side file: both tables keep those of tables just made, which later writers (also a
// program that knows nothing of the builder) merge by.
TEST(WordsWriter, LeavesANewWordIndexInOneSegmentWithTheDefaultSettings) {
  const Strings texts = large_texts();
  const platform_test::TempFolder dir;
  const auto settings = [](Connection& conn, const std::string& table) {
    Strings rows;
    for (const auto& row : conn.query("SELECT k || '=' || v FROM " + table + "_config ORDER BY k")) {
      rows.push_back(std::get<std::string>(row.at(0)));
    }
    return rows;
  };
  Connection fresh = Connection::open((dir / "fresh.db").string());
  fresh.execute("CREATE VIRTUAL TABLE made USING fts5(low, content='', detail=none, columnsize=0)");
  const Strings made_settings = settings(fresh, "made");
  ASSERT_FALSE(made_settings.empty());

  Connection conn = Connection::open((dir / "talks.db").string());
  conn.execute_script(core::search::SCHEMA);
  write_new_index(conn, texts);
  for (const std::string table : {"words", "words_terms"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(segment_count(conn, table), 1);
    EXPECT_EQ(settings(conn, table), made_settings);
    EXPECT_EQ(conn.query("INSERT INTO " + table + "(" + table + ", rank) VALUES ('integrity-check', 0)").size(), 0u);
  }
  EXPECT_EQ(conn.query("SELECT rowid FROM words WHERE words MATCH 'common'").size(), texts.size());
  EXPECT_EQ(conn.query("SELECT rowid FROM words WHERE words MATCH ?", {letter_token(123456)}).size(), 1u);
  EXPECT_EQ(conn.query("SELECT 1 FROM words_terms WHERE term GLOB ?", {"*\n" + letter_token(319999) + "\n*"}).size(),
            1u);
  // The copy fills the index file: no page of it is left free.
  EXPECT_EQ(std::get<std::int64_t>(conn.query("PRAGMA freelist_count").at(0).at(0)), 0);

  // A later refresh writes its rows in place, as a segment of their own that FTS5 merges as it
  // likes: the rows of both are found.
  conn.begin();
  {
    WordsWriter words(conn);
    words.journal_begins();
    conn.execute("INSERT INTO records(path, low) VALUES ('k', 'common later')");
    words.add(conn.last_insert_rowid(), "common later");
    words.finish();
  }
  conn.commit();
  EXPECT_EQ(segment_count(conn, "words"), 2);
  EXPECT_EQ(conn.query("SELECT rowid FROM words WHERE words MATCH 'common'").size(), texts.size() + 1);
  EXPECT_EQ(conn.query("INSERT INTO words(words, rank) VALUES ('integrity-check', 0)").size(), 0u);
}

// Refreshes that each write a row or two (a chat's journal that grows between questions) add a
// small segment each to both tables; they are merged among themselves as they come, so their
// count stays low, while the one large segment of the word index made anew is left as it was.
TEST(WordsWriter, KeepsTheSegmentsOfSmallRefreshesFewAndLeavesTheLargeOneAlone) {
  const platform_test::TempFolder dir;
  Connection conn = Connection::open((dir / "talks.db").string());
  conn.execute_script(core::search::SCHEMA);
  write_new_index(conn, large_texts());
  std::map<std::string, Segment> large;
  for (const std::string table : {"words", "words_terms"}) {
    const std::vector<Segment> built = segments_of(conn, table);
    ASSERT_EQ(built.size(), 1u) << table;
    ASSERT_GT(built[0].level, 0) << table << ": small segments would share its level";
    large[table] = built[0];
  }

  const int REFRESHES = 80;
  std::int64_t rows = LARGE_JOURNALS;
  for (int refresh = 0; refresh < REFRESHES; ++refresh) {
    SCOPED_TRACE(refresh);
    conn.begin();
    {
      WordsWriter words(conn);
      words.journal_begins();
      conn.execute("SAVEPOINT journal");
      // In every third refresh the rows of the earlier ones deleted, which FTS5 keeps in a
      // segment too; and in every refresh a new term, so that words_terms grows as `words` does.
      if (refresh % 3 == 2) {
        words.forget("k");
        conn.execute("DELETE FROM records WHERE path = 'k'");
        rows = LARGE_JOURNALS;
      }
      const std::string text = "common later " + letter_token(1000000 + refresh);
      conn.execute("INSERT INTO records(path, low) VALUES ('k', ?)", {text});
      words.add(conn.last_insert_rowid(), text);
      ++rows;
      conn.execute("RELEASE journal");
      words.finish();
    }
    conn.commit();
    for (const std::string table : {"words", "words_terms"}) {
      SCOPED_TRACE(table);
      const std::vector<Segment> now = segments_of(conn, table);
      // Without any merging there would be one more segment for each refresh.
      EXPECT_LE(now.size(), 8u);
      EXPECT_EQ(std::count(now.begin(), now.end(), large[table]), 1);
    }
    if (::testing::Test::HasFailure()) break;
  }
  for (const std::string table : {"words", "words_terms"}) {
    EXPECT_EQ(conn.query("INSERT INTO " + table + "(" + table + ", rank) VALUES ('integrity-check', 0)").size(), 0u);
  }
  EXPECT_EQ(conn.query("SELECT rowid FROM words WHERE words MATCH 'common'").size(), static_cast<size_t>(rows));
  EXPECT_EQ(conn.query("SELECT rowid FROM words WHERE words MATCH ?", {letter_token(1000000 + REFRESHES - 1)}).size(),
            1u);
  EXPECT_EQ(conn.query("SELECT 1 FROM words_terms WHERE instr(char(10) || term, ?)",
                       {"\n" + letter_token(1000000 + 1) + "\n"})
                .size(),
            1u);
}

}  // namespace
