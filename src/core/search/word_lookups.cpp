#include "core/search/word_lookups.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "base/find_bytes.hpp"
#include "core/search/word_tables.hpp"

namespace core::search {

namespace {

// The FTS5 queries of one word's terms are sent in groups of this many.
constexpr size_t TERMS_PER_QUERY = 200;

// The rows whose tokens match the FTS5 expression `expression`, added to `ids`; false once
// `ids` holds more than `most` rows (the rest is then not read).
// `match` is a statement of match_words(), prepared once for all the lookups of a connection.
bool add_matches(store::sqlite::Statement& match, const std::string& expression, size_t most, RowIds& ids) {
  match.bind(1, expression);
  while (match.step()) {
    const store::sqlite::Value id = match.column(0);
    if (const auto* number = std::get_if<std::int64_t>(&id)) ids.push_back(*number);
    if (ids.size() > most) {
      match.reset();
      return false;
    }
  }
  match.reset();
  return true;
}

}  // namespace

void sort_unique(RowIds& ids) {
  // The rows of one MATCH come in rowid order, each once: most lists here need no sort, and
  // a check costs a fraction of sorting thousands of rows that are in order already.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

RowIds intersection(const RowIds& a, const RowIds& b) {
  RowIds both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both;
}

void append_rowids(store::sqlite::Statement& statement, RowIds& ids) {
  while (statement.step()) {
    const store::sqlite::Value id = statement.column(0);
    if (const auto* number = std::get_if<std::int64_t>(&id)) ids.push_back(*number);
  }
  statement.reset();
}

std::string json_list(const RowIds& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + ']';
}

store::sqlite::Statement match_words(store::sqlite::Connection& conn) {
  return conn.prepare("SELECT rowid FROM words WHERE words MATCH ?");
}

void TermsRead::add(std::string_view text, const Run& run) {
  const std::string_view bytes = run.bytes;
  const auto is_in_token = [&text](size_t at) { return is_token_byte(static_cast<unsigned char>(text[at])); };
  // A lookup of the first byte and a compare at each place, as string_view::find does,
  // costs several times more over the lines of a common letter.
  const auto find = [&text, &bytes](size_t from) { return base::find_bytes(text, bytes, from); };
  for (size_t hit = find(0); hit != std::string_view::npos; hit = find(hit)) {
    // The run holds token bytes only, so it lies inside one token.
    size_t begin = hit;
    while (begin > 0 && is_in_token(begin - 1)) --begin;
    const size_t run_end = hit + bytes.size();
    size_t end = run_end;
    while (end < text.size() && is_in_token(end)) ++end;
    const std::string_view term = text.substr(begin, end - begin);
    if (!run.is_closed_after || term.ends_with(bytes)) {
      if (run.is_closed_after) {
        keys.emplace_back(term);
      } else {
        std::string& key = keys.emplace_back();
        key.reserve(run_end - begin + 1);
        key.append(text.substr(begin, run_end - begin));
        if (end == run_end) key += WHOLE_TERM;
      }
      has_long_term = has_long_term || term.size() >= MAX_LOOKED_UP_BYTES;
    }
    hit = end;
  }
}

bool read_terms(store::sqlite::Connection& conn, const Run& run, TermsRead& read,
                const std::function<bool(size_t added)>& may_go_on, std::optional<std::int64_t> to_row) {
  // In rowid order, which FTS5 gives without a sort, so that a read cut short can go on.
  const std::string range =
      std::string(read.last_row ? " AND rowid > ?" : "") + (to_row ? " AND rowid <= ?" : "") + " ORDER BY rowid";
  store::sqlite::Statement rows;
  if (std::all_of(run.bytes.begin(), run.bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The rows that hold every trigram of the run, which the trigram index gives without
    // reading a row: a GLOB would then test each of them, and TermsRead::add finds the
    // same places again.
    rows = conn.prepare("SELECT rowid, term FROM words_terms WHERE words_terms MATCH ?" + range);
    rows.bind(1, trigrams_of(run.bytes));
  } else {
    // The trigram tokenizer reads other bytes as its own UTF-8 decoder does, which need
    // not be the one spelling of the run (see core/search/word_tables.hpp); a GLOB compares
    // bytes. The run holds no GLOB character (they are all separators).
    rows = conn.prepare("SELECT rowid, term FROM words_terms WHERE term GLOB ?" + range);
    rows.bind(1, "*" + std::string(run.bytes) + "*");
  }
  int param = 2;
  if (read.last_row) rows.bind(param++, *read.last_row);
  if (to_row) rows.bind(param, *to_row);
  while (rows.step()) {
    const store::sqlite::Value row = rows.column(0);
    if (const auto* number = std::get_if<std::int64_t>(&row)) read.last_row = *number;
    const std::optional<std::string_view> listed = rows.text_at(1);
    const size_t before = read.keys.size();
    if (listed) read.add(*listed, run);
    if (!may_go_on(read.keys.size() - before)) return false;
  }
  if (to_row) read.last_row = *to_row;
  return true;
}

bool read_terms(store::sqlite::Connection& conn, const Run& run, TermsRead& read, size_t most_terms,
                std::optional<std::int64_t> to_row) {
  return read_terms(
      conn, run, read, [&read, most_terms](size_t) { return read.keys.size() <= most_terms; }, to_row);
}

const RowIds& TrigramRows::rows(store::sqlite::Connection& conn, std::string_view ascii) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_state != State::looking; });
  if (m_state == State::found) return m_rows;
  m_state = State::looking;
  lock.unlock();
  RowIds found;
  try {
    store::sqlite::Statement match =
        conn.prepare("SELECT rowid FROM words_terms WHERE words_terms MATCH ? ORDER BY rowid");
    match.bind(1, trigrams_of(ascii));
    append_rowids(match, found);
  } catch (...) {
    lock.lock();
    m_state = State::missing;
    m_changed.notify_all();
    throw;
  }
  lock.lock();
  m_rows = std::move(found);
  m_state = State::found;
  m_changed.notify_all();
  return m_rows;
}

bool read_rows(store::sqlite::Connection& conn, store::sqlite::Statement& content, std::span<const std::int64_t> rows,
               const Run& run, TermsRead& read, const std::function<bool(size_t added)>& may_go_on,
               std::int64_t to_row) {
  const store::sqlite::HeldMutex held(conn);  // once for all the rows, not at every call
  for (const std::int64_t row : rows) {
    content.bind(1, row);
    const size_t before = read.keys.size();
    if (content.step()) {
      const std::optional<std::string_view> listed = content.text_at(0);
      if (listed) read.add(*listed, run);
    }
    content.reset();
    read.last_row = row;
    if (!may_go_on(read.keys.size() - before)) return false;
  }
  read.last_row = to_row;
  return true;
}

store::sqlite::Statement content_of(store::sqlite::Connection& conn) {
  return conn.prepare("SELECT c0 FROM words_terms_content WHERE id = ?");
}

std::int64_t piece_end(std::int64_t from, std::uint64_t span, std::uint64_t k, std::uint64_t pieces) {
  const auto part = static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) * k / pieces);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + part);
}

void keep_shortest(std::vector<std::string>& keys, const Run& run) {
  std::sort(keys.begin(), keys.end());
  drop_longer(keys, run);
}

namespace {

// Moves the keys of each piece of `terms` (of `run`) to `lists`, each sorted and dropped from
// by keep_shortest unless they came so, and tells in `has_long_term` whether a piece met a long term.
void take_pieces(RunTerms& terms, const Run& run, std::vector<std::vector<std::string>>& lists, bool& has_long_term) {
  for (RunTerms::Piece& piece : terms.pieces) {
    if (!terms.is_sorted) keep_shortest(piece.read.keys, run);
    lists.push_back(std::move(piece.read.keys));
    has_long_term = has_long_term || piece.read.has_long_term;
  }
}

}  // namespace

std::vector<std::string_view> shortest_of(std::vector<std::vector<std::string_view>>& lists, const Run& run) {
  std::vector<std::string_view> keys = merged(lists);
  drop_longer(keys, run);
  return keys;
}

namespace {

// Views of the keys of each of `lists`, in their order.
std::vector<std::vector<std::string_view>> views_of(const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::vector<std::string_view>> views;
  views.reserve(lists.size());
  for (const std::vector<std::string>& list : lists) views.emplace_back(list.begin(), list.end());
  return views;
}

}  // namespace

void split_own_key(Lookups& lookups, std::span<Lookups> parts, const Run& run) {
  size_t count = 0;
  const Lookups* owner = nullptr;  // the part with the own key (lookups_of marks none term by term)
  for (const Lookups& part : parts) {
    count += part.expressions.size();
    if (part.own_at) owner = &part;
  }
  lookups.expressions.clear();
  lookups.expressions.reserve(count + (owner != nullptr ? TERM_BYTES.size() + 0x80 : 0));
  lookups.split_count = 0;
  if (owner != nullptr) {
    lookups.expressions.push_back(fts_string(run.bytes));
    std::string next(run.bytes);
    next += ' ';
    const auto add_prefix = [&](char byte) {
      next.back() = byte;
      lookups.expressions.push_back(fts_string(next));
      lookups.expressions.back() += '*';
    };
    for (const char byte : TERM_BYTES) add_prefix(byte);
    for (int byte = 0x80; byte <= 0xFF; ++byte) add_prefix(static_cast<char>(byte));
    lookups.split_count = lookups.expressions.size();
  }
  for (Lookups& part : parts) {
    for (size_t i = 0; i < part.expressions.size(); ++i) {
      if (&part != owner || i != *part.own_at) lookups.expressions.push_back(std::move(part.expressions[i]));
    }
  }
}

bool needs_terms(const Run& run) { return !run.is_closed_before; }

namespace {

// The lookups of the token run `run` of a word; none when it lies inside more than
// `most_terms` terms (then `many_terms`, when given, keeps what was read of them). The terms
// are read here unless `read_before` holds them (see read_pieces), whole or cut short.
std::optional<Lookups> lookups_of_run(store::sqlite::Connection& conn, const Run& run, size_t most_terms,
                                      std::optional<RunTerms>* many_terms = nullptr,
                                      std::optional<RunTerms>* read_before = nullptr) {
  // A run closed on a side is never the whole of a word, so the word is not known exactly:
  // whether its terms are long does not matter then.
  if (run.is_closed_before && run.is_closed_after) return Lookups{{fts_string(run.bytes)}, true};
  if (run.is_closed_before) return Lookups{{fts_string(run.bytes) + "*"}, true};
  if (read_before != nullptr && *read_before) {
    RunTerms& terms = **read_before;
    if (!terms.is_whole() || terms.key_count > most_terms) {
      if (many_terms != nullptr) *many_terms = std::move(terms);
      return std::nullopt;
    }
    // The keys of the pieces together, as one read of them all gives them.
    bool has_long_term = false;
    std::vector<std::vector<std::string>> lists;
    take_pieces(terms, run, lists, has_long_term);
    std::vector<std::vector<std::string_view>> views = views_of(lists);
    return lookups_of(shortest_of(views, run), run, has_long_term);
  }
  TermsRead read;
  if (!read_terms(conn, run, read, most_terms)) {
    if (many_terms != nullptr) {
      RunTerms terms;
      terms.key_count = read.keys.size();
      terms.pieces.push_back({std::move(read), std::nullopt, false});
      *many_terms = std::move(terms);
    }
    return std::nullopt;
  }
  keep_shortest(read.keys, run);
  return lookups_of(read.keys, run, read.has_long_term);
}

}  // namespace

bool add_lookups(store::sqlite::Statement& match, const std::vector<std::string>& expressions, size_t first, size_t end,
                 size_t most, RowIds& ids) {
  for (size_t from = first; from < end; from += TERMS_PER_QUERY) {
    std::string expression;
    for (size_t i = from; i < std::min(end, from + TERMS_PER_QUERY); ++i) {
      if (!expression.empty()) expression += " OR ";
      expression += expressions[i];
    }
    if (!add_matches(match, expression, most, ids)) return false;
  }
  return true;
}

namespace {

// The rows that can hold the token run `run` of a word (sorted, each once); none when they
// would be more than `most`, or the run lies inside more than MAX_TERMS_PER_RUN terms (then
// `*many_terms` keeps what was read of them): so broad a run is left to the LIKE tests, or to
// broad_rows, as finding its rows costs more than the scan.
std::optional<RowIds> rows_of_run(store::sqlite::Connection& conn, const Run& run, size_t most,
                                  bool* has_long_term = nullptr, std::optional<RunTerms>* many_terms = nullptr,
                                  std::optional<RunTerms>* read_before = nullptr) {
  const std::optional<Lookups> lookups = lookups_of_run(conn, run, MAX_TERMS_PER_RUN, many_terms, read_before);
  if (!lookups) return std::nullopt;
  if (has_long_term != nullptr) *has_long_term = lookups->has_long_term;
  RowIds ids;
  store::sqlite::Statement match = match_words(conn);
  if (!add_lookups(match, lookups->expressions, 0, lookups->expressions.size(), most, ids)) return std::nullopt;
  sort_unique(ids);
  return ids;
}

}  // namespace

std::optional<WordRows> rows_of_word(store::sqlite::Connection& conn, std::string_view word, size_t most,
                                     ManyTerms& many_terms, ManyTerms* read_before) {
  const std::string text = ascii_lowered(canonical(word));
  if (characters(text) < 3) return std::nullopt;
  std::optional<WordRows> rows;
  const std::vector<Run> runs = token_runs(text);
  many_terms.resize(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    if (characters(run.bytes) < 3 || many_terms[i]) continue;
    bool has_long_term = true;
    std::optional<RunTerms>* const before =
        read_before != nullptr && i < read_before->size() ? &(*read_before)[i] : nullptr;
    std::optional<RowIds> found = rows_of_run(conn, run, most, &has_long_term, &many_terms[i], before);
    if (!found) continue;  // too broad to narrow: the other runs may
    if (rows) {
      rows->ids = intersection(rows->ids, *found);
    } else {
      rows = WordRows{std::move(*found), runs.size() == 1 && run.bytes.size() == text.size() && !has_long_term};
    }
  }
  return rows;
}

}  // namespace core::search
