/*
 * Tells whether an index file holds the complete word index, and its set of unsure rows, by
 * counting their names in sqlite_master.
 */
#include "core/search/word_tables.hpp"

#include <string>
#include <variant>

namespace core::search {

namespace {

constexpr std::string_view WORDS_OBJECTS = "('words', 'words_terms', 'words_pending', 'words_pending_insert')";
// Must equal the number of names listed above, or has_words reports false for a complete index.
constexpr std::int64_t WORDS_OBJECT_COUNT = 4;
constexpr std::string_view UNSURE_OBJECTS =
    "('words_unsure', 'words_unsure_insert', 'words_unsure_delete', 'words_unsure_update')";
constexpr std::int64_t UNSURE_OBJECT_COUNT = 4;

bool has_objects(store::sqlite::Connection& conn, std::string_view names, std::int64_t want) {
  // The names are spliced in as SQL, so only constants may be passed. Three of four found counts
  // as absent.
  const auto rows = conn.query("SELECT count(*) FROM sqlite_master WHERE name IN " + std::string(names));
  const auto* count = std::get_if<std::int64_t>(&rows.at(0).at(0));
  return count && *count == want;
}

}  // namespace

bool has_words(store::sqlite::Connection& conn) { return has_objects(conn, WORDS_OBJECTS, WORDS_OBJECT_COUNT); }

bool has_unsure(store::sqlite::Connection& conn) { return has_objects(conn, UNSURE_OBJECTS, UNSURE_OBJECT_COUNT); }

}  // namespace core::search
