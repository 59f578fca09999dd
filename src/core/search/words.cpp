#include "core/search/words.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "core/search/broad_words.hpp"
#include "core/search/shared_rows.hpp"
#include "core/search/word_lookups.hpp"
#include "core/search/word_shares.hpp"
#include "core/search/word_tables.hpp"

namespace core::search {

namespace {

// Narrowing stops here: a LIKE pattern over 50,000 bytes is an error SQLite raises only for
// the rows it tests, and a long word is better left to the plain scan anyway.
constexpr size_t MAX_NARROWED_BYTES = 1000;
// Candidates beyond 1/MAX_NARROWED_SHARE of the rows are left to the plain scan.
constexpr std::int64_t MAX_NARROWED_SHARE = 8;

// What the word index tells of a query: the rows the statement must test, and which of them
// hold which wanted words without a LIKE to say so.
struct Narrowed {
  RowIds ids;  // sorted
  // Sorted, all among `ids`: the rows LIKE must test for every word (pending or in words_unsure).
  RowIds unsure;
  // By wanted word: whether the rows of `ids` not in `unsure` are known to hold it (Joined::all)
  // or, when it is true for every word, to hold one of them (Joined::any).
  std::vector<bool> is_exact;
};

// The rows the statement must test; none for every row (the plain scan).
std::optional<Narrowed> candidates(store::sqlite::Connection& conn, const WordQuery& query, Shares& shares) {
  if (query.question.musts.empty()) return std::nullopt;
  const auto is_unfit = [](const std::string& word) {
    return word.size() > MAX_NARROWED_BYTES || word.find('\0') != std::string::npos;
  };
  if (std::any_of(query.question.musts.begin(), query.question.musts.end(), is_unfit)) return std::nullopt;
  if (std::any_of(query.question.nots.begin(), query.question.nots.end(), is_unfit)) return std::nullopt;
  if (!has_words(conn)) return std::nullopt;
  // Past about one row in eight the lookups row by row and the sort cost more than the scan
  // of records_ts in its order; the row count is taken from the highest rowid. A word's
  // lookups stop as soon as they pass that share.
  const auto top = conn.query("SELECT max(rowid) FROM records");
  const auto* highest = std::get_if<std::int64_t>(&top.at(0).at(0));
  if (highest == nullptr) return std::nullopt;  // no row at all
  const auto most = static_cast<size_t>(*highest / MAX_NARROWED_SHARE);

  std::optional<RowIds> ids;
  std::vector<bool> is_exact(query.question.musts.size(), false);
  std::vector<size_t> broad;                                       // wanted words of Joined::all left aside
  std::vector<ManyTerms> many_terms(query.question.musts.size());  // by wanted word, see rows_of_word
  // The words of Joined::all are looked up each on its own, so they may be on threads of
  // their own, each on its own connection, their terms read before in pieces on all the
  // threads: the reading of the terms of a broad word costs milliseconds. (A word of
  // Joined::any that cannot narrow ends the lookups of the others.)
  std::vector<std::optional<WordRows>> looked_up(query.question.musts.size());
  const bool may_look_up = query.question.joined == Joined::all && may_share(conn, query);
  // Several words are then looked up on the helpers whatever comes before: they are started
  // now (the read holds its lock since the query above), to open their connections meanwhile.
  if (may_look_up && query.question.musts.size() > 1) start_helpers(shares);
  std::optional<std::vector<ManyTerms>> read_before;
  if (may_look_up) read_before = read_pieces(conn, shares);
  const bool is_looked_up = may_look_up && (query.question.musts.size() > 1 || read_before);
  if (is_looked_up) {
    run_jobs(conn, shares, query.question.musts.size(), [&](store::sqlite::Connection& on, size_t k) {
      ManyTerms many;
      std::optional<WordRows> found =
          rows_of_word(on, query.question.musts[k], most, many, read_before ? &(*read_before)[k] : nullptr);
      looked_up[k] = std::move(found);
      many_terms[k] = std::move(many);
    });
  }
  for (size_t i = 0; i < query.question.musts.size(); ++i) {
    std::optional<WordRows> found =
        is_looked_up ? std::move(looked_up[i]) : rows_of_word(conn, query.question.musts[i], most, many_terms[i]);
    if (!found) {
      if (query.question.joined == Joined::any) return std::nullopt;  // that word may be anywhere
      broad.push_back(i);
      continue;
    }
    is_exact[i] = found->is_exact;
    if (!ids) {
      ids = std::move(found->ids);
    } else if (query.question.joined == Joined::all) {
      ids = intersection(*ids, found->ids);
    } else {
      ids->insert(ids->end(), found->ids.begin(), found->ids.end());
      sort_unique(*ids);
    }
  }
  if (!ids && broad.size() > 1) {
    // Every wanted word is broad (or too short), but the rows holding all of them may still
    // be few: two words each in a fifth of the rows can meet in one row of a hundred. Their
    // rows are looked up in full and crossed, which costs far less than the scan it may spare.
    for (const size_t i : broad) {
      std::optional<WordRows> found =
          rows_of_word(conn, query.question.musts[i], std::numeric_limits<size_t>::max(), many_terms[i]);
      if (!found) continue;
      is_exact[i] = found->is_exact;
      ids = ids ? intersection(*ids, found->ids) : std::move(found->ids);
    }
  }
  if (!ids && query.question.joined == Joined::all) ids = broad_rows(conn, shares, many_terms, is_exact);
  if (!ids || ids->size() > most) return std::nullopt;
  Narrowed narrowed;
  narrowed.ids = std::move(*ids);
  if (query.question.joined == Joined::any && std::find(is_exact.begin(), is_exact.end(), false) != is_exact.end()) {
    // A row found for an inexact word alone may hold none of them.
    std::fill(is_exact.begin(), is_exact.end(), false);
  }
  // Rows another writer inserted since the last refresh are not in the index yet, and those of
  // words_unsure may be in it with other tokens than their low's: all of them are tested.
  store::sqlite::Statement pending = conn.prepare("SELECT rec FROM words_pending");
  append_rowids(pending, narrowed.unsure);
  if (has_unsure(conn)) {
    store::sqlite::Statement marked = conn.prepare("SELECT rec FROM words_unsure");
    append_rowids(marked, narrowed.unsure);
  } else {
    std::fill(is_exact.begin(), is_exact.end(), false);
  }
  sort_unique(narrowed.unsure);
  narrowed.ids.insert(narrowed.ids.end(), narrowed.unsure.begin(), narrowed.unsure.end());
  sort_unique(narrowed.ids);
  narrowed.is_exact = std::move(is_exact);
  return narrowed;
}

}  // namespace

std::string _like(std::string_view word) {
  std::string out = "%";
  for (const char c : word) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

namespace {

// The word tests and the caller's conditions of one query, with their parameters in order, and
// the candidates the word index gives (none: it cannot narrow).
struct WordTests {
  std::optional<RowIds> narrowed;  // the candidates, sorted
  std::vector<std::string> conditions;
  std::vector<store::sqlite::Value> params;
};

// None when the query can give no row (no wanted word of an any-query, no candidate).
std::optional<WordTests> word_tests(store::sqlite::Connection& conn, Shares& shares) {
  const WordQuery& query = shares.query();
  if (query.question.joined == Joined::any && query.question.musts.empty()) return std::nullopt;
  WordTests tests;
  std::optional<Narrowed> narrowed = candidates(conn, query, shares);
  std::vector<bool> is_exact(query.question.musts.size(), false);
  if (narrowed) {
    if (narrowed->ids.empty()) return std::nullopt;
    tests.conditions.emplace_back("rowid IN (SELECT value FROM json_each(?))");
    tests.params.emplace_back(json_list(narrowed->ids));
    is_exact = narrowed->is_exact;
  }
  // The words the index knows exactly are tested only in the unsure rows: for the others
  // SQLite then never reads low, which lies after the text, mostly on overflow pages.
  const auto like = [&tests](const std::string& word) {
    tests.params.emplace_back(_like(word));
    return std::string("low LIKE ? ESCAPE '\\'");
  };
  std::string exact;
  if (query.question.joined == Joined::all) {
    for (size_t i = 0; i < query.question.musts.size(); ++i) {
      if (!is_exact[i]) tests.conditions.push_back(like(query.question.musts[i]));
    }
  }
  if (std::find(is_exact.begin(), is_exact.end(), true) != is_exact.end() && !narrowed->unsure.empty()) {
    tests.conditions.emplace_back();  // filled below, its list first
    tests.params.emplace_back(json_list(narrowed->unsure));
    for (size_t i = 0; i < query.question.musts.size(); ++i) {
      if (!is_exact[i]) continue;
      exact += exact.empty() ? "" : (query.question.joined == Joined::all ? " AND " : " OR ");
      exact += like(query.question.musts[i]);
    }
    tests.conditions.back() = "(rowid NOT IN (SELECT value FROM json_each(?)) OR (" + exact + "))";
  }
  if (query.question.joined == Joined::any && !is_exact.front()) {
    std::string any;
    for (const auto& word : query.question.musts) any += (any.empty() ? "(" : " OR ") + like(word);
    tests.conditions.push_back(any + ")");
  }
  if (narrowed) tests.narrowed = std::move(narrowed->ids);
  for (const auto& word : query.question.nots) {
    tests.conditions.emplace_back("low NOT LIKE ? ESCAPE '\\'");
    tests.params.emplace_back(_like(word));
  }
  tests.conditions.insert(tests.conditions.end(), query.question.conditions.begin(), query.question.conditions.end());
  tests.params.insert(tests.params.end(), query.question.params.begin(), query.question.params.end());
  return tests;
}

store::sqlite::Statement one_statement(store::sqlite::Connection& conn, const WordQuery& query,
                                       const WordTests& tests) {
  // With candidates, look the rows up by rowid: an index the caller's conditions could use
  // (records_speech on kind) would make SQLite walk all of it and test the list row by row.
  std::string sql = "SELECT " + query.question.columns + " FROM records" + (tests.narrowed ? " NOT INDEXED" : "");
  for (size_t i = 0; i < tests.conditions.size(); ++i) {
    sql += (i == 0 ? " WHERE " : " AND ") + tests.conditions[i];
  }
  // rowid settles equal time stamps the way the scan of records_ts backwards meets them.
  if (query.question.order == Order::newest_first) sql += " ORDER BY ts DESC, rowid DESC";
  if (query.question.limit != 0) sql += " LIMIT " + std::to_string(query.question.limit);
  store::sqlite::Statement statement = conn.prepare(sql);
  statement.bind_all(tests.params);
  return statement;
}

}  // namespace

std::vector<store::sqlite::Row> query_words(store::sqlite::Connection& conn, const WordQuery& query) {
  Shares shares(query);
  Beside beside(conn, query);
  std::optional<WordTests> tests = word_tests(conn, shares);
  if (!tests) {
    beside.finish(conn);
    return {};
  }
  if (std::optional<std::vector<store::sqlite::Row>> shared =
          shared_out(conn, shares, tests->narrowed, tests->conditions, tests->params)) {
    beside.finish(conn);
    return std::move(*shared);
  }
  store::sqlite::Statement statement = one_statement(conn, query, *tests);
  std::vector<store::sqlite::Row> rows;
  while (statement.step()) {
    store::sqlite::Row row;
    const int count = statement.column_count();
    row.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(statement.column(i));
    if (query.each_row) query.each_row(row);
    rows.push_back(std::move(row));
  }
  beside.finish(conn);
  return rows;
}

std::optional<store::sqlite::Statement> prepare_words(store::sqlite::Connection& conn, const WordQuery& query) {
  Shares shares(query);
  const std::optional<WordTests> tests = word_tests(conn, shares);
  if (!tests) return std::nullopt;
  return one_statement(conn, query, *tests);
}

}  // namespace core::search
