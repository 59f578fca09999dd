#include "core/search/broad_words.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <variant>

namespace core::search {

namespace {

// The lookups of one job of broad_rows, at most.
constexpr size_t LOOKUPS_PER_JOB = 16;

// Gathering the terms of a run costs far less than looking them up: broad_rows reads at most
// this many of them for each lookup it may make.
constexpr size_t TERMS_PER_LOOKUP = 8;

// Where the items of each of `runs` runs begin in `items`, which holds them run after run
// (each item's `run`), and where the last ends: run b's are items[starts[b], starts[b + 1]).
template <typename Item>
std::vector<size_t> run_starts(const std::vector<Item>& items, size_t runs) {
  std::vector<size_t> starts(runs + 1, items.size());
  for (size_t k = items.size(); k-- > 0;) starts[items[k].run] = k;
  for (size_t b = runs; b-- > 0;) starts[b] = std::min(starts[b], starts[b + 1]);
  return starts;
}

// The keys of a broad run are cut into parts of at least this many for broad_rows' threads.
constexpr size_t KEYS_PER_PART = 2048;

unsigned first_byte(std::string_view key) { return key.empty() ? 0 : static_cast<unsigned char>(key.front()); }

// Keys of a run (see TermsRead), and whether they are sorted.
struct KeyList {
  std::vector<std::string> keys;
  bool is_sorted = false;
};

// Where the parts of the keys of `lists` begin by their first byte, each part of at least
// KEYS_PER_PART keys but the last, and where the last ends (256): part p's keys are those whose
// first byte lies from cuts[p] to before cuts[p + 1].
std::vector<unsigned> first_byte_cuts(const std::vector<KeyList>& lists) {
  std::vector<size_t> counts(256, 0);
  for (const KeyList& list : lists) {
    for (const std::string& key : list.keys) ++counts[first_byte(key)];
  }
  std::vector<unsigned> cuts{0};
  size_t count = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    count += counts[byte];
    if (count >= KEYS_PER_PART && byte + 1 < 256) {
      cuts.push_back(byte + 1);
      count = 0;
    }
  }
  cuts.push_back(256);
  return cuts;
}

// The most lookups broad_rows makes for `query` on `conn`, as many as cost no more than
// reading the whole index file; none when it makes none.
std::optional<size_t> most_broad_lookups(store::sqlite::Connection& conn, const WordQuery& query) {
  if (query.bytes_per_lookup <= 0) return std::nullopt;
  const auto pages = conn.query("PRAGMA page_count");
  const auto page_size = conn.query("PRAGMA page_size");
  const auto* page_count = std::get_if<std::int64_t>(&pages.at(0).at(0));
  const auto* page_bytes = std::get_if<std::int64_t>(&page_size.at(0).at(0));
  if (page_count == nullptr || page_bytes == nullptr) return std::nullopt;
  return static_cast<size_t>(*page_count * *page_bytes / query.bytes_per_lookup);
}

// The bitmaps of crossed() cover at most this many rowids for each row found: rows spread
// more widely are merged instead.
constexpr std::uint64_t MOST_ROWIDS_PER_ROW = 64;

// The rows in `found` that every run found, sorted, each once: run b's rows are those of
// found[starts[b], starts[b + 1]), each list sorted, each row once in it. Where the rowids lie
// close enough together, each run marks its rows in a bitmap of their range and the bitmaps
// are crossed, in a pass over the rows and one over the bitmaps; else each run's lists are
// merged on one of up to `threads` threads (the caller and the helpers of `shares`) and
// crossed: merging the hundreds of lists of a broad run costs milliseconds. Empties `found`.
RowIds crossed(std::vector<RowIds>& found, const std::vector<size_t>& starts, Shares& shares, size_t threads) {
  const size_t runs = starts.size() - 1;
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  size_t count = 0;
  for (const RowIds& list : found) {
    if (list.empty()) continue;
    low = std::min(low, list.front());
    high = std::max(high, list.back());
    count += list.size();
  }
  // The rowids between the ends may be more than an int64 holds: they are counted unsigned.
  const std::uint64_t span = count == 0 ? 0 : static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (count > 0 && span / MOST_ROWIDS_PER_ROW <= count) {
    const size_t words = static_cast<size_t>(span / 64) + 1;
    std::vector<std::uint64_t> in_all(words, ~std::uint64_t{0});
    std::vector<std::uint64_t> in_run(words);
    for (size_t b = 0; b < runs; ++b) {
      std::fill(in_run.begin(), in_run.end(), 0);
      for (size_t k = starts[b]; k < starts[b + 1]; ++k) {
        for (const std::int64_t id : found[k]) {
          const std::uint64_t at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low);
          in_run[at / 64] |= std::uint64_t{1} << (at % 64);
        }
        RowIds().swap(found[k]);
      }
      for (size_t i = 0; i < words; ++i) in_all[i] &= in_run[i];
    }
    RowIds ids;
    for (size_t i = 0; i < words; ++i) {
      for (std::uint64_t bits = in_all[i]; bits != 0; bits &= bits - 1) {
        const auto at = static_cast<std::uint64_t>(i) * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
        ids.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + at));
      }
    }
    return ids;
  }
  std::vector<RowIds> of_runs(runs);
  spread_on(shares, runs, std::min(runs, threads), [&](size_t b) {
    std::vector<RowIds> lists;
    for (size_t k = starts[b]; k < starts[b + 1]; ++k) lists.push_back(std::move(found[k]));
    of_runs[b] = merged(lists);
  });
  RowIds ids = std::move(of_runs.front());
  for (size_t b = 1; b < runs; ++b) ids = intersection(ids, of_runs[b]);
  return ids;
}

// By run that read_pieces reads: its place and what was read of it, with its keys counted as they come
// (a deque: the counts must not move).
struct Reading {
  size_t word;
  size_t run;
  Run bytes;
  RunTerms terms;
  std::atomic<size_t> keys{0};
  std::atomic<size_t> done_count{0};  // of its pieces
  // For a run of ASCII bytes, the rows of its trigrams, which its pieces share out by their
  // count, each reading its own rows by rowid; the pieces of another run go by rowid spans.
  bool is_ascii = false;
  TrigramRows trigram_rows;
};

// Adds to `readings` each run of the wanted words of `query` whose lookups need its terms (its
// bytes viewed in `texts`, by word), and gives each word of `read` a place for each of its
// runs; false when a run's rows are found without terms (no broad_rows then).
bool add_readings(const WordQuery& query, std::vector<std::string>& texts, std::deque<Reading>& readings,
                  std::vector<ManyTerms>& read) {
  bool is_all_terms = true;
  for (size_t i = 0; i < query.question.musts.size(); ++i) {
    texts[i] = ascii_lowered(canonical(query.question.musts[i]));
    if (characters(texts[i]) < 3) continue;
    const std::vector<Run> runs = token_runs(texts[i]);
    read[i].resize(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      if (characters(runs[r].bytes) < 3) continue;
      if (!needs_terms(runs[r])) {
        is_all_terms = false;  // its rows are found without terms: no broad_rows then
        continue;
      }
      Reading& reading = readings.emplace_back();
      reading.word = i;
      reading.run = r;
      reading.bytes = runs[r];
      reading.is_ascii = std::all_of(runs[r].bytes.begin(), runs[r].bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
  }
  return is_all_terms;
}

// A run in few lines of terms is read at once by one thread: the threads would cost more.
// The trigram index counts a run's lines without reading them (a run of other bytes is not
// counted: its GLOB would read every line).
bool is_in_many_lines(store::sqlite::Connection& conn, const WordQuery& query, const Run& run) {
  if (query.lines_to_share <= 0) return true;
  if (!std::all_of(run.bytes.begin(), run.bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return false;
  store::sqlite::Statement count =
      conn.prepare("SELECT count(*) FROM (SELECT rowid FROM words_terms WHERE words_terms MATCH ? LIMIT " +
                   std::to_string(query.lines_to_share) + ")");
  count.bind(1, trigrams_of(run.bytes));
  if (!count.step()) return false;
  const store::sqlite::Value lines = count.column(0);
  const auto* number = std::get_if<std::int64_t>(&lines);
  return number != nullptr && *number >= query.lines_to_share;
}

// By run that broad_rows left aside: its word, its run, whether the run is the whole word (its rows are
// then the word's), and what was read of its terms.
struct Broad {
  size_t word;
  Run run;
  bool is_whole;
  RunTerms* terms;
};

// The runs of the wanted words of `query` left aside in `many_terms` (see rows_of_word), their
// bytes viewed in `texts` (by word).
std::vector<Broad> broad_runs(const WordQuery& query, std::vector<ManyTerms>& many_terms,
                              std::vector<std::string>& texts) {
  std::vector<Broad> broad;
  for (size_t i = 0; i < query.question.musts.size(); ++i) {
    texts[i] = ascii_lowered(canonical(query.question.musts[i]));
    const std::vector<Run> runs = token_runs(texts[i]);
    for (size_t r = 0; r < runs.size() && r < many_terms[i].size(); ++r) {
      if (!many_terms[i][r]) continue;
      broad.push_back({i, runs[r], runs.size() == 1 && runs[r].bytes.size() == texts[i].size(), &*many_terms[i][r]});
    }
  }
  return broad;
}

// The rows that all of `lookups` (by run of `broad`) find, crossed within each word and then
// among the words, the lookups made on up to `threads` threads (the caller and the helpers of
// `shares`) in jobs of up to LOOKUPS_PER_JOB. Throws store::sqlite::Error.
RowIds looked_up(store::sqlite::Connection& conn, Shares& shares, const std::vector<Broad>& broad,
                 const std::vector<Lookups>& lookups, size_t threads) {
  const WordQuery& query = shares.query();
  struct Job {
    size_t run;  // in `broad`
    size_t first, end;
  };
  std::vector<Job> jobs;
  // The jobs in the order they are taken, those likely to take longest first, so that none of
  // them comes among the last and ends the lookups well after every other thread: the runs'
  // own terms, then their prefixes of a byte of TERM_BYTES, a job each, which hold nearly all
  // the rows of the own key (see split_own_key), a few of them thousands, and those of the
  // other bytes; then the other jobs, those whose shortest prefix adds the fewest bytes to the
  // run first, as such a prefix stands for the most terms ("reindex" for "reindex",
  // "reindexed", "reindexing", ...), and those of whole terms only last.
  std::vector<size_t> rank;  // by job: lower is taken sooner
  for (size_t b = 0; b < broad.size(); ++b) {
    const std::vector<std::string>& expressions = lookups[b].expressions;
    const size_t split_end = lookups[b].split_count;
    const size_t ascii_end = std::min(split_end, 1 + TERM_BYTES.size());
    const size_t run_size = broad[b].run.bytes.size();
    for (size_t first = 0; first < expressions.size();) {
      const size_t end = first == 0 && split_end > 0 ? 1
                         : first < ascii_end         ? first + 1
                         : first < split_end         ? std::min(split_end, first + LOOKUPS_PER_JOB)
                                                     : std::min(expressions.size(), first + LOOKUPS_PER_JOB);
      size_t job_rank = first == 0 && split_end > 0 ? 0
                        : first < ascii_end         ? 1
                        : first < split_end         ? 2
                                                    : std::numeric_limits<size_t>::max();
      if (first >= split_end) {
        for (size_t i = first; i < end; ++i) {
          // What a prefix adds to the run, with its quotes and its star: 4 or more, as a
          // prefix of the run alone is its own key, split above.
          if (expressions[i].ends_with('*')) job_rank = std::min(job_rank, expressions[i].size() - run_size);
        }
      }
      jobs.push_back({b, first, end});
      rank.push_back(job_rank);
      first = end;
    }
  }
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&rank](size_t a, size_t b) { return rank[a] < rank[b]; });
  std::vector<RowIds> found(jobs.size());
  // Each connection prepares the statement once, for all the lookups it makes.
  run_jobs(conn, shares, static_cast<size_t>(std::max(1, query.threads)), jobs.size(),
           [&](store::sqlite::Connection& on) -> Worker {
             auto match = std::make_shared<store::sqlite::Statement>(match_words(on));
             return [&jobs, &order, &lookups, &found, &on, match](size_t taken) {
               const size_t k = order[taken];
               const Job& job = jobs[k];
               // SQLite takes and gives back the connection's mutex at each step and each
               // column read, several times for each of the thousands of rows a job finds.
               const store::sqlite::HeldMutex held(on);
               RowIds ids;
               add_lookups(*match, lookups[job.run].expressions, job.first, job.end, std::numeric_limits<size_t>::max(),
                           ids);
               sort_unique(ids);
               found[k] = std::move(ids);
             };
           });

  // The rows of each run, crossed within each word and then among the words.
  return crossed(found, run_starts(jobs, broad.size()), shares, threads);
}

}  // namespace

std::optional<std::vector<ManyTerms>> read_pieces(store::sqlite::Connection& conn, Shares& shares) {
  const WordQuery& query = shares.query();
  // The caller's read holds its shared lock before any share begins.
  const auto range = conn.query("SELECT (SELECT min(rowid) FROM words_terms), (SELECT max(rowid) FROM words_terms)");
  const auto* low = std::get_if<std::int64_t>(&range.at(0).at(0));
  const auto* high = std::get_if<std::int64_t>(&range.at(0).at(1));
  if (low == nullptr || high == nullptr) return std::nullopt;
  if (!is_same_file(query.file, *query.file_id)) return std::nullopt;

  std::deque<Reading> readings;
  std::vector<ManyTerms> read(query.question.musts.size());
  std::vector<std::string> texts(query.question.musts.size());
  const std::optional<size_t> most_lookups = most_broad_lookups(conn, query);
  const bool is_all_terms = add_readings(query, texts, readings, read);
  const bool is_broad_next = most_lookups.has_value() && is_all_terms;  // unless a run is not broad
  if (std::none_of(readings.begin(), readings.end(),
                   [&](const Reading& reading) { return is_in_many_lines(conn, query, reading.bytes); })) {
    return std::nullopt;
  }
  const size_t most_terms = is_broad_next ? TERMS_PER_LOOKUP * *most_lookups : 0;

  // The rowids between the ends may be more than an int64 holds: they are counted unsigned.
  const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
  const auto threads = static_cast<std::uint64_t>(std::max(1, query.threads));
  const std::uint64_t pieces = span < threads ? span + 1 : threads;  // span + 1 may wrap to 0
  const auto end_of = [&](std::uint64_t k) { return piece_end(*low, span, k, pieces); };
  struct Job {
    Reading* reading;
    size_t piece;
  };
  std::vector<Job> jobs;
  for (Reading& reading : readings) {
    for (std::uint64_t k = 0; k < pieces; ++k) {
      RunTerms::Piece piece;
      if (k > 0) piece.read.last_row = end_of(k);
      piece.to = end_of(k + 1);
      reading.terms.pieces.push_back(std::move(piece));
    }
  }
  // Piece k of a run of ASCII bytes holds the k-th of `pieces` even shares of its trigrams'
  // rows, from the row after the end of the share before it (the beginning for the first share
  // with rows) up to its last row (the end of words_terms for the last share): the pieces with
  // rows cover all the rowids between them. A piece without rows has none to read.
  const auto set_share = [&](RunTerms::Piece& piece, const RowIds& rows, size_t k) -> std::span<const std::int64_t> {
    const size_t first = rows.size() * k / pieces;
    const size_t end = rows.size() * (k + 1) / pieces;
    if (first < end) {
      piece.read.last_row = first == 0 ? std::nullopt : std::optional<std::int64_t>(rows[first - 1]);
      piece.to = k + 1 == pieces ? *high : rows[end - 1];
    }
    return std::span<const std::int64_t>(rows).subspan(first, end - first);
  };
  // The first pieces of every run first: a run is known to be broad the sooner.
  for (size_t k = 0; k < pieces; ++k) {
    for (Reading& reading : readings) jobs.push_back({&reading, k});
  }
  std::atomic<bool> is_narrow_known{false};
  std::atomic<bool> is_too_many{false};
  const auto may_go_on = [&](Reading& reading, size_t added) {
    const size_t count = reading.keys.fetch_add(added) + added;
    if (count <= MAX_TERMS_PER_RUN) return true;
    if (!is_broad_next || is_narrow_known || is_too_many) return false;
    if (count > most_terms) {
      is_too_many = true;
      return false;
    }
    return true;
  };
  const auto job = [&](store::sqlite::Connection& on, store::sqlite::Statement& content, size_t k) {
    Reading& reading = *jobs[k].reading;
    RunTerms::Piece& piece = reading.terms.pieces[jobs[k].piece];
    std::span<const std::int64_t> share;
    if (reading.is_ascii) share = set_share(piece, reading.trigram_rows.rows(on, reading.bytes.bytes), jobs[k].piece);
    bool is_done = true;  // so is a piece without rows
    if (!reading.is_ascii || !share.empty()) {
      if (!may_go_on(reading, 0)) return;
      TermsRead got;
      got.last_row = piece.read.last_row;
      const auto may_add = [&](size_t added) { return may_go_on(reading, added); };
      if (reading.is_ascii) {
        is_done = read_rows(on, content, share, reading.bytes, got, may_add, *piece.to);
      } else {
        is_done = read_terms(on, reading.bytes, got, may_add, piece.to);
      }
      keep_shortest(got.keys, reading.bytes);
      piece.read = std::move(got);
    }
    piece.is_done = is_done;
    if (is_done && reading.done_count.fetch_add(1) + 1 == pieces && reading.keys <= MAX_TERMS_PER_RUN) {
      is_narrow_known = true;
    }
  };
  // Each connection prepares the statement of read_rows once, for all the pieces it reads.
  run_jobs(conn, shares, static_cast<size_t>(threads), jobs.size(), [&](store::sqlite::Connection& on) -> Worker {
    auto content = std::make_shared<store::sqlite::Statement>(content_of(on));
    return [&job, &on, content](size_t k) { job(on, *content, k); };
  });
  for (Reading& reading : readings) {
    reading.terms.key_count = reading.keys;
    reading.terms.is_sorted = true;
    reading.terms.is_too_many = is_too_many;
    read[reading.word][reading.run] = std::move(reading.terms);
  }
  return read;
}

std::optional<RowIds> broad_rows(store::sqlite::Connection& conn, Shares& shares, std::vector<ManyTerms>& many_terms,
                                 std::vector<bool>& is_exact) {
  const WordQuery& query = shares.query();
  if (query.bytes_per_lookup <= 0 || !may_share(conn, query) || !is_file_held(conn, query)) return std::nullopt;
  const std::optional<size_t> most = most_broad_lookups(conn, query);
  const auto top = conn.query("SELECT max(rowid) FROM words_terms");
  const auto* last_row = std::get_if<std::int64_t>(&top.at(0).at(0));
  if (!most || last_row == nullptr) return std::nullopt;
  const size_t most_lookups = *most;
  const size_t most_terms = TERMS_PER_LOOKUP * most_lookups;

  std::vector<std::string> texts(query.question.musts.size());
  const std::vector<Broad> broad = broad_runs(query, many_terms, texts);
  if (broad.empty()) return std::nullopt;

  // The rest of each run's terms, read in pieces of rowids on the threads: what is left of
  // each piece read before, the rest of words_terms after a read to its end in pieces.
  const auto pieces = static_cast<std::int64_t>(std::max(1, query.threads));
  struct Gathering {
    size_t run;  // in `broad`
    std::optional<std::int64_t> after;
    std::int64_t to;
    std::optional<TermsRead> read;  // none while not read, or when too many
  };
  std::vector<Gathering> gathering;
  for (size_t b = 0; b < broad.size(); ++b) {
    if (broad[b].terms->is_too_many) return std::nullopt;
    for (const RunTerms::Piece& piece : broad[b].terms->pieces) {
      if (piece.is_done) continue;
      const std::optional<std::int64_t> start = piece.read.last_row;
      if (piece.to) {
        if (!start || *start < *piece.to) gathering.push_back({b, start, *piece.to, {}});
        continue;
      }
      const std::int64_t from = start.value_or(std::numeric_limits<std::int64_t>::min());
      if (start && from >= *last_row) continue;
      const std::uint64_t span = static_cast<std::uint64_t>(*last_row) - static_cast<std::uint64_t>(from);
      const auto end_of = [&](std::int64_t k) {
        return piece_end(from, span, static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(pieces));
      };
      for (std::int64_t k = 0; k < pieces; ++k) {
        gathering.push_back({b, k == 0 ? start : std::optional<std::int64_t>(end_of(k)), end_of(k + 1), {}});
      }
    }
  }
  std::atomic<bool> is_too_many{false};
  run_jobs(conn, shares, gathering.size(), [&](store::sqlite::Connection& on, size_t k) {
    Gathering& piece = gathering[k];
    if (is_too_many) return;
    TermsRead read;
    read.last_row = piece.after;
    if (read_terms(on, broad[piece.run].run, read, most_terms, piece.to)) {
      keep_shortest(read.keys, broad[piece.run].run);
      piece.read = std::move(read);
    } else {
      is_too_many = true;
    }
  });
  if (is_too_many) return std::nullopt;

  // Each run's lookups, all of them within what the scan costs, made on the threads in parts
  // of the run's keys by their first byte: the keys of a broad run are tens of thousands. No
  // key begins with a key of another part (none is empty: each holds its run), so what
  // drop_longer keeps of a part is what it keeps of it among all the keys, and the lookups of
  // the parts one after the other are the run's.
  const std::vector<size_t> gathered_from = run_starts(gathering, broad.size());
  std::vector<std::vector<KeyList>> lists(broad.size());  // by run
  std::vector<Lookups> lookups(broad.size());
  struct Part {
    size_t run;          // in `broad`
    unsigned low, high;  // the first bytes of its keys, from `low` to before `high`
  };
  std::vector<Part> parts;
  for (size_t b = 0; b < broad.size(); ++b) {
    // Each piece's keys came sorted and dropped from on its thread, but for a read of
    // rows_of_word's own: each part sorts its share of those on its own thread.
    RunTerms& terms = *broad[b].terms;
    for (RunTerms::Piece& piece : terms.pieces) {
      lists[b].push_back({std::move(piece.read.keys), terms.is_sorted});
      lookups[b].has_long_term = lookups[b].has_long_term || piece.read.has_long_term;
    }
    for (size_t k = gathered_from[b]; k < gathered_from[b + 1]; ++k) {
      TermsRead& more = *gathering[k].read;
      lists[b].push_back({std::move(more.keys), true});
      lookups[b].has_long_term = lookups[b].has_long_term || more.has_long_term;
      gathering[k].read.reset();
    }
    const std::vector<unsigned> cuts = first_byte_cuts(lists[b]);
    for (size_t p = 0; p + 1 < cuts.size(); ++p) parts.push_back({b, cuts[p], cuts[p + 1]});
  }
  std::vector<Lookups> of_parts(parts.size());
  std::vector<size_t> part_counts(parts.size());  // of each part's lookups
  // The last part of a run to be done joins the run's parts on its thread, beside the others'.
  const std::vector<size_t> parts_from = run_starts(parts, broad.size());
  std::vector<std::atomic<size_t>> parts_left(broad.size());
  for (size_t b = 0; b < broad.size(); ++b) parts_left[b] = parts_from[b + 1] - parts_from[b];
  const size_t threads = std::min<size_t>(parts.size(), static_cast<size_t>(std::max(1, query.threads)));
  spread_on(shares, parts.size(), threads, [&](size_t p) {
    const Part& part = parts[p];
    std::vector<std::vector<std::string_view>> views;
    views.reserve(lists[part.run].size());
    for (const KeyList& list : lists[part.run]) {
      const std::vector<std::string>& keys = list.keys;
      if (list.is_sorted) {
        const auto from = std::partition_point(keys.begin(), keys.end(),
                                               [&part](const std::string& key) { return first_byte(key) < part.low; });
        const auto to = std::partition_point(from, keys.end(),
                                             [&part](const std::string& key) { return first_byte(key) < part.high; });
        views.emplace_back(from, to);
        continue;
      }
      // Sorted, the part's keys are merged as the others are; the merge and drop_longer then
      // leave what keep_shortest would have.
      std::vector<std::string_view>& in_part = views.emplace_back();
      for (const std::string& key : keys) {
        if (first_byte(key) >= part.low && first_byte(key) < part.high) in_part.push_back(key);
      }
      std::sort(in_part.begin(), in_part.end());
    }
    of_parts[p] = lookups_of(shortest_of(views, broad[part.run].run), broad[part.run].run, false);
    part_counts[p] = of_parts[p].expressions.size();
    const size_t b = part.run;
    if (parts_left[b].fetch_sub(1) == 1) {
      split_own_key(lookups[b], std::span(of_parts).subspan(parts_from[b], parts_from[b + 1] - parts_from[b]),
                    broad[b].run);
    }
  });
  size_t lookup_count = 0;
  for (const size_t count : part_counts) lookup_count += count;
  if (lookup_count > most_lookups) return std::nullopt;

  std::optional<RowIds> ids = looked_up(conn, shares, broad, lookups, threads);
  for (size_t b = 0; b < broad.size(); ++b) {
    if (broad[b].is_whole && !lookups[b].has_long_term) is_exact[broad[b].word] = true;
  }
  return ids;
}

}  // namespace core::search
