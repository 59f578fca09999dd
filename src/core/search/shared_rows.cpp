#include "core/search/shared_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <variant>

namespace core::search {

namespace {

// The pieces of rows each thread of a shared query reads, on average.
constexpr std::int64_t PIECES_PER_SHARE = 32;

// SQLite's order of two values under BINARY: NULL, then numbers by value, texts and blobs by
// their bytes. Negative, zero or positive as `a` sorts before, with or after `b`.
int sqlite_order(const store::sqlite::Value& a, const store::sqlite::Value& b) {
  const auto rank = [](const store::sqlite::Value& v) {
    return std::holds_alternative<std::nullptr_t>(v)        ? 0
           : std::holds_alternative<std::string>(v)         ? 2
           : std::holds_alternative<store::sqlite::Blob>(v) ? 3
                                                            : 1;
  };
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 1) {
    const auto* ia = std::get_if<std::int64_t>(&a);
    const auto* ib = std::get_if<std::int64_t>(&b);
    if (ia && ib) return *ia < *ib ? -1 : *ia > *ib ? 1 : 0;
    const long double x = ia ? static_cast<long double>(*ia) : std::get<double>(a);
    const long double y = ib ? static_cast<long double>(*ib) : std::get<double>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const std::string& x = ra == 2 ? std::get<std::string>(a) : std::get<store::sqlite::Blob>(a).bytes;
  const std::string& y = rb == 2 ? std::get<std::string>(b) : std::get<store::sqlite::Blob>(b).bytes;
  return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

// The rows of `statement` with `params` bound, each row whole.
std::vector<store::sqlite::Row> rows_of(store::sqlite::Statement& statement,
                                        const std::vector<store::sqlite::Value>& params) {
  statement.bind_all(params);
  std::vector<store::sqlite::Row> rows;
  const int count = statement.column_count();
  while (statement.step()) {
    store::sqlite::Row row;
    row.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(statement.column(i));
    rows.push_back(std::move(row));
  }
  statement.reset();
  return rows;
}

// Where a row of shared_out lies: its piece, and its place in it.
struct RowPlace {
  size_t piece = 0;
  size_t row = 0;
};

// The rows of `pieces`, each of which ends in a ts and a rowid (the last `width` columns), in
// shared_out's order, newest first, where every ts is a text and every rowid a number: the
// texts are then compared by their bytes, as SQLite's BINARY order does, without the work of
// sqlite_order for each of the thousands of comparisons. None for any other row.
std::optional<std::vector<RowPlace>> plain_order(const std::vector<std::vector<store::sqlite::Row>>& pieces,
                                                 size_t width) {
  // The first bytes of each ts, packed into numbers that compare as the bytes do (the texts
  // zero-padded): most comparisons are then settled by those numbers, without reading the
  // texts themselves, which lie scattered over the heaps of the threads that read them.
  // Equal numbers leave it to the texts, which also settle a text that ends in zeros.
  constexpr size_t PACKED = 3;
  struct Key {
    std::uint64_t head[PACKED] = {};
    std::string_view ts;
    std::int64_t rowid = 0;
    RowPlace place;
  };
  const auto packed = [](std::string_view text, size_t word) {
    std::uint64_t value = 0;
    for (size_t i = word * 8; i < word * 8 + 8; ++i)
      value = value << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return value;
  };
  std::vector<Key> keys;
  size_t count = 0;
  for (const std::vector<store::sqlite::Row>& piece : pieces) count += piece.size();
  keys.reserve(count);
  for (size_t piece = 0; piece < pieces.size(); ++piece) {
    for (size_t row = 0; row < pieces[piece].size(); ++row) {
      const store::sqlite::Row& values = pieces[piece][row];
      const auto* ts = std::get_if<std::string>(&values[values.size() - width]);
      const auto* rowid = std::get_if<std::int64_t>(&values.back());
      if (ts == nullptr || rowid == nullptr) return std::nullopt;
      Key& key = keys.emplace_back();
      for (size_t word = 0; word < PACKED; ++word) key.head[word] = packed(*ts, word);
      key.ts = *ts;
      key.rowid = *rowid;
      key.place = {piece, row};
    }
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    for (size_t word = 0; word < PACKED; ++word) {
      if (a.head[word] != b.head[word]) return a.head[word] > b.head[word];
    }
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.rowid > b.rowid;
  });
  std::vector<RowPlace> order;
  order.reserve(keys.size());
  for (const Key& key : keys) order.push_back(key.place);
  return order;
}

}  // namespace

std::optional<std::vector<store::sqlite::Row>> shared_out(store::sqlite::Connection& conn, Shares& shares,
                                                          const std::optional<RowIds>& narrowed,
                                                          const std::vector<std::string>& conditions,
                                                          const std::vector<store::sqlite::Value>& params) {
  const WordQuery& query = shares.query();
  if (!may_share(conn, query)) return std::nullopt;
  std::int64_t low_id = 0;
  std::int64_t high_id = 0;
  std::int64_t rows = 0;
  if (narrowed) {
    rows = static_cast<std::int64_t>(narrowed->size());
  } else {
    // Each in a query of its own: SQLite reads one end of the table for a lone min() or max(),
    // but walks a whole index of it for both in one.
    const auto range = conn.query("SELECT (SELECT min(rowid) FROM records), (SELECT max(rowid) FROM records)");
    const auto* first = std::get_if<std::int64_t>(&range.at(0).at(0));
    const auto* last = std::get_if<std::int64_t>(&range.at(0).at(1));
    if (!first || !last) return std::nullopt;
    low_id = *first;
    high_id = *last;
    rows = high_id - low_id + 1;
  }
  const std::int64_t per = std::max<std::int64_t>(1, query.rows_per_thread);
  const auto threads = static_cast<int>(std::min<std::int64_t>(query.threads, rows / per));
  if (threads <= 1) return std::nullopt;
  const std::int64_t count = std::min<std::int64_t>(rows, std::int64_t{threads} * PIECES_PER_SHARE);
  if (!is_file_held(conn, query)) return std::nullopt;

  const size_t width = 2;  // ts and rowid, after the caller's columns
  std::string sql = "SELECT " + query.question.columns + ", ts, rowid FROM records NOT INDEXED WHERE ";
  sql += narrowed ? conditions.front() : std::string("rowid BETWEEN ? AND ?");
  for (size_t i = narrowed ? 1 : 0; i < conditions.size(); ++i) sql += " AND " + conditions[i];
  sql += " ORDER BY ts DESC, rowid DESC";
  if (query.question.limit != 0) sql += " LIMIT " + std::to_string(query.question.limit);

  std::vector<std::vector<store::sqlite::Value>> piece_params(static_cast<size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    std::vector<store::sqlite::Value>& own = piece_params[static_cast<size_t>(k)];
    if (narrowed) {
      // Runs of neighbouring candidates, so that no two pieces read the same pages.
      const auto from = static_cast<size_t>(rows * k / count);
      const auto to = static_cast<size_t>(rows * (k + 1) / count);
      own.emplace_back(json_list(RowIds(narrowed->begin() + static_cast<std::ptrdiff_t>(from),
                                        narrowed->begin() + static_cast<std::ptrdiff_t>(to))));
      own.insert(own.end(), params.begin() + 1, params.end());
    } else {
      own.emplace_back(low_id + rows * k / count);
      own.emplace_back(low_id + rows * (k + 1) / count - 1);
      own.insert(own.end(), params.begin(), params.end());
    }
  }
  // Each connection prepares the statement once, for all the pieces it reads.
  std::vector<std::vector<store::sqlite::Row>> found(piece_params.size());
  run_jobs(
      conn, shares, static_cast<size_t>(threads), found.size(),
      [&](store::sqlite::Connection& on) -> Worker {
        auto statement = std::make_shared<store::sqlite::Statement>(on.prepare(sql));
        return [&found, &piece_params, &query, statement](size_t k) {
          found[k] = rows_of(*statement, piece_params[k]);
          if (query.each_row) {
            for (store::sqlite::Row& row : found[k]) query.each_row(row);
          }
        };
      },
      Then::close);
  std::vector<store::sqlite::Row> out;
  if (std::optional<std::vector<RowPlace>> order = plain_order(found, width)) {
    out.reserve(order->size());
    for (const RowPlace& place : *order) out.push_back(std::move(found[place.piece][place.row]));
  } else {
    for (std::vector<store::sqlite::Row>& piece : found) {
      std::move(piece.begin(), piece.end(), std::back_inserter(out));
      std::vector<store::sqlite::Row>().swap(piece);
    }
    std::sort(out.begin(), out.end(), [width](const store::sqlite::Row& a, const store::sqlite::Row& b) {
      const int by_ts = sqlite_order(a[a.size() - width], b[b.size() - width]);
      if (by_ts != 0) return by_ts > 0;
      return sqlite_order(a.back(), b.back()) > 0;
    });
  }
  if (query.question.limit > 0 && static_cast<std::int64_t>(out.size()) > query.question.limit)
    out.resize(static_cast<size_t>(query.question.limit));
  for (store::sqlite::Row& row : out) row.resize(row.size() - width);
  return out;
}

}  // namespace core::search
