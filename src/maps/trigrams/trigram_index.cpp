// maps/trigrams/trigram_index.cpp
#include "maps/trigrams/trigram_index.hpp"

#include <algorithm>

#include "base/best_effort.hpp"
#include "base/digest.hpp"
#include "base/json_writer.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "maps/trigrams/trigram_views.hpp"
#include "platform/files.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS sources (id TEXT PRIMARY KEY, stamp TEXT);\n"
    "CREATE TABLE IF NOT EXISTS source_errors (id TEXT PRIMARY KEY, stamp TEXT, reason TEXT, at REAL);\n"
    "CREATE TABLE IF NOT EXISTS cards (id TEXT PRIMARY KEY, source TEXT, data TEXT);\n"
    "CREATE TABLE IF NOT EXISTS hits (phrase TEXT, id TEXT, field TEXT, a INTEGER, b INTEGER, PRIMARY KEY (phrase, id));\n"
    "CREATE TABLE IF NOT EXISTS tickets (id TEXT PRIMARY KEY, at REAL, data TEXT);\n"
    "CREATE TABLE IF NOT EXISTS seen (session TEXT, signature TEXT, at REAL, PRIMARY KEY (session, signature));\n"
    "CREATE TABLE IF NOT EXISTS events (at REAL, session TEXT, event TEXT, ms REAL, groups_found INTEGER, "
    "groups_new INTEGER, cards INTEGER, reply TEXT, error TEXT);\n";

bool walk(const Value& node, std::vector<std::string>& path,
          const std::function<bool(const Value&, const std::vector<std::string>&)>& visit) {
  const Value* name = node.as_object().find("name");
  path.push_back(name != nullptr && name->is_string() ? name->as_string() : std::string());
  bool goes_on = visit(node, path);
  const Value* children = node.find("children");
  if (goes_on && children != nullptr && children->is_array()) {
    for (const Value& child : children->as_array()) {
      goes_on = walk(child, path, visit);
      if (!goes_on) break;
    }
  }
  path.pop_back();
  return goes_on;
}

}  // namespace

std::string db_path(const core::config::Config& cfg) {
  return base::path_text::join(base::path_text::join(cfg.data_dir, "cache"), "map-words.sqlite3");
}

core::store::sqlite::Connection connect(const std::string& path, double timeout_seconds, Disk disk) {
  core::config::private_folder(base::path_text::dirname(path));
  core::store::sqlite::Connection con = core::store::sqlite::Connection::open(path, timeout_seconds);
  // Before anything is written: the log and its index file, and a rollback journal, take the
  // database's mode when SQLite makes them.
  platform::set_mode(path, 0600);
  if (disk == Disk::never_waits) {
    // OFF, not NORMAL: under NORMAL a commit that starts the log anew (the first after a
    // checkpoint emptied it, or into a new log) still syncs the log's header, and the folder
    // with it, a quarter of a second each on a disk busy with other writes. Without a
    // checkpoint of its own this connection never writes the database file itself, so what
    // a power cut can take is its own last rows; the checkpoint that copies them syncs the
    // log first.
    con.execute_script("PRAGMA synchronous=OFF;\nPRAGMA wal_autocheckpoint=0;\n");
    con.set_at_close(core::store::sqlite::AtClose::leaves_log);
  }
  // A new file gets all its tables in one transaction. One by one, each table would be a commit
  // of its own in the rollback journal, four syncs each: about fifty before the first card is
  // indexed, which on a disk busy with other writes cost the first hook of a new home its whole
  // limit. A file that has its tables is left as it is, without a write transaction, so opening
  // it never waits for a refresh that is writing.
  if (std::get<std::int64_t>(con.query("PRAGMA page_count").at(0).at(0)) == 0) {
    con.execute_script(
        std::string("BEGIN IMMEDIATE;\n").append(SCHEMA).append(trigram_views::TABLES).append("COMMIT;\n"));
  } else {
    con.execute_script(SCHEMA);
    trigram_views::setup(con);
  }
  // A write-ahead log, so that readers go on reading the last committed tables while a refresh
  // writes, and a refresh's pages may reach the disk before its commit without locking them
  // out. Turning it on needs the file to itself for a moment: while another connection holds
  // it, the file stays as it is this time.
  try {
    (void)con.query("PRAGMA journal_mode=WAL");
  } catch (const core::store::sqlite::Error&) {
  }
  // Unsynced commits are safe only in the log: a file still in a rollback journal is written
  // in place, and a power cut there could tear it. (A new file's tables above are written
  // unsynced too: a file torn in the moment before the writes reach the disk held no rows.)
  if (disk == Disk::never_waits && std::get<std::string>(con.query("PRAGMA journal_mode").at(0).at(0)) != "wal") {
    con.execute_script("PRAGMA synchronous=FULL;\n");
  }
  return con;
}

std::string digest(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  options.sort_keys = true;
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(value, options));
}

void traverse(const Value& node, const std::function<bool(const Value&, const std::vector<std::string>&)>& visit) {
  std::vector<std::string> path;
  (void)walk(node, path, visit);
}

std::string excerpt(std::string_view body_text, std::size_t a, std::size_t b) {
  const std::u32string body = base::text::decode_code_points(body_text, base::text::Errors::replace);
  const std::size_t length = body.size();
  b = std::min(b, length);
  a = std::min(a, b);
  std::size_t left = a > 65 ? a - 65 : 0;
  std::size_t right = std::min(length, b + 100);
  const std::size_t cut_left = left;
  const std::size_t cut_right = right;
  if (left > 0) {
    const std::size_t space = body.find(U' ', left);
    if (space != std::u32string::npos && space < a) left = space + 1;
  }
  if (right < length && right > b) {
    const std::size_t space = body.rfind(U' ', right - 1);
    if (space != std::u32string::npos && space >= b) right = space;
  }
  const std::u32string taken =
      body.substr(left, a - left) + U"\u27E6" + body.substr(a, b - a) + U"\u27E7" + body.substr(b, right - b);
  std::u32string joined;
  bool is_in_gap = false;
  for (const char32_t c : taken) {
    if (base::text::is_space(c)) {
      is_in_gap = !joined.empty();
      continue;
    }
    if (is_in_gap) joined += U' ';
    is_in_gap = false;
    joined += c;
  }
  std::string out = base::text::encode_utf8(joined);
  if (cut_left > 0) out = "\u2026" + out;
  if (cut_right < length) out += "\u2026";
  return out;
}

void rollback_quietly(core::store::sqlite::Connection& con) noexcept {
  (void)base::best_effort([&con] { con.rollback(); });
}

}  // namespace maps::trigrams
