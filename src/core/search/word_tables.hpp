// core/search/word_tables.hpp
//
// The objects of the word index in the index file (see core/search/words.hpp), the SQL that
// makes them, the sizes both its writer and its readers keep to, and whether an index file
// holds them. Writing them is core/search/words_writer.hpp's, reading them
// core/search/word_lookups.hpp's.
//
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
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/store/sqlite_db.hpp"

namespace core::search {

inline constexpr std::string_view PENDING_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_pending_insert AFTER INSERT ON records BEGIN "
    "INSERT OR IGNORE INTO words_pending VALUES (new.rowid); END";
inline constexpr std::string_view WORDS_TABLES[] = {
    "CREATE VIRTUAL TABLE words USING fts5(low, content='', detail=none, columnsize=0, tokenize='ascii')",
    "CREATE VIRTUAL TABLE words_terms USING fts5(term, detail=none, columnsize=0, "
    "tokenize='trigram case_sensitive 1')",
    "CREATE TABLE words_pending (rec INTEGER PRIMARY KEY)",
    PENDING_TRIGGER,
};

// instr() reads a text's bytes to their count, NUL bytes included (LIKE and length() stop at
// the first). INSERT OR IGNORE: a trigger must never fail a writer's statement.
inline constexpr std::string_view UNSURE_INSERT_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_unsure_insert AFTER INSERT ON records "
    "WHEN instr(new.low, char(0)) > 0 BEGIN INSERT OR IGNORE INTO words_unsure VALUES (new.rowid); END";
inline constexpr std::string_view UNSURE_DELETE_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS words_unsure_delete AFTER DELETE ON records BEGIN "
    "INSERT OR IGNORE INTO words_unsure VALUES (old.rowid); END";
inline constexpr std::string_view UNSURE_TABLES[] = {
    "CREATE TABLE words_unsure (rec INTEGER PRIMARY KEY)",
    UNSURE_INSERT_TRIGGER,
    UNSURE_DELETE_TRIGGER,
    "CREATE TRIGGER words_unsure_update AFTER UPDATE ON records BEGIN "
    "INSERT OR IGNORE INTO words_unsure VALUES (old.rowid); "
    "INSERT OR IGNORE INTO words_unsure VALUES (new.rowid); END",
};
// The triggers a refresh of ours drops while it writes, and makes again before it commits.
inline constexpr std::string_view WRITER_TRIGGERS[] = {"words_pending_insert", "words_unsure_insert",
                                                       "words_unsure_delete"};

// Terms at least this long are not looked up before they go into words_terms: FTS5 compares
// only the first 32768 bytes of a token, so a lookup could find another term.
inline constexpr size_t MAX_LOOKED_UP_BYTES = 16384;
// New terms are stored in rows of words_terms of about this many bytes, one term per line:
// a row per term would make the table twice as large and slow to fill.
inline constexpr size_t TERMS_ROW_BYTES = 4096;

// Whether `words`, words_terms, words_pending and its trigger are all there. Throws
// store::sqlite::Error.
bool has_words(store::sqlite::Connection& conn);

// Whether words_unsure is there with its triggers: made with `words`, or `words` made after it Throws
// store::sqlite::Error.
bool has_unsure(store::sqlite::Connection& conn);

}  // namespace core::search
