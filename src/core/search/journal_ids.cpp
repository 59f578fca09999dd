#include "core/search/journal_ids.hpp"

#include <string_view>
#include <utility>

#include "core/config/config.hpp"
#include "core/search/ids.hpp"
#include "platform/os_error.hpp"

namespace core::search {
namespace {

using store::sqlite::Connection;

constexpr std::string_view TABLE_OBJECTS[] = {
    "CREATE TABLE journal_ids (path TEXT PRIMARY KEY, id TEXT) WITHOUT ROWID",
    "CREATE INDEX journal_ids_unknown ON journal_ids(path) WHERE id IS NULL",
    // INSERT OR REPLACE of a journal's `files` row deletes the old row without delete
    // triggers (recursive triggers are off), then inserts: the id the path had stays. The
    // outer statement's conflict policy would override one given here, so no conflict may
    // arise: a path with a row already is left alone, and a NULL key (which a WITHOUT ROWID
    // key refuses) gets none, so the trigger never fails a writer's statement.
    "CREATE TRIGGER journal_ids_added AFTER INSERT ON files WHEN new.path IS NOT NULL BEGIN "
    "INSERT INTO journal_ids SELECT new.path, NULL "
    "WHERE NOT EXISTS (SELECT 1 FROM journal_ids WHERE path = new.path); END",
    "CREATE TRIGGER journal_ids_gone AFTER DELETE ON files BEGIN "
    "DELETE FROM journal_ids WHERE path = old.path; END",
};

bool has_table(Connection& conn) {
  return !conn.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'journal_ids'").empty();
}

}  // namespace

void _journal_ids_table(Connection& conn) {
  if (has_table(conn)) return;
  for (const std::string_view sql : TABLE_OBJECTS) conn.execute(sql);
  conn.execute("INSERT OR IGNORE INTO journal_ids SELECT path, NULL FROM files WHERE path IS NOT NULL");
}

void _fill_journal_ids(Connection& conn) {
  std::vector<std::pair<std::string, std::string>> found;  // path, id
  {
    store::sqlite::Statement unknown = conn.prepare("SELECT path FROM journal_ids WHERE id IS NULL");
    while (unknown.step()) {
      const store::sqlite::Value path = unknown.column(0);
      const auto* text = std::get_if<std::string>(&path);
      if (text == nullptr) continue;  // a key of another type: its readers work it out as before
      try {
        found.emplace_back(*text, path_id(*text, 40));
      } catch (const config::ConfigError&) {
        // An id registry on the way cannot be read now: the readers meet it themselves.
      } catch (const platform::OsError&) {
        // A relative path while the current folder is gone: the same.
      }
    }
  }
  if (found.empty()) return;
  store::sqlite::Statement update = conn.prepare("UPDATE journal_ids SET id = ? WHERE path = ?");
  for (const auto& [path, id] : found) {
    update.bind_text_ref(1, id);
    update.bind_text_ref(2, path);
    while (update.step()) {
    }
    update.reset();
  }
}

bool journal_ids_are_current(Connection& conn) {
  return has_table(conn) && conn.query("SELECT 1 FROM journal_ids WHERE id IS NULL LIMIT 1").empty();
}

std::optional<std::vector<KnownId>> read_journal_ids(Connection& conn) {
  std::vector<KnownId> rows;
  const bool has_ids = each_journal_id(conn, [&rows](std::string_view path, std::string_view id) {
    rows.push_back({std::string(path), std::string(id)});
  });
  if (!has_ids) return std::nullopt;
  return rows;
}

bool each_journal_id(Connection& conn, const std::function<void(std::string_view path, std::string_view id)>& each) {
  if (!has_table(conn)) return false;
  store::sqlite::Statement select = conn.prepare("SELECT path, id FROM journal_ids");
  while (select.step()) each(select.text_at(0).value_or(""), select.text_at(1).value_or(""));
  return true;
}

std::vector<KnownId> indexed_journals(Connection& conn) {
  std::vector<KnownId> rows;
  store::sqlite::Statement files = conn.prepare("SELECT path FROM files ORDER BY path");
  while (files.step()) {
    // A path that is no text names no journal one could find.
    if (const std::optional<std::string_view> path = files.text_at(0)) rows.push_back({std::string(*path), {}});
  }
  if (!has_table(conn)) return rows;
  // Both lists come in the order of their keys (SQLite's BINARY order of texts is the byte
  // order std::string_view compares by), so one walk pairs them: a join looked each path up
  // in the table's tree, which cost more than the reading.
  store::sqlite::Statement ids = conn.prepare("SELECT path, id FROM journal_ids ORDER BY path");
  auto row = rows.begin();
  while (row != rows.end() && ids.step()) {
    const std::optional<std::string_view> path = ids.text_at(0);
    if (!path) continue;
    while (row != rows.end() && std::string_view(row->path) < *path) ++row;
    if (row != rows.end() && row->path == *path) row->id = std::string(ids.text_at(1).value_or(std::string_view()));
  }
  return rows;
}

}  // namespace core::search
