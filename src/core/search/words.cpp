#include "core/search/words.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/find_bytes.hpp"
#include "core/search/index.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_heap.hpp"

namespace core::search {

// A set of byte strings, by open addressing: each slot holds a string's hash beside it, so a
// lookup compares bytes only where the hashes agree. A set that keeps its strings copies them
// into blocks that never move; one that does not keeps views of the caller's bytes.
class TextSet {
 public:
  explicit TextSet(bool keeps, size_t expected = 0) : m_keeps(keeps) {
    size_t size = 64;
    while (size < 2 * expected) size *= 2;
    m_slots.resize(size);
  }

  // Adds `text`; true when it was not there before.
  bool insert(std::string_view text) {
    if (2 * (m_count + 1) > m_slots.size()) grow();
    const std::uint64_t hash = hash_of(text);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (slot.data == nullptr) {
        slot = {hash, m_keeps ? keep(text) : text.data(), text.size()};
        ++m_count;
        return true;
      }
      if (slot.hash == hash && slot.size == text.size() && std::memcmp(slot.data, text.data(), text.size()) == 0) {
        return false;
      }
    }
  }

  void clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_count = 0;
    m_blocks.clear();
    m_free = 0;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* data = nullptr;  // never null for a string held, also an empty one
    size_t size = 0;
  };

  static std::uint64_t hash_of(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash ^ (hash >> 29);
  }

  const char* keep(std::string_view text) {
    constexpr size_t BLOCK_BYTES = 1 << 20;
    if (text.size() + 1 > m_free) {
      const size_t size = std::max(BLOCK_BYTES, text.size() + 1);
      m_blocks.push_back(std::make_unique<char[]>(size));
      m_at = m_blocks.back().get();
      m_free = size;
    }
    char* const kept = m_at;
    std::memcpy(kept, text.data(), text.size());
    m_at += text.size() + 1;
    m_free -= text.size() + 1;
    return kept;
  }

  void grow() {
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      size_t at = slot.hash & mask;
      while (m_slots[at].data != nullptr) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }

  bool m_keeps;
  std::vector<Slot> m_slots;
  size_t m_count = 0;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_at = nullptr;
  size_t m_free = 0;
};

namespace {

// Why the narrowing is exact. `low LIKE '%w%'` holds when the characters of w, as SQLite's
// decoder reads them, appear in a row in low, ASCII letters compared in either case. SQLite
// reads a lead byte >= 0xC0 with every continuation byte after it as one character, turns
// surrogates, U+FFFE, U+FFFF and overlong forms into U+FFFD, and takes any other byte as the
// character of its value. Both sides are therefore rewritten into one spelling per character
// (`canonical`), so that equal characters are equal bytes; ASCII bytes stay as they are, so
// the ascii tokenizer cuts both at the same places. Then every run of token bytes of w (ASCII
// letters and digits, bytes >= 0x80) lies inside one token of low: equal to it when w has a
// separator on both sides of the run, its beginning or its end when on one side, anywhere in
// it when on neither. FTS5 cuts tokens longer than 32768 bytes the same way when it stores and
// when it looks up, which only widens the match. What the statement then tests with LIKE is
// a superset of the rows that hold w.
//
// When the answer needs no LIKE. If w is one run of token bytes and nothing else, the rows
// that hold w are exactly those with a token that holds w's bytes: w lies inside one token of
// low, and a token that holds w's bytes holds its characters, since a character's first byte
// in the one spelling tells how many bytes follow it. The rows the index names for the terms
// that hold w are then the answer, with three exceptions, each tested with LIKE as before:
//   - a term of MAX_LOOKED_UP_BYTES or more, whose lookup FTS5 may cut and so widen;
//   - a row whose low holds a NUL byte: LIKE reads a text only up to it, the tokenizer all of it;
//   - a row whose tokens in `words` may not be those of its low: pending, or its rowid was
//     deleted (by a writer that may not have told `words`) or updated since `words` was made;
//     these are tested whatever the index says of them, as the pending rows always were.
// The last two are kept in words_unsure by triggers on `records`, which live in the index file
// and so fire for every writer, also one that knows nothing of words_unsure. A refresh of ours
// drops the insert and delete triggers while it writes, marking its own rows with a NUL byte
// itself and telling `words` of every row it deletes, and makes them again before it commits.

constexpr std::string_view PENDING_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_pending_insert AFTER INSERT ON records BEGIN "
    "INSERT OR IGNORE INTO words_pending VALUES (new.rowid); END";
constexpr std::string_view WORDS_TABLES[] = {
    "CREATE VIRTUAL TABLE words USING fts5(low, content='', detail=none, columnsize=0, tokenize='ascii')",
    "CREATE VIRTUAL TABLE words_terms USING fts5(term, detail=none, columnsize=0, "
    "tokenize='trigram case_sensitive 1')",
    "CREATE TABLE words_pending (rec INTEGER PRIMARY KEY)",
    PENDING_TRIGGER,
};
constexpr std::string_view WORDS_OBJECTS = "('words', 'words_terms', 'words_pending', 'words_pending_insert')";
constexpr std::int64_t WORDS_OBJECT_COUNT = 4;

// instr() reads a text's bytes to their count, NUL bytes included (LIKE and length() stop at
// the first). INSERT OR IGNORE: a trigger must never fail a writer's statement.
constexpr std::string_view UNSURE_INSERT_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_unsure_insert AFTER INSERT ON records "
    "WHEN instr(new.low, char(0)) > 0 BEGIN INSERT OR IGNORE INTO words_unsure VALUES (new.rowid); END";
constexpr std::string_view UNSURE_DELETE_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_unsure_delete AFTER DELETE ON records BEGIN "
    "INSERT OR IGNORE INTO words_unsure VALUES (old.rowid); END";
constexpr std::string_view UNSURE_TABLES[] = {
    "CREATE TABLE words_unsure (rec INTEGER PRIMARY KEY)",
    UNSURE_INSERT_TRIGGER,
    UNSURE_DELETE_TRIGGER,
    "CREATE TRIGGER words_unsure_update AFTER UPDATE ON records BEGIN "
    "INSERT OR IGNORE INTO words_unsure VALUES (old.rowid); "
    "INSERT OR IGNORE INTO words_unsure VALUES (new.rowid); END",
};
constexpr std::string_view UNSURE_OBJECTS =
    "('words_unsure', 'words_unsure_insert', 'words_unsure_delete', 'words_unsure_update')";
constexpr std::int64_t UNSURE_OBJECT_COUNT = 4;
// The triggers a refresh of ours drops while it writes, and makes again before it commits.
constexpr std::string_view WRITER_TRIGGERS[] = {"words_pending_insert", "words_unsure_insert", "words_unsure_delete"};

// Narrowing stops here: a LIKE pattern over 50,000 bytes is an error SQLite raises only for
// the rows it tests, and a long word is better left to the plain scan anyway.
constexpr size_t MAX_NARROWED_BYTES = 1000;
// Candidates beyond 1/MAX_NARROWED_SHARE of the rows are left to the plain scan.
constexpr std::int64_t MAX_NARROWED_SHARE = 8;
// Terms at least this long are not looked up before they go into words_terms: FTS5 compares
// only the first 32768 bytes of a token, so a lookup could find another term.
constexpr size_t MAX_LOOKED_UP_BYTES = 16384;
// A run of a word that lies inside more terms than this is not narrowed.
constexpr size_t MAX_TERMS_PER_RUN = 2000;
// The FTS5 queries of one word's terms are sent in groups of this many.
constexpr size_t TERMS_PER_QUERY = 200;
// New terms are stored in rows of words_terms of about this many bytes, one term per line:
// a row per term would make the table twice as large and slow to fill.
constexpr size_t TERMS_ROW_BYTES = 4096;
// Rows added are written to `words` once their tokens come to this many bytes; so are those of
// one journal alone. FTS5 itself writes a segment for each MiB it holds.
constexpr size_t GATHERED_BYTES = size_t{8} << 20;
// The heap each helper of a query has grown at its start (see platform/thread_heap.hpp): a
// helper's page cache, rows and terms come to a few hundred KB up to about a MiB.
constexpr size_t HELPER_HEAP_BYTES = size_t{2} << 20;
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

using RowIds = std::vector<std::int64_t>;

// SQLite's sqlite3Utf8Read, kept to the end of the text (where SQLite meets the terminating 0,
// which ends a run of continuation bytes just the same).
std::uint32_t read_character(const unsigned char*& at, const unsigned char* end) {
  static constexpr unsigned char LEAD_BITS[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
      12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7,  0,  1,  2,  3,  0,  1,  0,  0,
  };
  std::uint32_t c = *at++;
  if (c >= 0xC0) {
    c = LEAD_BITS[c - 0xC0];
    while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

// One spelling per character value: UTF-8, stretched to 5, 6 and 7 bytes for values that need
// them, which SQLite's decoder reads back as the same value.
void write_character(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : c < 0x80000000 ? 5 : 6;
  static constexpr unsigned char LEADS[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  out += static_cast<char>(LEADS[continuations] | (continuations < 6 ? (c >> (6 * continuations)) : 0));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
    out += static_cast<char>(0x80 | ((c >> shift) & 0x3F));
}

// `text` with every character in its one spelling (see above); unchanged for well-formed UTF-8.
std::string canonical(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  const auto* plain = std::find_if(at, end, [](unsigned char b) { return b >= 0x80; });
  if (plain == end) return std::string(text);
  std::string out(text.substr(0, static_cast<size_t>(plain - at)));
  out.reserve(text.size());
  at = plain;
  while (at < end) write_character(out, read_character(at, end));
  return out;
}

bool is_token_byte(unsigned char b) {
  return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// `text` with its ASCII capitals lowered, as the ascii tokenizer and LIKE fold them.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// The number of characters of a canonical text: its bytes that do not continue a character.
size_t characters(std::string_view canonical_text) {
  return static_cast<size_t>(std::count_if(canonical_text.begin(), canonical_text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One run of token bytes of a text (a token of the ascii tokenizer), and whether a separator
// stands right before and right after it in the text.
struct Run {
  std::string_view bytes;
  bool is_closed_before = false;
  bool is_closed_after = false;
};

std::vector<Run> token_runs(std::string_view text) {
  std::vector<Run> runs;
  size_t at = 0;
  while (at < text.size()) {
    if (!is_token_byte(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    const size_t start = at;
    while (at < text.size() && is_token_byte(static_cast<unsigned char>(text[at]))) ++at;
    runs.push_back({text.substr(start, at - start), start > 0, at < text.size()});
  }
  return runs;
}

// `text` as one FTS5 string: in double quotes, each double quote doubled. It is made in one
// allocation, with room for the '*' of a prefix query after it: the lookups of a broad run
// make thousands of them.
std::string fts_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '"')) + 3);
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The FTS5 query of words_terms for the rows that hold every trigram of `ascii`, ASCII text
// of 3 bytes or more (with its tokenizer's case_sensitive 1, a trigram is 3 bytes as they are).
std::string trigrams_of(std::string_view ascii) {
  std::string expression;
  for (size_t at = 0; at + 3 <= ascii.size(); ++at) {
    if (!expression.empty()) expression += " AND ";
    expression += fts_string(ascii.substr(at, 3));
  }
  return expression;
}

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

bool has_objects(store::sqlite::Connection& conn, std::string_view names, std::int64_t want) {
  const auto rows = conn.query("SELECT count(*) FROM sqlite_master WHERE name IN " + std::string(names));
  const auto* count = std::get_if<std::int64_t>(&rows.at(0).at(0));
  return count && *count == want;
}

bool has_words(store::sqlite::Connection& conn) { return has_objects(conn, WORDS_OBJECTS, WORDS_OBJECT_COUNT); }

// Whether words_unsure is there with its triggers: made with `words`, or `words` made after it.
bool has_unsure(store::sqlite::Connection& conn) { return has_objects(conn, UNSURE_OBJECTS, UNSURE_OBJECT_COUNT); }

void append_rowids(store::sqlite::Statement& statement, RowIds& ids) {
  while (statement.step()) {
    const store::sqlite::Value id = statement.column(0);
    if (const auto* number = std::get_if<std::int64_t>(&id)) ids.push_back(*number);
  }
  statement.reset();
}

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

// The statement of add_matches on `conn`.
store::sqlite::Statement match_words(store::sqlite::Connection& conn) {
  return conn.prepare("SELECT rowid FROM words WHERE words MATCH ?");
}

// Marks a key of TermsRead that is a whole term. It is no byte of a term (the ascii tokenizer
// takes it for a separator) and sorts before all of them, so the key sorts right after the
// same bytes without the mark, the key of a term that goes on after them, which drop_longer
// keeps in its place.
constexpr char WHOLE_TERM = '\x01';

// The lookups in `words` that find the rows holding a token run of a word, each an FTS5
// expression, and whether a term they stand for is so long that FTS5 may cut its lookup.
struct Lookups {
  std::vector<std::string> expressions;
  bool has_long_term = false;
  size_t split_count = 0;        // the first expressions, which stand for the run's own key (split_own_key)
  std::optional<size_t> own_at;  // the expression of the run's own key, before split_own_key
};

// The terms of words_terms that hold a run (inside a token, or at its end when it is closed
// after), as far as its rows have been read for them: for a run closed after, the terms
// themselves; for one that may lie anywhere in a token, each term's bytes up to the end of the
// run's first place in it, its beginning (every term that begins so holds the run), with
// WHOLE_TERM after it when the term ends there.
struct TermsRead {
  std::vector<std::string> keys;  // one for each term, in no order, maybe more than once
  bool has_long_term = false;     // of MAX_LOOKED_UP_BYTES or more, whose lookup FTS5 may cut
  // Every row of words_terms up to this one is read; none before any is (a rowid may be any
  // number: any writer may give one).
  std::optional<std::int64_t> last_row;

  // Adds the key of each token of `text` (as token_runs cuts it) that holds `run` (or ends
  // with it, when the run is closed after): once for each place it has in `text`. Only the
  // places of the run are looked at, not every token.
  void add(std::string_view text, const Run& run) {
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
};

// Reads the rows of words_terms after read.last_row, up to `to_row` when given, that can hold
// `run`, adding their keys to `read.keys`; false once `may_go_on(keys the row just read added)`
// says no (the rest is then not read, and read.last_row is the last row read). A row of
// words_terms holds many terms, one per line: the rows that can hold the run are found, and
// each place of the run in them is then looked at (TermsRead::add).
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
    // not be the one spelling of the run (see above); a GLOB compares bytes. The run holds
    // no GLOB character (they are all separators).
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

// As above, false once the keys are more than `most_terms`.
bool read_terms(store::sqlite::Connection& conn, const Run& run, TermsRead& read, size_t most_terms,
                std::optional<std::int64_t> to_row = std::nullopt) {
  return read_terms(
      conn, run, read, [&read, most_terms](size_t) { return read.keys.size() <= most_terms; }, to_row);
}

// The rowids of the rows of words_terms that hold every trigram of an ASCII run (those
// read_terms reads for it), found once for all the pieces of a read by the first piece that
// asks; the others wait for them meanwhile. FTS5 finds the first row after a rowid by stepping
// through the lists of the trigrams from their beginning, so each piece that looks up its own
// rows steps through most of them: a third of the time of the whole read.
class TrigramRows {
 public:
  // The rows, in rowid order: looked up on `conn` now, unless another thread has them or is
  // looking them up (then waited for). Throws store::sqlite::Error, and the next call looks
  // them up again.
  const RowIds& rows(store::sqlite::Connection& conn, std::string_view ascii) {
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

 private:
  enum class State { missing, looking, found };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::missing;
  RowIds m_rows;
};

// As read_terms, for the rows `rows` of words_terms (in rowid order, those of the run's
// trigrams after read.last_row and up to `to_row`), each read from FTS5's content table by its
// rowid with `content` (a statement of content_of): the same lines the trigram query gives.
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

// The statement of read_rows on `conn`: the line of words_terms at a rowid.
store::sqlite::Statement content_of(store::sqlite::Connection& conn) {
  return conn.prepare("SELECT c0 FROM words_terms_content WHERE id = ?");
}

template <typename Item>
std::vector<Item> merged(std::vector<std::vector<Item>>& lists);

// The end of piece `k` of `pieces` even pieces of the rowids after `from`, the last of which
// ends at from + span. The rowids between may be more than an int64 holds: they are counted
// unsigned.
std::int64_t piece_end(std::int64_t from, std::uint64_t span, std::uint64_t k, std::uint64_t pieces) {
  const auto part = static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) * k / pieces);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + part);
}

// What was read of the terms of a run, in pieces of the rowids of words_terms that together
// cover all of them: each piece's keys, how far it got (its read.last_row) and up to where it
// goes.
struct RunTerms {
  struct Piece {
    TermsRead read;
    std::optional<std::int64_t> to;  // none: to the end of words_terms
    bool is_done = false;            // read up to `to`
  };
  std::vector<Piece> pieces;
  size_t key_count = 0;      // of all pieces, counted as TermsRead::add gives them
  bool is_sorted = false;    // each piece's keys sorted and dropped from by keep_shortest
  bool is_too_many = false;  // more than broad_rows would take
  bool is_whole() const {
    return std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.is_done; });
  }
};

// Drops from sorted `keys` of `run` (see TermsRead) each that begins with another one, the
// other one staying, or for a run closed after each that repeats another. A key with
// WHOLE_TERM goes so where a term goes on after the same bytes: their prefix stands for both.
template <typename Key>
void drop_longer(std::vector<Key>& keys, const Run& run) {
  // Sorted, the keys that begin with another key follow it.
  size_t kept = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (kept > 0 && (run.is_closed_after ? keys[i] == keys[kept - 1] : keys[i].starts_with(keys[kept - 1]))) continue;
    if (kept != i) keys[kept] = std::move(keys[i]);
    ++kept;
  }
  keys.resize(kept);
}

// `keys` of `run` sorted, and only those left that each lookup needs (see drop_longer).
void keep_shortest(std::vector<std::string>& keys, const Run& run) {
  std::sort(keys.begin(), keys.end());
  drop_longer(keys, run);
}

// Moves the keys of each piece of `terms` (of `run`) to `lists`, each sorted and dropped from
// by keep_shortest unless they came so, and tells in `has_long_term` whether a piece met a long term.
void take_pieces(RunTerms& terms, const Run& run, std::vector<std::vector<std::string>>& lists, bool& has_long_term) {
  for (RunTerms::Piece& piece : terms.pieces) {
    if (!terms.is_sorted) keep_shortest(piece.read.keys, run);
    lists.push_back(std::move(piece.read.keys));
    has_long_term = has_long_term || piece.read.has_long_term;
  }
}

// The keys of `lists` of `run`, views of keys that each list holds sorted, as one sorted list
// dropped from by drop_longer, the same keep_shortest leaves of all of them together. Views are
// merged, not the strings: moving the tens of thousands of keys of a broad run through each
// step of the merge cost as much as the rest of the making of its lookups. Empties `lists`.
std::vector<std::string_view> shortest_of(std::vector<std::vector<std::string_view>>& lists, const Run& run) {
  std::vector<std::string_view> keys = merged(lists);
  drop_longer(keys, run);
  return keys;
}

// Views of the keys of each of `lists`, in their order.
std::vector<std::vector<std::string_view>> views_of(const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::vector<std::string_view>> views;
  views.reserve(lists.size());
  for (const std::vector<std::string>& list : lists) views.emplace_back(list.begin(), list.end());
  return views;
}

// The lookups for `keys` of `run` (see TermsRead), the keys of every term that holds it, sorted
// and dropped from as keep_shortest does; `has_long_term` tells whether such a term is long
// (TermsRead::has_long_term). A run that may lie anywhere in a token
// is held by every term that begins with one of `keys`, so one prefix query stands for all
// the terms that share such a beginning (those of "xcache" for "xcache", "xcache1", "xcache2",
// ...): as exact as the terms one by one, at a fraction of the seeks. A key that no term of
// words_terms goes on after (kept with WHOLE_TERM, see drop_longer) is looked up as that one
// term: every term of `words` is in words_terms (see WordsWriter::is_new_term), and FTS5 makes
// a prefix query's list of rows anew, for a few rows as for many, at several times the cost.
// A run at a token's end is looked up term by term, since a prefix would also find the terms
// that go on after it.
template <typename Key>
Lookups lookups_of(const std::vector<Key>& keys, const Run& run, bool has_long_term) {
  Lookups lookups;
  lookups.has_long_term = has_long_term;
  lookups.expressions.reserve(keys.size());
  for (const std::string_view key : keys) {
    if (run.is_closed_after) {
      lookups.expressions.push_back(fts_string(key));
    } else if (!key.empty() && key.back() == WHOLE_TERM) {
      lookups.expressions.push_back(fts_string(key.substr(0, key.size() - 1)));
    } else {
      // Each key is there once, so the run's own key is this one or none.
      if (key == run.bytes) lookups.own_at = lookups.expressions.size();
      lookups.expressions.push_back(fts_string(key));
      lookups.expressions.back() += '*';
    }
  }
  return lookups;
}

// The ASCII bytes a term of `words` may hold, those of the ascii tokenizer's tokens with the
// capitals lowered; every byte of 0x80 or more may be one too.
constexpr std::string_view TERM_BYTES = "0123456789abcdefghijklmnopqrstuvwxyz";

// Puts the lookups of `parts`, those of the keys of `run` part after part (see broad_rows), in
// `lookups` in their order, but for the lookup of the run's own key (the run at a token's
// beginning): that one goes first, as the run itself and a prefix for each byte that may follow
// it in a term, and lookups.split_count tells their number (none when the run is looked up term
// by term or has no such key). That key stands for the most terms, thousands for a common word,
// and FTS5 gathers the rows of a prefix's terms on one thread, merging their lists over and
// over: that one lookup took longer than all the others shared among the threads. Each term
// beginning with the run is the run or goes on with one of these bytes, so the same rows are
// found. The expressions are moved out of `parts` into one vector made at its size at once.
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

// Whether the lookups of a token run of a word need its terms (see lookups_of_run).
bool needs_terms(const Run& run) { return !run.is_closed_before; }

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

// The rows that the lookups `expressions[first, end)` find, added to `ids` (unsorted); false
// once `ids` holds more than `most` rows.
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

// The rows that can hold a word, and whether they are exactly those that do (see "When the
// answer needs no LIKE", the rows of words_unsure aside).
struct WordRows {
  RowIds ids;
  bool is_exact = false;
};

// The rows that can hold `word`, or none when the index cannot tell (the word is too short, or
// has no run of 3 characters to look up). `many_terms` tells, by run of the word, the runs
// found inside too many terms to narrow, with the terms read of them: those are kept here,
// and not looked up again when the same `many_terms` comes back with a larger `most` (their
// terms are as many then). `read_before`, when given, holds by run the terms read_pieces read
// of its runs, which are then not read again.
using ManyTerms = std::vector<std::optional<RunTerms>>;
std::optional<WordRows> rows_of_word(store::sqlite::Connection& conn, std::string_view word, size_t most,
                                     ManyTerms& many_terms, ManyTerms* read_before = nullptr) {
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

class Shares;
void start_helpers(Shares& shares);
bool may_share(store::sqlite::Connection& conn, const WordQuery& query);
void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t count,
              const std::function<void(store::sqlite::Connection&, size_t)>& job);
std::optional<RowIds> broad_rows(store::sqlite::Connection& conn, Shares& shares, std::vector<ManyTerms>& many_terms,
                                 std::vector<bool>& is_exact);
std::optional<std::vector<ManyTerms>> read_pieces(store::sqlite::Connection& conn, Shares& shares);

// The rows the statement must test; none for every row (the plain scan).
std::optional<Narrowed> candidates(store::sqlite::Connection& conn, const WordQuery& query, Shares& shares) {
  if (query.musts.empty()) return std::nullopt;
  const auto is_unfit = [](const std::string& word) {
    return word.size() > MAX_NARROWED_BYTES || word.find('\0') != std::string::npos;
  };
  if (std::any_of(query.musts.begin(), query.musts.end(), is_unfit)) return std::nullopt;
  if (std::any_of(query.nots.begin(), query.nots.end(), is_unfit)) return std::nullopt;
  if (!has_words(conn)) return std::nullopt;
  // Past about one row in eight the lookups row by row and the sort cost more than the scan
  // of records_ts in its order; the row count is taken from the highest rowid. A word's
  // lookups stop as soon as they pass that share.
  const auto top = conn.query("SELECT max(rowid) FROM records");
  const auto* highest = std::get_if<std::int64_t>(&top.at(0).at(0));
  if (highest == nullptr) return std::nullopt;  // no row at all
  const auto most = static_cast<size_t>(*highest / MAX_NARROWED_SHARE);

  std::optional<RowIds> ids;
  std::vector<bool> is_exact(query.musts.size(), false);
  std::vector<size_t> broad;                              // wanted words of Joined::all left aside
  std::vector<ManyTerms> many_terms(query.musts.size());  // by wanted word, see rows_of_word
  // The words of Joined::all are looked up each on its own, so they may be on threads of
  // their own, each on its own connection, their terms read before in pieces on all the
  // threads: the reading of the terms of a broad word costs milliseconds. (A word of
  // Joined::any that cannot narrow ends the lookups of the others.)
  std::vector<std::optional<WordRows>> looked_up(query.musts.size());
  const bool may_look_up = query.joined == Joined::all && may_share(conn, query);
  // Several words are then looked up on the helpers whatever comes before: they are started
  // now (the read holds its lock since the query above), to open their connections meanwhile.
  if (may_look_up && query.musts.size() > 1) start_helpers(shares);
  std::optional<std::vector<ManyTerms>> read_before;
  if (may_look_up) read_before = read_pieces(conn, shares);
  const bool is_looked_up = may_look_up && (query.musts.size() > 1 || read_before);
  if (is_looked_up) {
    run_jobs(conn, shares, query.musts.size(), [&](store::sqlite::Connection& on, size_t k) {
      ManyTerms many;
      std::optional<WordRows> found =
          rows_of_word(on, query.musts[k], most, many, read_before ? &(*read_before)[k] : nullptr);
      looked_up[k] = std::move(found);
      many_terms[k] = std::move(many);
    });
  }
  for (size_t i = 0; i < query.musts.size(); ++i) {
    std::optional<WordRows> found =
        is_looked_up ? std::move(looked_up[i]) : rows_of_word(conn, query.musts[i], most, many_terms[i]);
    if (!found) {
      if (query.joined == Joined::any) return std::nullopt;  // that word may be anywhere
      broad.push_back(i);
      continue;
    }
    is_exact[i] = found->is_exact;
    if (!ids) {
      ids = std::move(found->ids);
    } else if (query.joined == Joined::all) {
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
          rows_of_word(conn, query.musts[i], std::numeric_limits<size_t>::max(), many_terms[i]);
      if (!found) continue;
      is_exact[i] = found->is_exact;
      ids = ids ? intersection(*ids, found->ids) : std::move(found->ids);
    }
  }
  if (!ids && query.joined == Joined::all) ids = broad_rows(conn, shares, many_terms, is_exact);
  if (!ids || ids->size() > most) return std::nullopt;
  Narrowed narrowed;
  narrowed.ids = std::move(*ids);
  if (query.joined == Joined::any && std::find(is_exact.begin(), is_exact.end(), false) != is_exact.end()) {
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

std::string json_list(const RowIds& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + ']';
}

// ---- Sharing the tests among threads ----

constexpr int SHARE_CACHE_KIB = 256;  // the page cache of a share's own connection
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

bool is_same_file(const std::string& file, const std::pair<std::uint64_t, std::uint64_t>& id) {
  try {
    const platform::FileInfo info = platform::file_info(file);
    return info.device == id.first && info.inode == id.second;
  } catch (const platform::OsError&) {
    return false;
  }
}

// Takes the shared lock of `conn`'s read now, if it holds none yet (from then on no commit can
// come in between: the caller's before any share begins, a share's before it reads), and
// tells whether the file still at query.file, which the shares open by path, is the one read.
bool is_file_held(store::sqlite::Connection& conn, const WordQuery& query) {
  (void)conn.query("SELECT 1 FROM sqlite_master LIMIT 1");
  return is_same_file(query.file, *query.file_id);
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

// A connection of its own to query.file, in a read transaction of the same file in the same
// state as the caller's read; none when another file now lies at the path. Throws
// store::sqlite::Error, platform::OsError.
std::optional<store::sqlite::Connection> open_share(const WordQuery& query) {
  // No wait: a writer waiting to commit holds off new readers until the caller's read
  // ends, so waiting here would only delay the work the caller then does itself.
  store::sqlite::Connection own = store::sqlite::Connection::open(query.file, 0.0);
  // A share reads its rows once, in rowid order: a small page cache does, and eight of the
  // default size would be felt in the memory of a search.
  own.execute("PRAGMA cache_size = -" + std::to_string(SHARE_CACHE_KIB));
  own.begin();
  // The file still at the path now is the one read, in the state the caller reads.
  if (!is_file_held(own, query)) return std::nullopt;
  return own;
}

// Whether `query` allows its work to be shared among threads (see WordQuery::threads).
bool may_share(store::sqlite::Connection& conn, const WordQuery& query) {
  if (query.threads <= 1 || query.order != Order::newest_first || query.file.empty() || !query.file_id) return false;
  return conn.in_transaction() && store::sqlite::is_threadsafe();
}

// What the helpers of run_jobs do with their connections once their jobs are done: keep them
// for the query's next jobs, or close them there, side by side, when these were its last (a
// connection takes a while to close, and the query's end would close them one by one).
enum class Then { keep, close };

// The helper threads of one query and the connections of open_share its jobs run on. The
// helpers are started once, when the query first shares its work, each opening its connection
// on its own thread while the caller goes on, and each then takes part in every later sharing
// of the query (a round) until the query ends: a query shares its work several times over (the
// terms, the lookups, the rows), and starting threads and opening connections each time would
// cost about a millisecond. The caller starts only the first helper, which starts two more, and
// so on, so that the caller can get to its own jobs at once.
class Shares {
 public:
  explicit Shares(const WordQuery& query)
      : m_query(&query), m_slots(static_cast<size_t>(std::max(1, query.threads)) - 1) {}
  const WordQuery& query() const { return *m_query; }

  // Starts the helpers, if they are not started yet, those below `opening` opening their
  // connections at once, the others when a round first needs them (a query that shares its
  // rows among a few threads would pay for connections it never uses). The caller's read must
  // hold its shared lock already (see is_file_held). A helper that cannot be started leaves its
  // work to the others. Throws nothing.
  void start(size_t opening) {
    if (m_is_started || m_slots.empty()) return;
    m_is_started = true;
    m_opening = opening;
    start_helper(0);
  }

  // The connection of helper `k` (below query.threads - 1), opened now on the calling thread
  // if it is not yet; none when it cannot be had (see open_share), now or at an earlier call.
  // Only helper `k` calls it. Throws nothing.
  store::sqlite::Connection* share(size_t k) {
    Slot& slot = m_slots.at(k);
    if (!slot.conn && !slot.is_lost) {
      try {
        slot.conn = open_share(*m_query);
      } catch (const std::exception&) {
        // store::sqlite::Error, platform::OsError, ...: the caller does what is left
      }
      slot.is_lost = !slot.conn;
    }
    return slot.conn ? &*slot.conn : nullptr;
  }
  // A job failed on the connection of helper `k`, or the query needs it no more: it is closed
  // now, on the calling thread, and not used again. Only helper `k` calls it.
  void lose(size_t k) {
    m_slots.at(k).conn.reset();
    m_slots.at(k).is_lost = true;
  }

  // Has the helpers below `helpers` each run `work(k)`, k its number, once (or not at all, if
  // it comes too late: see end_round), starting them if they are not yet and `helpers` is not
  // 0. `work` must catch what it throws. With Then::close every helper closes its connection
  // after this round and ends: later rounds have no helper. Only the caller's thread calls it,
  // never from inside a round. Throws nothing.
  void begin_round(const std::function<void(size_t)>& work, size_t helpers, Then then) {
    if (helpers > 0) start(0);
    if (!m_is_started) return;
    const std::lock_guard lock(m_mutex);
    if (m_is_closing) return;  // no helper takes part any more
    ++m_round;
    m_work = &work;
    m_round_helpers = helpers;
    m_is_round_open = true;
    m_is_closing = then == Then::close;
    // Only the helpers with a part in it are woken; the others see it when they next wake.
    const size_t woken = m_is_closing ? m_slots.size() : std::min(helpers, m_slots.size());
    for (size_t k = 0; k < woken; ++k) m_slots[k].posted.notify_one();
  }
  // Ends the round begun last: no helper takes part in it from now on, and those that did are
  // done with their work when this returns. Throws nothing.
  void end_round() {
    std::unique_lock lock(m_mutex);
    m_is_round_open = false;
    m_work = nullptr;
    m_finished.wait(lock, [this] { return m_working == 0; });
  }

  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;
  ~Shares() {
    {
      const std::lock_guard lock(m_mutex);
      m_is_stopping = true;
      for (Slot& slot : m_slots) slot.posted.notify_one();
    }
    // A helper's thread is set by the helper that started it, which has a lower number and so
    // is joined before it.
    for (Slot& slot : m_slots) {
      if (slot.helper.joinable()) slot.helper.join();
    }
  }

 private:
  struct Slot {
    std::optional<store::sqlite::Connection> conn;
    bool is_lost = false;
    std::thread helper;              // started by the helper (k - 1) / 2, or for k = 0 by start()
    std::condition_variable posted;  // a round for this helper begun, or the query's end
  };

  void start_helper(size_t k) {
    try {
      m_slots[k].helper = std::thread([this, k] { serve(k); });
    } catch (const std::system_error&) {
      // No thread to be had: the others do its work, and the helpers it would have started are not.
    }
  }

  // The life of helper `k`: starts its two helpers, opens its connection, then does its part of
  // each round until the query ends or closes its connections.
  void serve(size_t k) {
    (void)platform::ready_thread_heap(HELPER_HEAP_BYTES);
    for (const size_t next : {2 * k + 1, 2 * k + 2}) {
      if (next < m_slots.size()) start_helper(next);
    }
    if (k < m_opening) (void)share(k);  // opened now, beside the caller's work; none: left to the caller
    std::uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_slots[k].posted.wait(lock, [&] { return m_is_stopping || m_round != seen; });
      if (m_is_stopping) break;
      seen = m_round;
      if (m_is_round_open && k < m_round_helpers) {
        const std::function<void(size_t)>& work = *m_work;
        ++m_working;
        lock.unlock();
        work(k);
        lock.lock();
        if (--m_working == 0) m_finished.notify_all();  // under the lock: end_round may return at once
      }
      if (m_is_closing) break;
    }
    lock.unlock();
    lose(k);
  }

  const WordQuery* m_query;
  std::vector<Slot> m_slots;  // by helper
  bool m_is_started = false;  // the caller's alone
  size_t m_opening = 0;       // set before the first helper starts
  // Of the rounds, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_finished;  // no helper at work any more
  std::uint64_t m_round = 0;           // the number of the round begun last
  const std::function<void(size_t)>* m_work = nullptr;
  size_t m_round_helpers = 0;
  bool m_is_round_open = false;
  bool m_is_closing = false;
  bool m_is_stopping = false;
  size_t m_working = 0;  // helpers doing their part of the round
};

void start_helpers(Shares& shares) { shares.start(std::numeric_limits<size_t>::max()); }

// The caller's read beside the rows of a query (WordQuery::beside), made from the query's
// start on a thread and a connection of its own, so that it goes on beside the lookups as
// well as beside the reading of the rows; made on the caller's connection at the end where
// that could not be had (the query may not share its work, no thread, another file at the
// path, a failure on the other connection).
class Beside {
 public:
  Beside(store::sqlite::Connection& conn, const WordQuery& query) : m_query(&query) {
    if (!query.beside || !may_share(conn, query) || !is_file_held(conn, query)) return;
    try {
      m_thread = std::thread([this] {
        (void)platform::ready_thread_heap(HELPER_HEAP_BYTES);
        try {
          std::optional<store::sqlite::Connection> own = open_share(*m_query);
          if (!own) return;
          m_query->beside(*own);
          m_is_done = true;
        } catch (const std::exception&) {
          // store::sqlite::Error, ...: finish() makes the read on the caller's connection
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: finish() makes the read.
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() {
    if (m_thread.joinable()) m_thread.join();
  }

  // Waits for the read, and makes it on `conn` if it was not made. Throws what it throws on `conn`.
  void finish(store::sqlite::Connection& conn) {
    if (m_thread.joinable()) m_thread.join();
    if (m_is_done || !m_query->beside) return;
    m_query->beside(conn);
    m_is_done = true;
  }

 private:
  const WordQuery* m_query;
  bool m_is_done = false;  // written by the thread, read once it is joined
  std::thread m_thread;
};

// The work of one connection of run_jobs: does job k, whole or not at all.
using Worker = std::function<void(size_t k)>;

// Runs the jobs k below `count` on up to `threads` connections: `conn` and those of the helpers
// of `shares`, each making its worker once (`start`), which then does the next job not taken
// yet; a job a helper could not do (no connection to be had, a job that failed) is done on
// `conn` at the end; each helper then does `then` with its connection. Throws what `start` or a
// job throws on `conn`, once the helpers are done with this call's jobs.
void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t threads, size_t count,
              const std::function<Worker(store::sqlite::Connection&)>& start, Then then = Then::keep) {
  std::vector<char> is_done(count, 0);
  std::atomic<size_t> next{0};
  const auto take = [&](const Worker& work) {
    for (size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
      work(k);
      is_done[k] = 1;
    }
  };
  const std::function<void(size_t)> help = [&shares, &take, &start, &next, count](size_t k) {
    if (next.load() >= count) return;  // all taken: no worker to make
    store::sqlite::Connection* const own = shares.share(k);
    if (own == nullptr) return;
    try {
      take(start(*own));  // the worker, and the statements it holds, go before the connection
    } catch (const std::exception&) {
      // store::sqlite::Error, ...: the caller does what is left
      shares.lose(k);
    }
  };
  // One job is the caller's: no helper is woken for it.
  const size_t helper_count = std::min(std::max<size_t>(threads, 1) - 1, count - std::min<size_t>(count, 1));
  const bool has_round = helper_count > 0 || then == Then::close;
  if (has_round) shares.begin_round(help, helper_count, then);
  std::optional<Worker> own;
  try {
    own = start(conn);
    take(*own);
  } catch (...) {
    next = count;
    if (has_round) shares.end_round();
    throw;
  }
  if (has_round) shares.end_round();
  for (size_t k = 0; k < count; ++k) {
    if (!is_done[k]) (*own)(k);
  }
}

// Runs `job(connection, k)` for each k below `count` as above, on up to query.threads
// connections.
void run_jobs(store::sqlite::Connection& conn, Shares& shares, size_t count,
              const std::function<void(store::sqlite::Connection&, size_t)>& job) {
  run_jobs(conn, shares, static_cast<size_t>(std::max(1, shares.query().threads)), count,
           [&job](store::sqlite::Connection& on) -> Worker { return [&job, &on](size_t k) { job(on, k); }; });
}

// Runs work(i) for each i below `count` as platform::spread does, on up to `threads` threads:
// the caller and the helpers of `shares`, with or without their connections. The first
// exception a work throws is rethrown here once the helpers are done with this call's items
// (the others stop taking items).
void spread_on(Shares& shares, size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const std::function<void(size_t)> take = [&](size_t) {
    try {
      for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    } catch (...) {
      next = count;
      const std::lock_guard hold(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  const size_t helpers = std::min(std::max<size_t>(threads, 1) - 1, count - std::min<size_t>(count, 1));
  shares.begin_round(take, helpers, Then::keep);
  take(0);
  shares.end_round();
  if (failure) std::rethrow_exception(failure);
}

// The lookups of one job of broad_rows, at most.
constexpr size_t LOOKUPS_PER_JOB = 16;

// `lists`, each sorted and each once, as one such list; linear in their items for each
// doubling of their number.
template <typename Item>
std::vector<Item> merged(std::vector<std::vector<Item>>& lists) {
  std::vector<Item> all;
  std::vector<size_t> starts;
  size_t count = 0;
  for (const std::vector<Item>& list : lists) count += list.size();
  all.reserve(count);
  for (std::vector<Item>& list : lists) {
    starts.push_back(all.size());
    all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    std::vector<Item>().swap(list);
  }
  starts.push_back(all.size());
  for (size_t step = 1; step + 1 < starts.size(); step *= 2) {
    for (size_t k = 0; k + step + 1 < starts.size(); k += 2 * step) {
      const size_t end = starts[std::min(k + 2 * step, starts.size() - 1)];
      std::inplace_merge(all.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         all.begin() + static_cast<std::ptrdiff_t>(starts[k + step]),
                         all.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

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

// The terms of the runs of the wanted words of a Joined::all query whose work may be shared,
// read before any word is looked up, for rows_of_word: by word and run, for each run whose
// lookups need its terms, in pieces of the rowids of words_terms, the pieces of all the runs
// taken in turns by the threads, so that a broad word's terms are not one thread's to read.
// A run whose keys are more than MAX_TERMS_PER_RUN, where the one read of rows_of_word stops,
// is broad. Where broad_rows may come next (every run of every word needs its terms), its
// pieces read on, up to what broad_rows takes, until a run is known not to be broad (its
// rows are then found without broad_rows), and stop at once otherwise: broad_rows reads
// what is left if it comes to that. None when there is nothing to read, or too little for
// the threads to pay.
std::optional<std::vector<ManyTerms>> read_pieces(store::sqlite::Connection& conn, Shares& shares) {
  const WordQuery& query = shares.query();
  // The caller's read holds its shared lock before any share begins.
  const auto range = conn.query("SELECT (SELECT min(rowid) FROM words_terms), (SELECT max(rowid) FROM words_terms)");
  const auto* low = std::get_if<std::int64_t>(&range.at(0).at(0));
  const auto* high = std::get_if<std::int64_t>(&range.at(0).at(1));
  if (low == nullptr || high == nullptr) return std::nullopt;
  if (!is_same_file(query.file, *query.file_id)) return std::nullopt;

  // By run to read: its place and what was read of it, with its keys counted as they come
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
  std::deque<Reading> readings;
  std::vector<ManyTerms> read(query.musts.size());
  std::vector<std::string> texts(query.musts.size());
  const std::optional<size_t> most_lookups = most_broad_lookups(conn, query);
  bool is_broad_next = most_lookups.has_value();  // unless a run is not broad
  for (size_t i = 0; i < query.musts.size(); ++i) {
    texts[i] = ascii_lowered(canonical(query.musts[i]));
    if (characters(texts[i]) < 3) continue;
    const std::vector<Run> runs = token_runs(texts[i]);
    read[i].resize(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      if (characters(runs[r].bytes) < 3) continue;
      if (!needs_terms(runs[r])) {
        is_broad_next = false;  // its rows are found without terms: no broad_rows then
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
  // A run in few lines of terms is read at once by one thread: the threads would cost more.
  // The trigram index counts a run's lines without reading them (a run of other bytes is not
  // counted: its GLOB would read every line).
  const auto is_in_many_lines = [&conn, &query](const Run& run) {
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
  };
  if (std::none_of(readings.begin(), readings.end(),
                   [&](const Reading& reading) { return is_in_many_lines(reading.bytes); })) {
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

// The rows that can hold every wanted word of a Joined::all query whose every word left aside
// lies inside too many terms to be looked up as a narrow word's are (`many_terms`, by word and
// run, see rows_of_word), or none. Such a word's rows are often far fewer than its terms
// suggest, and where each word is known exactly no row's low is read at all: all their
// lookups are made, shared among the query's threads, when they cost less than the plain scan
// they spare (WordQuery::bytes_per_lookup), and left to it otherwise. Sets `is_exact` for the
// words whose rows are then known exactly.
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

  // By run left aside: its word, its run, whether the run is the whole word (its rows are
  // then the word's), and what was read of its terms.
  struct Broad {
    size_t word;
    Run run;
    bool is_whole;
    RunTerms* terms;
  };
  std::vector<Broad> broad;
  std::vector<std::string> texts(query.musts.size());
  for (size_t i = 0; i < query.musts.size(); ++i) {
    texts[i] = ascii_lowered(canonical(query.musts[i]));
    const std::vector<Run> runs = token_runs(texts[i]);
    for (size_t r = 0; r < runs.size() && r < many_terms[i].size(); ++r) {
      if (!many_terms[i][r]) continue;
      broad.push_back({i, runs[r], runs.size() == 1 && runs[r].bytes.size() == texts[i].size(), &*many_terms[i][r]});
    }
  }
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
  std::optional<RowIds> ids = crossed(found, run_starts(jobs, broad.size()), shares, threads);
  for (size_t b = 0; b < broad.size(); ++b) {
    if (broad[b].is_whole && !lookups[b].has_long_term) is_exact[broad[b].word] = true;
  }
  return ids;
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

// The answer of query_words read in pieces on several threads, or none when it is not worth
// it or not allowed (see WordQuery::threads). Each piece is one statement over a part of the
// candidates, or of the rowid range when there are none, ordered and limited as the whole;
// their rows, each with its ts and rowid, are merged in that order and cut to the limit.
// There are several pieces for each thread, taken in turns: the texts of equal runs of rowids
// differ much in size, so threads given one run each would end far apart.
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
  std::string sql = "SELECT " + query.columns + ", ts, rowid FROM records NOT INDEXED WHERE ";
  sql += narrowed ? conditions.front() : std::string("rowid BETWEEN ? AND ?");
  for (size_t i = narrowed ? 1 : 0; i < conditions.size(); ++i) sql += " AND " + conditions[i];
  sql += " ORDER BY ts DESC, rowid DESC";
  if (query.limit != 0) sql += " LIMIT " + std::to_string(query.limit);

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
  if (query.limit > 0 && static_cast<std::int64_t>(out.size()) > query.limit)
    out.resize(static_cast<size_t>(query.limit));
  for (store::sqlite::Row& row : out) row.resize(row.size() - width);
  return out;
}

}  // namespace

// ---- The word index written on threads of its own ----

std::string words_build_file(const std::string& index_file) { return index_file + ".words"; }

std::string terms_build_file(const std::string& index_file) { return index_file + ".terms"; }

void remove_words_build(const std::string& index_file) {
  for (const std::string& path : {words_build_file(index_file), terms_build_file(index_file)}) {
    for (const std::string& file : {path, path + "-journal"}) {
      try {
        platform::remove_file(file);
      } catch (const platform::OsError& e) {
        if (e.errnum() != ENOENT) throw;
      }
    }
  }
}

namespace {

// A set of byte strings that keeps each once, small enough for the ~2 M distinct terms of a
// first build of 1 GB: a slot of 8 bytes per string (its place and some bits of its hash,
// so that a lookup reads the bytes of a string only where those agree) in a table at most
// 7/10 full, and the bytes once, each after its length, in blocks that never move.
class TermSet {
 public:
  // Adds `text`: its copy in the set, which stays in place as long as the set, when it was
  // not there before, else none.
  std::optional<std::string_view> insert(std::string_view text) {
    if (10 * (m_count + 1) > 7 * m_slots.size()) grow();
    const std::uint64_t hash = hash_of(text);
    const std::uint64_t tag = hash >> (64 - TAG_BITS);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = m_slots[at];
      if (slot == 0) {
        const std::uint64_t place = keep(text);
        m_slots[at] = place << TAG_BITS | tag;
        ++m_count;
        return kept(place);
      }
      if ((slot & TAG_MASK) == tag && kept(slot >> TAG_BITS) == text) return std::nullopt;
    }
  }

 private:
  static constexpr int TAG_BITS = 24;
  static constexpr std::uint64_t TAG_MASK = (std::uint64_t{1} << TAG_BITS) - 1;
  static constexpr int OFFSET_BITS = 20;
  static constexpr size_t BLOCK_BYTES = size_t{1} << OFFSET_BITS;
  // A place is block << OFFSET_BITS | offset, in the 64 - TAG_BITS bits left of a slot; no
  // string begins at offset 0, so that no slot in use is 0.
  static constexpr size_t MAX_BLOCKS = size_t{1} << (64 - TAG_BITS - OFFSET_BITS);

  // Eight bytes at a time, each word mixed in by a multiply (the terms are short, and a
  // byte at a time would cost more than the probe).
  static std::uint64_t hash_of(std::string_view text) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = text.size() * K;
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      hash = (hash ^ word) * K;
      hash ^= hash >> 32;
    }
    if (at < text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, text.size() - at);
      hash = (hash ^ word) * K;
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ULL;
    return hash ^ (hash >> 32);
  }

  // Copies `text` after its length (7 bits a byte, the last byte below 0x80); gives its place.
  std::uint64_t keep(std::string_view text) {
    char length[10];
    size_t length_bytes = 0;
    for (size_t rest = text.size();; rest >>= 7) {
      length[length_bytes++] = static_cast<char>(rest < 0x80 ? rest : (rest & 0x7F) | 0x80);
      if (rest < 0x80) break;
    }
    const size_t need = length_bytes + text.size();
    if (m_blocks.empty() || m_used + need > m_block_bytes) {
      if (m_blocks.size() + 1 >= MAX_BLOCKS) throw std::length_error("too many terms");
      // A string longer than a block gets one of its own, where it begins at offset 1 too.
      m_block_bytes = std::max(BLOCK_BYTES, need + 1);
      m_blocks.push_back(std::make_unique<char[]>(m_block_bytes));
      m_used = 1;
    }
    char* const at = m_blocks.back().get() + m_used;
    std::memcpy(at, length, length_bytes);
    std::memcpy(at + length_bytes, text.data(), text.size());
    const std::uint64_t place = (m_blocks.size() - 1) << OFFSET_BITS | m_used;
    m_used += need;
    return place;
  }

  std::string_view kept(std::uint64_t place) const {
    const char* at = m_blocks[place >> OFFSET_BITS].get() + (place & (BLOCK_BYTES - 1));
    size_t size = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      size |= static_cast<size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return {at, size};
  }

  void grow() {
    std::vector<std::uint64_t> old(m_slots.empty() ? 1024 : m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      size_t at = hash_of(kept(slot >> TAG_BITS)) & mask;
      while (m_slots[at] != 0) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }

  std::vector<std::uint64_t> m_slots;
  size_t m_count = 0;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_block_bytes = 0;  // of the last block
  size_t m_used = 0;         // of the last block
};

}  // namespace

// Writes one part of a word index made anew, as the refresh hands its rows over, on a thread
// of its own into a database of its own in a side file beside the index, and at the end
// copies that part's tables into the index: `words` with a WordsWriter of its own (in
// words_build_file), or words_terms from the distinct terms of the rows (in
// terms_build_file). FTS5 keeps an index wholly in the tables that it creates beside each of
// its tables, and both databases declare them alike, so the copy is the very index that
// writing those rows into the index itself, and then merging its segments into one, would
// have made (see set_merging); words_terms holds each term once,
// in rows of TERMS_ROW_BYTES, the terms of each batch (see store_terms) in their order of
// bytes, as a word index written in place lists all of its terms. (The copy writes those
// tables with plain SQL, which a connection in SQLite's defensive mode would refuse; ours
// never turn it on.) words_unsure and its triggers are not the builders': the index's own
// writer makes them, and marks each row with a NUL byte as it comes, in the savepoint of its
// journal. The side files are removed before the refresh commits, and a run killed before
// that leaves them to the next refresh, which removes them under the writer lock.
class WordsBuilder {
 public:
  enum class Step {
    rows,       // rows of journals written for good (or of none)
    open,       // rows of the current journal, which may yet be taken back
    release,    // the current journal stays
    take_back,  // the current journal is taken back, with the rows of it handed over
    finish,     // nothing more comes
  };
  enum class Tables { words, terms };
  using Rows = std::vector<std::pair<std::int64_t, RowTokens>>;

  // Writes `tables` beside the index file `index_file`, in their side file (whatever lies
  // there is removed first).
  WordsBuilder(const std::string& index_file, Tables tables)
      : m_index_file(index_file),
        m_tables(tables),
        m_side_file(tables == Tables::words ? words_build_file(index_file) : terms_build_file(index_file)) {
    discard_file();
    try {
      m_side = store::sqlite::Connection::open(m_side_file);
      // The side file is thrown away whatever happens, so it needs no sync, and no journal
      // file beside it: the journal in memory is there only for the savepoints.
      m_side.execute("PRAGMA journal_mode = MEMORY");
      m_side.execute("PRAGMA synchronous = OFF");
      m_side.execute("PRAGMA cache_size = -" +
                     std::to_string(tables == Tables::words ? SIDE_CACHE_KIB : TERMS_CACHE_KIB));
      if (tables == Tables::words) {
        // The builder's database gets `records` only because a WordsWriter reads it when made.
        m_side.execute_script(SCHEMA);
        m_side.begin();
        m_writer = std::make_unique<WordsWriter>(m_side, WordsWriter::Builder::words_only);
      } else {
        m_side.execute(WORDS_TABLES[1]);
        m_side.begin();
        m_insert_term = m_side.prepare("INSERT INTO words_terms(term) VALUES (?)");
      }
      set_merging();
      m_thread = std::thread([this] { work(); });
    } catch (...) {
      discard();
      throw;
    }
  }

  ~WordsBuilder() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_is_stopping = true;
    }
    m_has_work.notify_all();
    m_has_room.notify_all();
    if (m_thread.joinable()) m_thread.join();
    discard();
  }

  WordsBuilder(const WordsBuilder&) = delete;
  WordsBuilder& operator=(const WordsBuilder&) = delete;

  // Hands over one step, waiting while too much is waiting for the builder. Throws what
  // stopped the builder.
  void hand(Step step, std::shared_ptr<const Rows> rows = {}, size_t bytes = 0) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_has_room.wait(lock, [&] { return m_failure || m_waiting_bytes < QUEUED_BYTES; });
    if (m_failure) std::rethrow_exception(m_failure);
    m_waiting_bytes += bytes;
    m_queue.push_back({step, std::move(rows), bytes});
    lock.unlock();
    m_has_work.notify_one();
  }

  // Waits for the builder to write everything handed over (Step::finish handed), then copies
  // its tables over those of the same names in `conn`, whose word index has been made anew in
  // this transaction and not used since. The FTS5 settings (the *_config tables) stay those
  // `conn` made its tables with: the builder's own are for its side file only. Throws
  // store::sqlite::Error.
  void copy_into(store::sqlite::Connection& conn) {
    m_thread.join();
    if (m_failure) std::rethrow_exception(m_failure);
    static constexpr const char* WORDS[] = {"words_data", "words_idx"};
    static constexpr const char* TERMS[] = {"words_terms_data", "words_terms_idx", "words_terms_content"};
    for (const char* const table :
         m_tables == Tables::words ? std::span<const char* const>(WORDS) : std::span<const char* const>(TERMS)) {
      conn.execute(std::string("DELETE FROM ") + table);
      store::sqlite::Statement select = m_side.prepare(std::string("SELECT * FROM ") + table);
      std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
      for (int i = 0; i < select.column_count(); ++i) sql += i == 0 ? "?" : ",?";
      store::sqlite::Statement insert = conn.prepare(sql + ")");
      while (select.step()) {
        for (int i = 0; i < select.column_count(); ++i) insert.bind(i + 1, select.column(i));
        while (insert.step()) {
        }
        insert.reset();
      }
    }
    // Gone before the commit: a run killed from here on leaves no side file.
    discard();
  }

 private:
  // Closes the side database and removes its file (best effort: the next build removes
  // what is left).
  void discard() noexcept {
    m_writer.reset();
    m_insert_term = {};
    m_side.close();
    discard_file();
  }

  void discard_file() noexcept {
    for (const std::string& file : {m_side_file, m_side_file + "-journal"}) {
      try {
        platform::remove_file(file);
      } catch (const platform::OsError&) {
      }
    }
  }

  // The FTS5 table this builder writes.
  const char* fts_table() const { return m_tables == Tables::words ? "words" : "words_terms"; }

  // Sets how the builder's segments are merged. Each lookup of a word seeks in every segment
  // of the table, so the builder leaves one: at the end it merges all of them ('optimize'),
  // and a kill from then on leaves only the side file to remove. Until then FTS5's own
  // merging ('automerge', four segments of a level at a time, a little after each segment
  // written) would rewrite each row once for every level it climbs (four times on 1 GB of
  // journals), on the thread that the whole build waits for, and the end rewrites it once
  // more; with it off, a level is merged only when it holds 16 segments ('crisismerge'),
  // which keeps the segments few enough for the last merge, and the levels they fill keep the
  // one segment of a large index above those that later refreshes add and FTS5 merges again.
  // Set in the side file alone (see copy_into): the index itself keeps FTS5's defaults.
  void set_merging() {
    const std::string table = fts_table();
    m_side.execute("INSERT INTO " + table + "(" + table + ", rank) VALUES ('automerge', 0)");
  }

  // The builders' own page caches, in KiB: FTS5 writes its segments one after another, and
  // reads back only those it merges.
  static constexpr std::int64_t SIDE_CACHE_KIB = 8 << 10;
  static constexpr std::int64_t TERMS_CACHE_KIB = 2 << 10;
  // Rows waiting for the builder, at most, in bytes of tokens.
  static constexpr size_t QUEUED_BYTES = size_t{8} << 20;
  // New terms are sorted and stored once they come to this many bytes.
  static constexpr size_t SORTED_TERMS_BYTES = size_t{4} << 20;

  struct Work {
    Step step;
    std::shared_ptr<const Rows> rows;
    size_t bytes;
  };

  // One step of `words`.
  void write_words(const Work& next) {
    switch (next.step) {
      case Step::rows: m_writer->journal_begins(); break;
      case Step::open:
        if (!m_is_open) {
          m_writer->journal_begins();
          m_side.execute("SAVEPOINT journal");
          m_is_open = true;
        }
        break;
      case Step::release:
        m_side.execute("RELEASE journal");
        m_is_open = false;
        break;
      case Step::take_back:
        m_side.execute("ROLLBACK TO journal");
        m_side.execute("RELEASE journal");
        m_writer->rolled_back();
        m_is_open = false;
        break;
      case Step::finish:
        m_writer->finish();
        m_writer.reset();
        merge_segments();
        m_side.commit();
        return;
    }
    if (next.rows) {
      for (const auto& [rowid, tokens] : *next.rows) m_writer->add(rowid, tokens);
    }
  }

  // One step of words_terms. The terms of a journal taken back stay, as in a word index
  // written in place: a term too many only costs room.
  void write_terms(const Work& next) {
    if (next.step == Step::finish) {
      store_terms();
      m_insert_term = {};
      merge_segments();
      m_side.commit();
      return;
    }
    if (!next.rows) return;
    for (const auto& row : *next.rows) {
      // A row's tokens are its terms, a space between them (see row_tokens).
      const std::string_view text = row.second.text;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view term = text.substr(at, end - at);
        at = end + 1;
        if (term.empty()) continue;
        const std::optional<std::string_view> kept = m_terms.insert(term);
        if (!kept) continue;
        m_new_terms.push_back(*kept);
        m_new_terms_bytes += term.size() + 1;
        if (m_new_terms_bytes >= SORTED_TERMS_BYTES) store_terms();
      }
    }
  }

  // Merges every segment of the builder's table into one (see set_merging).
  void merge_segments() {
    m_side.execute(std::string("INSERT INTO ") + fts_table() + "(" + fts_table() + ") VALUES ('optimize')");
    platform::faults::point("index.words_merged");
  }

  // Stores the new terms in their order of bytes, in rows of TERMS_ROW_BYTES or a little
  // more: terms that share their beginnings share most of their trigrams too, so a row holds
  // fewer distinct trigrams, and the table is about two thirds of the size and quicker to
  // fill than with the terms as they came.
  void store_terms() {
    std::sort(m_new_terms.begin(), m_new_terms.end());
    std::string row;
    for (size_t i = 0; i < m_new_terms.size(); ++i) {
      row.append(m_new_terms[i]);
      row += '\n';
      if (row.size() < TERMS_ROW_BYTES && i + 1 < m_new_terms.size()) continue;
      m_insert_term.bind_text_ref(1, row);
      while (m_insert_term.step()) {
      }
      m_insert_term.reset();
      row.clear();
    }
    m_new_terms.clear();
    m_new_terms_bytes = 0;
  }

  void work() {
    try {
      for (;;) {
        Work next;
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          m_has_work.wait(lock, [&] { return m_is_stopping || !m_queue.empty(); });
          if (m_is_stopping) return;  // the refresh failed: what is left is of no use
          next = std::move(m_queue.front());
          m_queue.pop_front();
        }
        if (m_tables == Tables::words) {
          write_words(next);
        } else {
          write_terms(next);
        }
        if (next.step == Step::finish) return;
        next.rows.reset();
        {
          const std::lock_guard<std::mutex> lock(m_mutex);
          m_waiting_bytes -= next.bytes;
        }
        m_has_room.notify_one();
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = std::current_exception();
      }
      m_has_room.notify_all();
    }
  }

  std::string m_index_file;
  Tables m_tables;
  std::string m_side_file;
  store::sqlite::Connection m_side;
  std::unique_ptr<WordsWriter> m_writer;  // of `words`
  bool m_is_open = false;                 // the builder's savepoint of the current journal
  // Of words_terms: the terms met, and those not stored yet (views of the set's bytes) with
  // their bytes and a line end each.
  TermSet m_terms;
  std::vector<std::string_view> m_new_terms;
  size_t m_new_terms_bytes = 0;
  store::sqlite::Statement m_insert_term;
  std::mutex m_mutex;
  std::condition_variable m_has_work;
  std::condition_variable m_has_room;
  std::deque<Work> m_queue;
  size_t m_waiting_bytes = 0;
  bool m_is_stopping = false;
  std::exception_ptr m_failure;
  std::thread m_thread;
};

namespace {

// Hands one step to both builders (the rows shared between them).
void hand_both(WordsBuilder& words, WordsBuilder& terms, WordsBuilder::Step step, WordsBuilder::Rows rows = {},
               size_t bytes = 0) {
  std::shared_ptr<const WordsBuilder::Rows> shared;
  if (!rows.empty()) shared = std::make_shared<const WordsBuilder::Rows>(std::move(rows));
  words.hand(step, shared, bytes);
  terms.hand(step, std::move(shared), bytes);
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
  if (query.joined == Joined::any && query.musts.empty()) return std::nullopt;
  WordTests tests;
  std::optional<Narrowed> narrowed = candidates(conn, query, shares);
  std::vector<bool> is_exact(query.musts.size(), false);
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
  if (query.joined == Joined::all) {
    for (size_t i = 0; i < query.musts.size(); ++i) {
      if (!is_exact[i]) tests.conditions.push_back(like(query.musts[i]));
    }
  }
  if (std::find(is_exact.begin(), is_exact.end(), true) != is_exact.end() && !narrowed->unsure.empty()) {
    tests.conditions.emplace_back();  // filled below, its list first
    tests.params.emplace_back(json_list(narrowed->unsure));
    for (size_t i = 0; i < query.musts.size(); ++i) {
      if (!is_exact[i]) continue;
      exact += exact.empty() ? "" : (query.joined == Joined::all ? " AND " : " OR ");
      exact += like(query.musts[i]);
    }
    tests.conditions.back() = "(rowid NOT IN (SELECT value FROM json_each(?)) OR (" + exact + "))";
  }
  if (query.joined == Joined::any && !is_exact.front()) {
    std::string any;
    for (const auto& word : query.musts) any += (any.empty() ? "(" : " OR ") + like(word);
    tests.conditions.push_back(any + ")");
  }
  if (narrowed) tests.narrowed = std::move(narrowed->ids);
  for (const auto& word : query.nots) {
    tests.conditions.emplace_back("low NOT LIKE ? ESCAPE '\\'");
    tests.params.emplace_back(_like(word));
  }
  tests.conditions.insert(tests.conditions.end(), query.conditions.begin(), query.conditions.end());
  tests.params.insert(tests.params.end(), query.params.begin(), query.params.end());
  return tests;
}

store::sqlite::Statement one_statement(store::sqlite::Connection& conn, const WordQuery& query,
                                       const WordTests& tests) {
  // With candidates, look the rows up by rowid: an index the caller's conditions could use
  // (records_speech on kind) would make SQLite walk all of it and test the list row by row.
  std::string sql = "SELECT " + query.columns + " FROM records" + (tests.narrowed ? " NOT INDEXED" : "");
  for (size_t i = 0; i < tests.conditions.size(); ++i) {
    sql += (i == 0 ? " WHERE " : " AND ") + tests.conditions[i];
  }
  // rowid settles equal time stamps the way the scan of records_ts backwards meets them.
  if (query.order == Order::newest_first) sql += " ORDER BY ts DESC, rowid DESC";
  if (query.limit != 0) sql += " LIMIT " + std::to_string(query.limit);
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

RowTokens row_tokens(std::string_view low) {
  // The one spelling keeps every ASCII byte and turns every other run of bytes into other
  // bytes >= 0x80 (an overlong form of an ASCII character reads as U+FFFD), so tokens begin and
  // end at the same places before and after it: each distinct token is respelled alone, and
  // only the rare one that changes costs a string of its own.
  const std::vector<Run> runs = token_runs(low);
  TextSet seen(false, runs.size());
  std::vector<std::string_view> distinct;
  std::deque<std::string> respelled;  // the changed tokens' new bytes; a deque keeps them in place
  bool has_changed = false;
  for (const Run& run : runs) {
    if (!seen.insert(run.bytes)) continue;
    const bool is_plain = std::all_of(run.bytes.begin(), run.bytes.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
    std::string spelled = is_plain ? std::string() : ascii_lowered(canonical(run.bytes));
    if (is_plain || spelled == run.bytes) {
      distinct.push_back(run.bytes);
      continue;
    }
    has_changed = true;
    respelled.push_back(std::move(spelled));
    distinct.push_back(respelled.back());
  }
  if (has_changed) {
    // Two spellings of one token now read alike.
    TextSet again(false, distinct.size());
    distinct.erase(std::remove_if(distinct.begin(), distinct.end(),
                                  [&again](std::string_view token) { return !again.insert(token); }),
                   distinct.end());
  }
  RowTokens tokens;
  tokens.has_nul = low.find('\0') != std::string_view::npos;
  size_t size = 0;
  for (const std::string_view token : distinct) size += token.size() + 1;  // a bound
  tokens.text.reserve(size);
  for (const std::string_view token : distinct) {
    // A word's runs under 3 characters are never looked up, so their tokens need no place.
    if (token.size() < 3 || characters(token) < 3) continue;
    if (!tokens.text.empty()) tokens.text += ' ';
    tokens.terms.push_back({tokens.text.size(), token.size()});
    tokens.text.append(token);
  }
  return tokens;
}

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
