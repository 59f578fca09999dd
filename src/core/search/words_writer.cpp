#include "core/search/words_writer.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "core/search/byte_sets.hpp"
#include "core/search/word_spelling.hpp"
#include "core/search/word_tables.hpp"
#include "core/search/words_builder.hpp"
#include "platform/faults.hpp"

namespace core::search {

namespace {

// Rows added are written to `words` once their tokens come to this many bytes; so are those of
// one journal alone. FTS5 itself writes a segment for each MiB it holds.
constexpr size_t GATHERED_BYTES = size_t{8} << 20;
// What a refresh that wrote to a table of the word index spends at most on merging its
// segments, in pages of FTS5's output (about 4 KB each). Each lookup of a word seeks in every
// segment, and each refresh that writes adds one; FTS5's own merging ('automerge') works only
// once 64 pages were written since its last turn, so a refresh of a few rows almost never
// merges, and the small segments pile up (up to 16, its 'crisismerge'). FTS5's 'merge' with a
// positive count merges only a level that holds 4 segments or more ('usermerge', left as it
// is), so the small segments of later refreshes are merged among themselves, four into one a
// level up, and the one large segment of a word index made anew, alone on the top level its
// merging left it on, is not merged with them until they have climbed that far (some
// hundreds of refreshes on a large index); and then only this much at a time.
constexpr int MERGED_PAGES = 64;
// Rows for the builder are handed over once their tokens come to this many bytes.
constexpr size_t HANDED_BYTES = size_t{1} << 20;

// Hands one step to both builders (the rows shared between them).
void hand_both(WordsBuilder& words, WordsBuilder& terms, WordsBuilder::Step step, WordsBuilder::Rows rows = {},
               size_t bytes = 0) {
  std::shared_ptr<const WordsBuilder::Rows> shared;
  if (!rows.empty()) shared = std::make_shared<const WordsBuilder::Rows>(std::move(rows));
  words.hand(step, shared, bytes);
  terms.hand(step, std::move(shared), bytes);
}

}  // namespace

// ---- The writer ----

WordsWriter::WordsWriter(store::sqlite::Connection& conn, Builder builder)
    : m_conn(&conn), m_terms(std::make_unique<TextSet>(true)), m_is_builders_own(builder == Builder::words_only) {
  // A word index without words_unsure was written by a program that may have deleted rows
  // without telling `words`: nothing says which of its rows are still right, so it is made anew.
  const bool is_there = has_words(conn) && has_unsure(conn);
  // The builder's side file lies beside the index file; an index without one (in memory, a
  // temporary database) is written in place.
  std::string index_file;
  if (!is_there && builder == Builder::beside && conn.query("SELECT 1 FROM records LIMIT 1").empty()) {
    for (const store::sqlite::Row& row : conn.query("PRAGMA database_list")) {
      const auto* name = std::get_if<std::string>(&row.at(1));
      const auto* file = std::get_if<std::string>(&row.at(2));
      if (name && *name == "main" && file) index_file = *file;
    }
  }
  const bool is_built_beside = !index_file.empty();
  if (!is_there) {
    // Made whole in this transaction, so a reader sees all of it or none.
    for (const char* trigger :
         {"words_pending_insert", "words_unsure_insert", "words_unsure_delete", "words_unsure_update"}) {
      conn.execute(std::string("DROP TRIGGER IF EXISTS ") + trigger);
    }
    for (const char* table : {"words", "words_terms", "words_pending", "words_unsure"}) {
      conn.execute(std::string("DROP TABLE IF EXISTS ") + table);
    }
    for (const auto sql : WORDS_TABLES) conn.execute(sql);
    for (const auto sql : UNSURE_TABLES) conn.execute(sql);
  }
  m_mark_unsure = conn.prepare("INSERT OR IGNORE INTO words_unsure VALUES (?)");
  m_insert = conn.prepare("INSERT INTO words(rowid, low) VALUES (?, ?)");
  m_delete = conn.prepare("INSERT INTO words(words, rowid, low) VALUES ('delete', ?, ?)");
  m_insert_term = conn.prepare("INSERT INTO words_terms(term) VALUES (?)");
  m_has_term = conn.prepare("SELECT 1 FROM words WHERE words MATCH ? LIMIT 1");
  // A word index just made is not asked: the builder's copy must meet it as it was made.
  m_is_fresh = !is_there || conn.query("SELECT 1 FROM words_terms LIMIT 1").empty();
  m_terms_from_vocabulary = m_is_fresh && builder != Builder::words_only;
  if (is_built_beside) {
    m_builder = std::make_unique<WordsBuilder>(index_file, WordsBuilder::Tables::words);
    m_terms_builder = std::make_unique<WordsBuilder>(index_file, WordsBuilder::Tables::terms);
    return;  // `records` holds no row, and words_pending none
  }

  // low as text, the way LIKE reads a number; NULL and blobs LIKE never matches.
  // CROSS JOIN keeps the few pending rows outside: SQLite would rather walk all of records.
  const char* const rows = is_there ? "SELECT p.rec, CAST(r.low AS TEXT) FROM words_pending p CROSS JOIN records r "
                                      "ON r.rowid = p.rec WHERE typeof(r.low) != 'blob'"
                                    : "SELECT rowid, CAST(low AS TEXT) FROM records WHERE typeof(low) != 'blob'";
  store::sqlite::Statement select = conn.prepare(rows);
  while (select.step()) {
    const store::sqlite::Value id = select.column(0);
    const store::sqlite::Value low = select.column(1);
    if (std::holds_alternative<std::int64_t>(id) && std::holds_alternative<std::string>(low)) {
      add(std::get<std::int64_t>(id), std::get<std::string>(low));
    }
  }
  select = {};
  // Written now: a refresh may forget any of these rows.
  write_gathered();
  m_conn->execute("DELETE FROM words_pending");
}

bool words_are_current(store::sqlite::Connection& conn) {
  return has_words(conn) && has_unsure(conn) && conn.query("SELECT 1 FROM words_pending LIMIT 1").empty();
}

bool WordsWriter::is_new_term(std::string_view term) {
  if (!m_terms->insert(term)) return false;
  if (m_is_fresh || term.size() >= MAX_LOOKED_UP_BYTES) return true;
  // Every term of `words` went into words_terms when it first came, and neither forgets one
  // before the other: a term `words` holds is known.
  m_has_term.bind(1, fts_string(term));
  const bool is_known = m_has_term.step();
  m_has_term.reset();
  return !is_known;
}

void WordsWriter::add(std::int64_t rowid, std::string_view low) { add(rowid, row_tokens(low)); }

void WordsWriter::add(std::int64_t rowid, const RowTokens& tokens) {
  triggers_off();
  if (tokens.has_nul) {
    m_mark_unsure.bind(1, rowid);
    while (m_mark_unsure.step()) {
    }
    m_mark_unsure.reset();
  }
  if (m_builder) {
    // The builders take the terms from the text (a row with a NUL byte is marked unsure
    // above, beside its row of `records`).
    m_built.emplace_back(rowid, RowTokens{tokens.text, {}});
    m_built_bytes += tokens.text.size();
    m_journal_bytes += tokens.text.size();
    if (m_journal_bytes >= GATHERED_BYTES) {
      // A large journal: its rows go to the builder before the journal is done, into a
      // savepoint of the builder's own that can take them back.
      std::vector<std::pair<std::int64_t, RowTokens>> rows(
          std::make_move_iterator(m_built.begin() + static_cast<std::ptrdiff_t>(m_journal_rows)),
          std::make_move_iterator(m_built.end()));
      m_built.resize(m_journal_rows);
      hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::open, std::move(rows), m_journal_bytes);
      m_built_bytes -= m_journal_bytes;
      m_journal_bytes = 0;
      m_is_journal_handed = true;
    }
    return;
  }
  for (const RowTokens::Place& place : tokens.terms) {
    const std::string_view term = tokens.term(place);
    bool is_fresh = false;
    if (m_terms_from_vocabulary) {
      // finish() takes the terms from the index's own vocabulary, which holds a long token
      // only in part: those are kept whole here.
      is_fresh = term.size() >= MAX_LOOKED_UP_BYTES && m_terms->insert(term);
    } else {
      is_fresh = is_new_term(term);
    }
    if (is_fresh) {
      m_new_terms.append(term);
      m_new_terms += '\n';
    }
  }
  m_gathered_text.append(tokens.text);
  m_gathered.emplace_back(rowid, m_gathered_text.size());
  const size_t journal_start = m_journal_rows == 0 ? 0 : m_gathered[m_journal_rows - 1].second;
  if (m_gathered_text.size() - journal_start >= GATHERED_BYTES) {
    // A large journal: its own rows go now, inside its savepoint, which takes them back with
    // the journal's other rows. Those of earlier journals wait, since that savepoint would
    // take them back too.
    write_rows(m_journal_rows);
  }
}

void WordsWriter::triggers_off() {
  if (m_is_trigger_off) return;
  // The rows of this writer go into `words` as they come, and those it deletes are told to
  // `words` first: marking them pending or unsure too would only cost time (and make every
  // reparsed row unsure for good). The triggers are back before the commit (finish), and a
  // refresh that ends otherwise rolls their dropping back with the rest.
  for (const std::string_view trigger : WRITER_TRIGGERS) {
    m_conn->execute("DROP TRIGGER IF EXISTS " + std::string(trigger));
  }
  m_is_trigger_off = true;
}

void WordsWriter::journal_begins() {
  if (m_builder) {
    if (m_is_journal_handed) hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::release);
    m_is_journal_handed = false;
    if (m_built_bytes >= HANDED_BYTES) hand_built();
    m_journal_rows = m_built.size();
    m_journal_bytes = 0;
    return;
  }
  if (m_gathered_text.size() >= GATHERED_BYTES) write_gathered();
  m_journal_rows = m_gathered.size();
}

void WordsWriter::hand_built() {
  hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::rows, std::move(m_built), m_built_bytes);
  m_built.clear();
  m_built_bytes = 0;
  m_journal_rows = 0;
  m_journal_bytes = 0;
}

void WordsWriter::write_rows(size_t first) {
  size_t start = first == 0 ? 0 : m_gathered[first - 1].second;
  const size_t kept_bytes = start;
  for (size_t i = first; i < m_gathered.size(); ++i) {
    const auto& [rowid, end] = m_gathered[i];
    m_insert.bind(1, rowid);
    m_insert.bind_text_ref(2, std::string_view(m_gathered_text).substr(start, end - start));
    while (m_insert.step()) {
    }
    m_insert.reset();
    start = end;
    m_has_written_words = true;
  }
  m_gathered.resize(first);
  m_gathered_text.resize(kept_bytes);
}

void WordsWriter::write_gathered() {
  write_rows(0);
  m_journal_rows = 0;
  store_new_terms();
}

void WordsWriter::store_new_terms() {
  // Cut at line ends into rows of TERMS_ROW_BYTES or a little more.
  size_t start = 0;
  while (start < m_new_terms.size()) {
    size_t end = m_new_terms.size();
    if (end - start > TERMS_ROW_BYTES) end = m_new_terms.find('\n', start + TERMS_ROW_BYTES - 1) + 1;
    m_insert_term.bind_text_ref(1, std::string_view(m_new_terms).substr(start, end - start));
    while (m_insert_term.step()) {
    }
    m_insert_term.reset();
    start = end;
    m_has_written_terms = true;
  }
  m_new_terms.clear();
}

void WordsWriter::merge_small_segments() {
  if (m_is_builders_own) return;  // the builder merges all of its segments into one
  if (!m_has_written_words && !m_has_written_terms) return;
  // FTS5 holds what was written since the last savepoint in memory, and 'merge' sees only the
  // segments on disk: a savepoint writes this refresh's own out first, so that it is merged
  // with the others now rather than in the next refresh that writes.
  m_conn->execute("SAVEPOINT words_merge");
  for (const auto& [table, has_written] :
       {std::pair{"words", m_has_written_words}, std::pair{"words_terms", m_has_written_terms}}) {
    if (!has_written) continue;
    m_conn->execute(std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES ('merge', " +
                    std::to_string(MERGED_PAGES) + ")");
    platform::faults::point("index.words_tidied");
  }
  m_conn->execute("RELEASE words_merge");
  m_has_written_words = false;
  m_has_written_terms = false;
}

WordsWriter::~WordsWriter() = default;

void WordsWriter::forget(const std::string& path, std::optional<std::int64_t> from_idx) {
  triggers_off();
  // `records` held no row when the builder began, and this refresh writes each journal once.
  if (m_builder) return;
  // A contentless FTS5 table forgets a row only when told its text again.
  store::sqlite::Statement select =
      from_idx
          ? m_conn->prepare(
                "SELECT rowid, CAST(low AS TEXT) FROM records WHERE path = ? AND idx >= ? "
                "AND typeof(low) != 'blob'")
          : m_conn->prepare("SELECT rowid, CAST(low AS TEXT) FROM records WHERE path = ? AND typeof(low) != 'blob'");
  select.bind(1, path);
  if (from_idx) select.bind(2, *from_idx);
  while (select.step()) {
    const store::sqlite::Value id = select.column(0);
    const store::sqlite::Value low = select.column(1);
    if (!std::holds_alternative<std::int64_t>(id) || !std::holds_alternative<std::string>(low)) continue;
    m_delete.bind_all({id, row_tokens(std::get<std::string>(low)).text});
    while (m_delete.step()) {
    }
    m_delete.reset();
    m_has_written_words = true;
  }
}

void WordsWriter::rolled_back() {
  if (m_builder) {
    m_built.resize(m_journal_rows);
    m_built_bytes -= m_journal_bytes;
    m_journal_bytes = 0;
    if (m_is_journal_handed) hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::take_back);
    m_is_journal_handed = false;
    m_is_trigger_off = false;
    return;
  }
  // The journal's rows still gathered go; those of earlier journals are written, so that from
  // now on `words` holds every row of this refresh that stays.
  m_gathered_text.resize(m_journal_rows == 0 ? 0 : m_gathered[m_journal_rows - 1].second);
  m_gathered.resize(m_journal_rows);
  write_gathered();
  // Terms taken back with their rows may be met again; ask the index from now on. Those not
  // stored yet are stored all the same: a term too many only costs room.
  m_terms->clear();
  m_is_fresh = false;
  // The trigger may have come back with what was taken back.
  m_is_trigger_off = false;
}

void WordsWriter::finish() {
  if (m_builder) {
    if (m_is_journal_handed) hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::release);
    m_is_journal_handed = false;
    hand_built();
    hand_both(*m_builder, *m_terms_builder, WordsBuilder::Step::finish);
    // words_terms first: its builder is done sooner, and its copy goes on while the other
    // builder still merges.
    m_terms_builder->copy_into(*m_conn);
    m_terms_builder.reset();
    m_builder->copy_into(*m_conn);
    m_builder.reset();
    m_terms_from_vocabulary = false;
    m_is_fresh = false;
  }
  write_gathered();
  if (m_terms_from_vocabulary) {
    // words_terms held nothing: every term `words` holds now is new, and its vocabulary lists
    // them in one pass, cheaper than a look at each term of each row as it comes.
    m_conn->execute("CREATE VIRTUAL TABLE temp.words_vocabulary USING fts5vocab(main, words, row)");
    {
      store::sqlite::Statement terms = m_conn->prepare("SELECT term FROM temp.words_vocabulary");
      while (terms.step()) {
        const store::sqlite::Value term = terms.column(0);
        const auto* text = std::get_if<std::string>(&term);
        if (text == nullptr || text->size() >= MAX_LOOKED_UP_BYTES || characters(*text) < 3) continue;
        m_new_terms.append(*text);
        m_new_terms += '\n';
        if (m_new_terms.size() >= TERMS_ROW_BYTES) store_new_terms();
      }
    }
    m_conn->execute("DROP TABLE temp.words_vocabulary");
    m_terms_from_vocabulary = false;
    m_is_fresh = false;
    m_terms->clear();
  }
  store_new_terms();
  merge_small_segments();
  m_conn->execute("DELETE FROM words_pending");
  m_conn->execute(PENDING_TRIGGER);
  m_conn->execute(UNSURE_INSERT_TRIGGER);
  m_conn->execute(UNSURE_DELETE_TRIGGER);
  m_is_trigger_off = false;
}

}  // namespace core::search
