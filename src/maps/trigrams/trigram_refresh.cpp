// maps/trigrams/trigram_refresh.cpp
#include "maps/trigrams/trigram_refresh.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>

#include "base/best_effort.hpp"
#include "base/json_writer.hpp"
#include "base/one_line.hpp"
#include "base/path_text.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_words.hpp"
#include "platform/clock.hpp"
#include "platform/faults.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

// The reason word of a file-system failure.
std::string os_reason(const platform::OsError& error) {
  if (platform::is_missing(error)) return "missing";
  if (error.errnum() == EACCES || error.errnum() == EPERM) return "access-denied";
  return "file-error";
}

bool is_retried(const std::string& reason) {
  return reason == "unreadable" || reason == "file-error" || reason == "access-denied";
}

std::string joined_command(const std::vector<std::string>& words, std::string head) {
  for (const std::string& word : words) {
    // A word with a line break (U+2028 and U+0085 too) or a control character would print a
    // command on two lines, or one that an escape no longer runs: no command rather than that.
    if (!base::is_one_line(word)) return "";
    head += (head.empty() ? "" : " ") + core::config::quoted(word);
  }
  return head;
}

std::string card_json(const Value& card) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(card, options);
}

}  // namespace

std::vector<Value> sources(const core::config::Config& cfg) {
  std::vector<Value> items;
  for (const auto& project : cfg.projects) {
    for (const std::string kind : {"fact", "plan"}) {
      std::string upper = kind;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      Value command = Value::array();
      for (const char* word : {"python3", "-m", "talvonix"}) command.push_back(word);
      command.push_back(kind);
      command.push_back("get");
      Value item = Value::object();
      item.set("id", project.id + "-" + kind);
      item.set("path", base::path_text::join(project.maps_dir, "maps.html"));
      item.set("marker", upper + "-MAP");
      item.set("project", project.name);
      item.set("kind", kind == "fact" ? "Fact" : "Plan");
      item.set("command", std::move(command));
      item.set("project_id", project.id);
      items.push_back(std::move(item));
    }
  }
  std::set<std::string> taken;
  for (const Value& item : items) taken.insert(item.find("id")->as_string());
  for (const Value& source : cfg.map_sources) {
    // A native id may equal a project map's source id ("demo-fact" beside project "demo"): the
    // two would share their stamp and card rows and discard each other's on every pass, so the
    // native one is kept apart under "native:" and its id.
    std::string id = base::json::string_or_empty(source.find("id"));
    if (taken.contains(id)) id = "native:" + id;
    std::string format = base::json::string_or_empty(source.find("format"));
    const bool is_works = format == "works";
    for (char& c : format) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    Value command = source.find("command") != nullptr ? *source.find("command") : Value::array();
    command.push_back("get");
    Value item = Value::object();
    item.set("id", id);
    item.set("path", base::json::string_or_empty(source.find("path")));
    item.set("marker", format);
    item.set("project", base::json::string_or_empty(source.find("name")));
    item.set("kind", is_works ? "Plan" : "Fact");
    item.set("command", std::move(command));
    items.push_back(std::move(item));
  }
  return items;
}

std::string stamp(const Value& item) {
  const platform::FileInfo info = platform::file_info(item.find("path")->as_string());
  Value parts = Value::array();
  parts.push_back(CACHE_VERSION);
  parts.push_back(item);
  parts.push_back(info.mtime_ns);
  parts.push_back(info.size_bytes);
  parts.push_back(info.inode);
  return digest(parts);
}

std::string unreadable_stamp(const Value& item) {
  Value parts = Value::array();
  parts.push_back(item);
  parts.push_back("unreadable");
  return digest(parts);
}

std::string stamp_or_unreadable(const Value& item) {
  try {
    return stamp(item);
  } catch (const platform::OsError&) {
    return unreadable_stamp(item);
  }
}

void source_rows(const Value& item, const std::string& current, const RowSink& sink, const KeptCard& is_kept) {
  const std::string path = item.find("path")->as_string();
  const std::string& sid = item.find("id")->as_string();
  const std::string project_id = base::json::string_or_empty(item.find("project_id"));
  const bool is_project = !project_id.empty();
  // Never blocks on a FIFO and never reads past MAP_MAX: one odd file must not stall or
  // exhaust every pass.
  const mapfile::mapdata::MapText read = mapfile::mapdata::read_text(path);
  if (read.state == mapfile::mapdata::FileState::big) throw SourceFailure("too-large");
  if (read.state == mapfile::mapdata::FileState::bad) {
    if (platform::file_kind(path) == platform::FileKind::missing) throw SourceFailure("missing");
    throw SourceFailure("unreadable");
  }
  const std::string& marker = item.find("marker")->as_string();
  const std::string start_mark = "/*" + marker + "-DATA-START*/";
  const std::size_t start = read.text.find(start_mark);
  if (start == std::string::npos) throw SourceFailure("no-start-marker");
  const std::size_t body = start + start_mark.size();
  const std::size_t end = read.text.find("/*" + marker + "-DATA-END*/", body);
  Value root;
  try {
    root = base::json::parse(
        std::string_view(read.text).substr(body, end == std::string::npos ? std::string::npos : end - body));
  } catch (const base::json::Error&) {
    throw SourceFailure("not-json");
  }
  if (!root.is_object()) throw SourceFailure("not-an-object");
  try {
    if (stamp(item) != current) throw SourceFailure("changed-during-read");
  } catch (const platform::OsError& error) {
    throw SourceFailure(os_reason(error));
  }

  const std::vector<std::string> command = [&] {
    std::vector<std::string> words;
    for (const Value& word : item.find("command")->as_array()) words.push_back(base::json::string_or_empty(&word));
    return words;
  }();
  SourceRows rows;
  const auto hand_on = [&] {
    sink(rows);
    rows.cards.clear();
    rows.hits.clear();
  };
  // The record keys met so far. A later record with a key already taken (a project map's
  // repeated id, a native map's repeated name, both of which name the same card) is left out
  // alone: the first one keeps the card, as the map hint's search keeps the first, and the
  // rest of the map stays searchable.
  std::set<std::string> keys;
  const auto add = [&](const Value& record, const std::vector<std::string>& path_names) {
    const Value* name = record.find("name");
    std::string key;
    if (is_project) {
      // A node without id is no record (a rendered map's root), whether it has a name or not.
      const Value* id = record.find("id");
      if (id == nullptr) return true;
      if (name == nullptr) throw SourceFailure("missing-key");
      key = id->is_string() ? id->as_string() : base::json::dump(*id);
    } else {
      if (name == nullptr) throw SourceFailure("missing-key");
      if (!name->is_string()) throw SourceFailure("wrong-type");
      key = digest(*name).substr(0, 20);
    }
    if (!keys.insert(key).second) return true;
    std::string shown_path;
    for (const std::string& part : path_names) shown_path += (shown_path.empty() ? "" : " / ") + part;
    std::vector<std::string> opening(command);
    if (is_project) {
      opening.push_back(key);
      opening.push_back("--project");
      opening.push_back(project_id);
    } else {
      opening.push_back(name->as_string());
    }
    std::string open_command;
    if (is_project) {
      const std::string own = core::config::cmd(core::config::MODULE_COMMAND);
      const std::string rest = joined_command(std::vector<std::string>(opening.begin() + 3, opening.end()), "");
      open_command = rest.empty() ? "" : own + " " + rest;
    } else {
      open_command = joined_command(opening, "");
    }
    Value fields = Value::object();
    for (const char* field : {"name", "desc", "detail"})
      fields.set(field, base::json::string_or_empty(record.find(field)));
    const std::string card_id = sid + ":" + key;
    const std::string revision = digest(fields);
    Value card = Value::object();
    card.set("id", card_id);
    card.set("label", is_project ? key : "");
    card.set("name", *name);
    card.set("project", *item.find("project"));
    card.set("map", *item.find("kind"));
    card.set("path", shown_path);
    card.set("open_command", open_command);
    card.set("fields", fields);
    card.set("revision", revision);
    card.set("touched", record.find("date_touched") != nullptr ? *record.find("date_touched") : Value());
    std::string data = card_json(card);
    if (is_kept && is_kept(card_id, data)) return true;
    rows.cards.push_back({card_id, sid, std::move(data)});
    std::set<std::string> phrases;
    for (const char* field : {"name", "desc", "detail"}) {
      for (const auto& gram : trigram_words::grams(fields.find(field)->as_string())) {
        if (!phrases.insert(gram.phrase).second) continue;
        rows.hits.push_back({gram.phrase, card_id, std::string(field), static_cast<std::int64_t>(gram.span.a),
                             static_cast<std::int64_t>(gram.span.b)});
        if (rows.hits.size() >= ROW_BATCH) hand_on();
      }
    }
    if (rows.hits.size() + rows.cards.size() >= ROW_BATCH) hand_on();
    return true;
  };
  // Names must be text for the path of names to be joined; children must be a list of records.
  std::function<void(const Value&, std::vector<std::string>&)> walk_records =
      [&](const Value& record, std::vector<std::string>& names_so_far) {
        if (!record.is_object()) throw SourceFailure("wrong-type");
        const Value* name = record.find("name");
        if (name != nullptr && !name->is_string()) throw SourceFailure("wrong-type");
        names_so_far.push_back(base::json::string_or_empty(name));
        add(record, names_so_far);
        const Value* children = record.find("children");
        if (children != nullptr) {
          if (!children->is_array()) throw SourceFailure("wrong-type");
          for (const Value& child : children->as_array()) walk_records(child, names_so_far);
        }
        names_so_far.pop_back();
      };
  std::vector<std::string> names_so_far;
  walk_records(root, names_so_far);
  if (!rows.cards.empty() || !rows.hits.empty()) hand_on();
}

SourceRows source_rows(const Value& item, const std::string& current) {
  SourceRows all;
  source_rows(item, current, [&all](SourceRows& rows) {
    std::move(rows.cards.begin(), rows.cards.end(), std::back_inserter(all.cards));
    std::move(rows.hits.begin(), rows.hits.end(), std::back_inserter(all.hits));
  });
  return all;
}

void discard_source(core::store::sqlite::Connection& con, const std::string& sid) {
  con.execute("DELETE FROM hits WHERE id IN (SELECT id FROM cards WHERE source=?)", {sid});
  con.execute("DELETE FROM cards WHERE source=?", {sid});
  con.execute("DELETE FROM sources WHERE id=?", {sid});
}

namespace {

// The temporary database beside the index where the rows of a changed source's new and changed
// cards are made: private to the connection, kept on disk by SQLite as it grows, and gone when
// the connection closes. Its hits need no key: a card's own phrases are distinct, and a card id
// met twice is refused by the cards' key before any hit of the second card is written.
// `sorted` holds the hits in the order of the index's key, `drop` the ids of the cards whose
// rows go (changed, new and removed ones), the gone tables the rowids of those rows. Each is
// filled right after it was emptied, so its rows are numbered 1, 2, ...
constexpr std::string_view ASIDE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS aside.cards (id TEXT PRIMARY KEY, source TEXT, data TEXT);\n"
    "CREATE TABLE IF NOT EXISTS aside.hits (phrase TEXT, id TEXT, field TEXT, a INTEGER, b INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS aside.sorted (phrase TEXT, id TEXT, field TEXT, a INTEGER, b INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS aside.drop_ids (id TEXT PRIMARY KEY);\n"
    "CREATE TABLE IF NOT EXISTS aside.gone_hits (n INTEGER PRIMARY KEY, r INTEGER);\n"
    "CREATE TABLE IF NOT EXISTS aside.gone_cards (n INTEGER PRIMARY KEY, r INTEGER);\n";

// Rows a step of the swap moves, and the pause after each step: a step holds the index's write
// lock for some milliseconds at most, and the pause lets the hint's own small writes, which
// wait 0.02 s for the lock, have the file in between.
constexpr std::int64_t SWAP_ROWS = 2048;
constexpr std::int64_t SWAP_PAUSE_MS = 10;
// Rows of `hits` a step of the sweep for hits without a card looks at: a read of some
// milliseconds, and a step that deletes holds the write lock no longer than one of the swap.
constexpr std::int64_t SWEEP_ROWS = SWAP_ROWS;

constexpr int SQLITE_CONSTRAINT_CODE = 19;
constexpr int SQLITE_INTERRUPT_CODE = 9;

void open_aside(core::store::sqlite::Connection& con) {
  if (con.query("SELECT 1 FROM pragma_database_list WHERE name='aside'").empty()) {
    con.execute_script("ATTACH DATABASE '' AS aside;");
  }
  con.execute_script(ASIDE_SCHEMA);
}

void stop_if_asked(const ShouldStop& should_stop) {
  if (should_stop && should_stop()) throw RefreshStopped();
}

// The index's user_version: the version of its rows (CACHE_VERSION once a refresh brought
// every source in step with rows of this version), plus WHOLE_HITS while every hit row is known
// to have its card. A hit whose card went is passed over by the readers, which join the two,
// but nothing else would ever find it again: the rows that go are found through the cards. An
// index without the mark (one made before it, or one whose putting in place was stopped or
// failed midway) is swept of such hits by the next refresh that gets to its end.
constexpr std::int64_t WHOLE_HITS = std::int64_t{1} << 16;

std::int64_t index_version(core::store::sqlite::Connection& con) {
  const auto rows = con.query("PRAGMA user_version");
  const auto* version = rows.empty() ? nullptr : std::get_if<std::int64_t>(&rows[0].at(0));
  return version != nullptr ? *version : 0;
}

// Inside the open transaction, if any: the pragma is written with it.
void set_index_version(core::store::sqlite::Connection& con, std::int64_t version) {
  con.execute("PRAGMA user_version=" + std::to_string(version));
}

// Whether the cards the index holds were made by this version of the rows: only then may a
// refresh keep them instead of making them anew.
bool holds_this_version(core::store::sqlite::Connection& con) {
  return (index_version(con) & ~WHOLE_HITS) == CACHE_VERSION;
}

bool has_whole_hits(core::store::sqlite::Connection& con) { return (index_version(con) & WHOLE_HITS) != 0; }

// What a changed source needs: the number of cards whose rows go (changed, new, removed).
// Fills the aside tables with the rows of the new and changed cards of `item`, batch by batch,
// and finds the rows that go, in a transaction that locks nothing of the index itself. A card
// the index holds with the same data (when `may_keep`) keeps its rows. Unless the index has
// whole hits, the hits without a card (of any source) go too. Throws SourceFailure (also for
// rows that break a key of the index), RefreshStopped and core::store::sqlite::Error.
std::int64_t write_aside(core::store::sqlite::Connection& con, const Value& item, const std::string& current,
                         bool may_keep, const ShouldStop& should_stop) {
  const bool is_whole = has_whole_hits(con);
  const std::string& sid = item.find("id")->as_string();
  con.begin();
  try {
    for (const char* table : {"cards", "hits", "sorted", "drop_ids", "gone_hits", "gone_cards"}) {
      con.execute("DELETE FROM aside." + std::string(table));
    }
    core::store::sqlite::Statement card = con.prepare("INSERT INTO aside.cards VALUES(?,?,?)");
    core::store::sqlite::Statement hit = con.prepare("INSERT INTO aside.hits VALUES(?,?,?,?,?)");
    core::store::sqlite::Statement held = con.prepare("SELECT data FROM cards WHERE id=? AND source=?");
    const auto put = [](core::store::sqlite::Statement& statement, const std::vector<core::store::sqlite::Value>& row) {
      statement.bind_all(row);
      while (statement.step()) {
      }
      statement.reset();
    };
    std::set<std::string> present;
    const KeptCard is_kept = [&](const std::string& card_id, const std::string& data) {
      platform::faults::point("trigrams.card");
      stop_if_asked(should_stop);
      present.insert(card_id);
      if (!may_keep) return false;
      held.bind_all({card_id, sid});
      bool is_same = false;
      if (held.step()) {
        const core::store::sqlite::Value kept = held.column(0);
        const auto* text = std::get_if<std::string>(&kept);
        is_same = text != nullptr && *text == data;
      }
      held.reset();
      return is_same;
    };
    source_rows(
        item, current,
        [&](SourceRows& rows) {
          try {
            for (const auto& row : rows.cards) put(card, row);
            for (const auto& row : rows.hits) put(hit, row);
          } catch (const core::store::sqlite::Error& error) {
            if ((error.code() & 0xff) != SQLITE_CONSTRAINT_CODE) throw;  // a key of the index broken
            throw SourceFailure("duplicate-key");
          }
        },
        is_kept);
    con.execute("INSERT INTO aside.sorted SELECT * FROM aside.hits ORDER BY phrase, id");
    con.execute("DELETE FROM aside.hits");
    // The cards whose rows go: the changed and new ones, and those the map no longer has.
    con.execute("INSERT INTO aside.drop_ids SELECT id FROM aside.cards");
    core::store::sqlite::Statement removed = con.prepare("INSERT OR IGNORE INTO aside.drop_ids VALUES(?)");
    for (const auto& row : con.query("SELECT id FROM cards WHERE source=?", {sid})) {
      const auto* id = std::get_if<std::string>(&row.at(0));
      if (id != nullptr && !present.contains(*id)) put(removed, {*id});
    }
    const std::int64_t dropped = std::get<std::int64_t>(con.query("SELECT count(*) FROM aside.drop_ids").at(0).at(0));
    if (dropped > 0) {
      // The old rows, found by one pass over the index while it is only read. The same pass
      // takes the hits that an earlier refresh, stopped or failed between a card and its hits,
      // left without a card: the cards this one drops are found through the cards the index
      // holds, and those hits are found through none.
      con.execute(is_whole ? "INSERT INTO aside.gone_hits SELECT NULL, rowid FROM hits WHERE id IN "
                             "(SELECT id FROM aside.drop_ids)"
                           : "INSERT INTO aside.gone_hits SELECT NULL, rowid FROM hits WHERE id IN "
                             "(SELECT id FROM aside.drop_ids) OR NOT EXISTS (SELECT 1 FROM cards WHERE "
                             "cards.id=hits.id)");
      con.execute(
          "INSERT INTO aside.gone_cards SELECT NULL, rowid FROM cards WHERE source=? AND id IN "
          "(SELECT id FROM aside.drop_ids)",
          {sid});
    }
    platform::faults::point("trigrams.aside");
    con.commit();
    return dropped;
  } catch (...) {
    rollback_quietly(con);
    throw;
  }
}

// Runs `sql` with the bounds (first, last) of each step of SWAP_ROWS rowids from 1 to `count`,
// each step a transaction of its own, with a pause before every step but the first; asks
// `should_stop` before each step.
void in_steps(core::store::sqlite::Connection& con, const std::string& sql, std::int64_t count,
              const ShouldStop& should_stop) {
  for (std::int64_t first = 1; first <= count; first += SWAP_ROWS) {
    stop_if_asked(should_stop);
    if (first > 1) platform::sleep_ms(SWAP_PAUSE_MS);
    con.execute(sql, {first, first + SWAP_ROWS - 1});
    platform::faults::point("trigrams.swap");
    con.commit();
  }
}

std::int64_t count_of(core::store::sqlite::Connection& con, const std::string& table) {
  return std::get<std::int64_t>(con.query("SELECT count(*) FROM " + table).at(0).at(0));
}

// Puts the aside rows of source `sid` in place of the rows that go, step by step. The source's
// stamp row goes first, so from then on it is pending and every reader passes its rows over;
// it comes back, with the error row gone, in the last step. Old cards go before their hits and
// new hits come before their cards: whatever step a stop or a kill ends on, a card the index
// holds has all of its hits, so the next refresh keeps it and writes only the rest. A hit left
// without its card is invisible to the readers, which join the two; the mark of whole hits
// goes with the stamp row, so the next refresh takes such hits away (or a new one of the same
// phrase and card takes its place), and it comes back in the last step: the rows that went were
// every hit without a card the index then had, and every step has been done.
void swap_in(core::store::sqlite::Connection& con, const std::string& sid, const std::string& current,
             std::int64_t dropped, const ShouldStop& should_stop) {
  if (dropped > 0) {
    con.execute("DELETE FROM sources WHERE id=?", {sid});
    set_index_version(con, index_version(con) & ~WHOLE_HITS);
    con.commit();
    in_steps(con, "DELETE FROM cards WHERE rowid IN (SELECT r FROM aside.gone_cards WHERE n BETWEEN ?1 AND ?2)",
             count_of(con, "aside.gone_cards"), should_stop);
    in_steps(con, "DELETE FROM hits WHERE rowid IN (SELECT r FROM aside.gone_hits WHERE n BETWEEN ?1 AND ?2)",
             count_of(con, "aside.gone_hits"), should_stop);
    // A hit of the same phrase and card can only be one that a refresh killed before that card's
    // row was written left behind: the new one takes its place.
    in_steps(con, "INSERT OR REPLACE INTO hits SELECT * FROM aside.sorted WHERE rowid BETWEEN ?1 AND ?2",
             count_of(con, "aside.sorted"), should_stop);
    in_steps(con, "INSERT INTO cards SELECT * FROM aside.cards WHERE rowid BETWEEN ?1 AND ?2",
             count_of(con, "aside.cards"), should_stop);
  }
  con.execute("INSERT OR REPLACE INTO sources VALUES(?,?)", {sid, current});
  con.execute("DELETE FROM source_errors WHERE id=?", {sid});
  if (dropped > 0) set_index_version(con, index_version(con) | WHOLE_HITS);
  con.commit();
}

// Deletes the hits whose card is gone, SWEEP_ROWS rows of the table a step in rowid order, so
// that the work is linear in the table and each step is short; a step is read first and only
// one that finds such a hit writes (a transaction of its own, with a pause before it as the
// steps of the swap have), so an index that holds none is swept without taking its write lock.
// Then marks the index as having whole hits. Asks `should_stop` before each step; a stopped
// sweep keeps what it deleted, and the next refresh sweeps again.
void sweep_stray_hits(core::store::sqlite::Connection& con, const ShouldStop& should_stop) {
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  bool has_written = false;
  for (;;) {
    stop_if_asked(should_stop);
    const auto step = con.query(
        "SELECT max(r), sum(NOT EXISTS (SELECT 1 FROM cards WHERE cards.id=h.id)) FROM "
        "(SELECT rowid AS r, id FROM hits WHERE rowid>? ORDER BY rowid LIMIT ?) AS h",
        {after, SWEEP_ROWS});
    const auto* last = std::get_if<std::int64_t>(&step.at(0).at(0));
    if (last == nullptr) break;
    const auto* strays = std::get_if<std::int64_t>(&step.at(0).at(1));
    if (strays != nullptr && *strays > 0) {
      if (has_written) platform::sleep_ms(SWAP_PAUSE_MS);
      con.execute(
          "DELETE FROM hits WHERE rowid>?1 AND rowid<=?2 AND NOT EXISTS (SELECT 1 FROM cards WHERE cards.id=hits.id)",
          {after, *last});
      platform::faults::point("trigrams.sweep");
      con.commit();
      has_written = true;
    }
    after = *last;
  }
  con.begin();
  set_index_version(con, index_version(con) | WHOLE_HITS);
  con.commit();
}

}  // namespace

std::size_t refresh(core::store::sqlite::Connection& con, const std::vector<Value>& items,
                    const ShouldStop& should_stop) {
  std::map<std::string, std::string> stored;
  for (const auto& row : con.query("SELECT id,stamp FROM sources")) {
    stored[std::get<std::string>(row.at(0))] = std::get<std::string>(row.at(1));
  }
  struct Failure {
    std::string stamp, reason;
    double at;
  };
  std::map<std::string, Failure> failed;
  for (const auto& row : con.query("SELECT id,stamp,reason,at FROM source_errors")) {
    const auto* at = std::get_if<double>(&row.at(3));
    failed[std::get<std::string>(row.at(0))] = {
        std::get<std::string>(row.at(1)),
        std::holds_alternative<std::string>(row.at(2)) ? std::get<std::string>(row.at(2)) : "",
        at != nullptr ? *at : 0};
  }
  std::set<std::string> ids;
  for (const Value& item : items) ids.insert(item.find("id")->as_string());
  bool may_keep = holds_this_version(con);
  if (!may_keep && con.query("SELECT 1 FROM cards LIMIT 1").empty()) {
    // An index without cards holds nothing of another version (its hits, if any, have no card:
    // the mark of whole hits stays as it is).
    con.commit();
    set_index_version(con, CACHE_VERSION | (index_version(con) & WHOLE_HITS));
    may_keep = true;
  }
  std::size_t count = 0;
  try {
    std::set<std::string> gone;
    for (const auto& [id, ignored] : stored) {
      if (!ids.contains(id)) gone.insert(id);
    }
    for (const auto& [id, ignored] : failed) {
      if (!ids.contains(id)) gone.insert(id);
    }
    for (const std::string& id : gone) {
      discard_source(con, id);
      con.execute("DELETE FROM source_errors WHERE id=?", {id});
    }
    // Each source's change is committed on its own: the index is never locked for longer than
    // one source takes to be put in place.
    con.commit();
    open_aside(con);
    for (const Value& item : items) {
      const std::string& id = item.find("id")->as_string();
      const std::string current = stamp_or_unreadable(item);
      const auto was = stored.find(id);
      if (was != stored.end() && was->second == current) continue;
      const auto failure = failed.find(id);
      if (failure != failed.end() && failure->second.stamp == current &&
          !(is_retried(failure->second.reason) && platform::wall_seconds() - failure->second.at >= RETRY_SECONDS)) {
        continue;
      }
      std::string reason;
      try {
        const std::int64_t dropped = write_aside(con, item, current, may_keep, should_stop);
        swap_in(con, id, current, dropped, should_stop);
        ++count;
        continue;
      } catch (const SourceFailure& error) {
        reason = error.what();
      } catch (const core::store::sqlite::Error& error) {
        if ((error.code() & 0xff) == SQLITE_INTERRUPT_CODE && should_stop && should_stop()) throw RefreshStopped();
        if ((error.code() & 0xff) != SQLITE_CONSTRAINT_CODE) throw;  // a key of the index broken
        reason = "duplicate-key";
      }
      rollback_quietly(con);  // the step that failed
      discard_source(con, id);
      con.execute("INSERT OR REPLACE INTO source_errors VALUES(?,?,?,?)",
                  {id, current, reason, platform::wall_seconds()});
      con.commit();
    }
    con.commit();
    // Every source is in step with rows of this version now: later refreshes may keep them.
    if (!may_keep) set_index_version(con, CACHE_VERSION | (index_version(con) & WHOLE_HITS));
    if (!has_whole_hits(con)) {
      try {
        sweep_stray_hits(con, should_stop);
      } catch (const core::store::sqlite::Error& error) {
        if ((error.code() & 0xff) == SQLITE_INTERRUPT_CODE && should_stop && should_stop()) throw RefreshStopped();
        throw;
      }
    }
  } catch (...) {
    rollback_quietly(con);
    throw;
  }
  return count;
}

namespace {

constexpr double SPAWN_SPACING_SECONDS = 2;
constexpr int CATCH_UP_ROUNDS = 3;
// How often a refresh with a deadline looks at the clock inside one statement, in SQLite's
// virtual-machine instructions.
constexpr int PROGRESS_INSTRUCTIONS = 10000;
constexpr std::string_view EXPIRY_STAMP = "map-words.expiry";

// The tables whose rows expire after TTL, in the order they are cleared. Only these names are
// ever put into the DELETE statement.
constexpr std::array<std::string_view, 4> EXPIRING_TABLES = {"tickets", "seen", "viewed", "observed_tools"};

std::string cache_folder(const core::config::Config& cfg) { return base::path_text::join(cfg.data_dir, "cache"); }

bool is_regular_file(const std::string& path) { return platform::file_kind(path) == platform::FileKind::regular; }

std::string spawn_stamp_of(const core::config::Config& cfg) {
  return base::path_text::join(cache_folder(cfg), "map-words.spawn");
}

// The index opened for a refresh. Its commits are not synced one by one: each step of
// putting rows in place holds the index's write lock, and a sync of the log there (tens of
// milliseconds while the disk is busy) made the hint's own small writes, which wait 0.02 s,
// fail meanwhile. The write-ahead log keeps the file whole whatever a power cut takes; the
// rows it may take are the refresh's own, which the next refresh writes again, since a
// source's stamp row is written after its rows. A hook's share (`never_waits`) syncs nothing
// at all and leaves the checkpoints to the background refresh.
core::store::sqlite::Connection connect_for_refresh(const std::string& path, double timeout_seconds,
                                                    Disk disk = Disk::syncs) {
  core::store::sqlite::Connection con = connect(path, timeout_seconds, disk);
  if (disk == Disk::syncs) con.execute_script("PRAGMA synchronous=NORMAL;");
  return con;
}

// Whether a background refresh was started less than SPAWN_SPACING_SECONDS ago. Throws
// platform::OsError when the stamp cannot be looked at for another reason than its absence.
bool is_started_lately(const std::string& spawn_stamp) {
  try {
    const platform::FileInfo info = platform::file_info(spawn_stamp);
    const double age = platform::wall_seconds() - static_cast<double>(info.mtime_ns) / 1e9;
    // A stamp dated in the future (a clock set back, a copied folder) must not hold every
    // refresh off until that time: only a start within the last 2 s counts.
    return age >= 0 && age < SPAWN_SPACING_SECONDS;
  } catch (const platform::OsError& error) {
    if (error.errnum() != ENOENT) throw;
    return false;
  }
}

}  // namespace

Freshness freshness(core::store::sqlite::Connection& con, const core::config::Config& cfg) {
  // Columns by position: id, stamp.
  std::map<std::string, core::store::sqlite::Value> stored;
  for (const auto& row : con.query("SELECT id,stamp FROM sources")) {
    if (const auto* id = std::get_if<std::string>(&row.at(0))) stored[*id] = row.at(1);
  }
  std::map<std::string, core::store::sqlite::Value> failed;
  for (const auto& row : con.query("SELECT * FROM source_errors")) {
    if (const auto* id = std::get_if<std::string>(&row.at(0))) failed[*id] = row.at(1);
  }
  Freshness out;
  for (const Value& item : sources(cfg)) {
    const std::string& id = item.find("id")->as_string();
    const std::string current = stamp_or_unreadable(item);
    const core::store::sqlite::Value current_value(current);
    const auto was = stored.find(id);
    const auto failure = failed.find(id);
    if (was != stored.end() && was->second == current_value) {
      out.valid.insert(id);
    } else if (failure != failed.end() && failure->second == current_value) {
      out.bad.push_back(id);
    } else {
      out.pending.push_back(id);
    }
  }
  return out;
}

bool expiry_due(const core::config::Config& cfg) {
  try {
    const platform::FileInfo info = platform::file_info(base::path_text::join(cache_folder(cfg), EXPIRY_STAMP));
    const double age = platform::wall_seconds() - static_cast<double>(info.mtime_ns) / 1e9;
    // A time in the future (a clock set back) must not hold the expiry off until then.
    return age < 0 || age >= EXPIRY_SPACING_SECONDS;
  } catch (const platform::OsError&) {
    return true;  // never expired here, or the stamp cannot be looked at: a run tells
  }
}

namespace {

// The child that refreshes the index of a configuration made in memory; none: such a
// configuration gets no background refresh.
std::optional<RefreshChild>& refresh_child() {
  static std::optional<RefreshChild> child;
  return child;
}

}  // namespace

void set_refresh_child(std::optional<RefreshChild> child) { refresh_child() = std::move(child); }

void schedule(const core::config::Config& cfg) {
  // The child gets the configuration by its file, or is one that builds the same configuration
  // itself: defaults and other configurations made in memory get no background refresh.
  const std::optional<RefreshChild>& given = refresh_child();
  if (!given && (!cfg.path || !is_regular_file(*cfg.path))) return;
  const std::string folder = cache_folder(cfg);
  core::config::private_folder(folder);
  const platform::UniqueFd lock = platform::open_lock_file(base::path_text::join(folder, "map-words.spawn.lock"));
  if (!platform::try_lock(lock.get())) return;  // another process is starting one right now
  const std::string spawn_stamp = spawn_stamp_of(cfg);
  if (is_started_lately(spawn_stamp)) return;
  platform::touch_file(spawn_stamp);
  try {
    if (given) {
      (void)platform::spawn_detached(given->argv, given->env, given->cwd);
    } else {
      platform::Environment env = platform::env_snapshot();
      env["TALVONIX_CONFIG"] = *cfg.path;
      const std::vector<std::string> argv = core::config::itself({"recall", "words", "refresh"});
      (void)platform::spawn_detached(argv, env, std::filesystem::path(argv[0]).parent_path());
    }
  } catch (const platform::OsError&) {
    // Let the next call try again at once.
    try {
      platform::remove_file(spawn_stamp);
    } catch (const platform::OsError& error) {
      if (error.errnum() != ENOENT) throw;
    }
  }
}

std::size_t refresh_worker(const core::config::Config& cfg) {
  const std::vector<Value> items = sources(cfg);
  const std::string path = db_path(cfg);
  const bool has_map_file = std::any_of(
      items.begin(), items.end(), [](const Value& item) { return is_regular_file(item.find("path")->as_string()); });
  if (platform::file_kind(path) == platform::FileKind::missing && !has_map_file) return 0;
  core::config::private_folder(base::path_text::dirname(path));
  const platform::UniqueFd lock = platform::open_lock_file(path + ".lock");
  if (!platform::try_lock(lock.get())) return 0;  // another refresh is running
  core::store::sqlite::Connection con = connect_for_refresh(path, 0.2);
  std::size_t changed = refresh(con, items);
  // A map that changed while this run worked would wait for the next question to start a run
  // (the hooks start one at most every 2 s, and one that meets this lock ends at once): it is
  // taken now, a few rounds at most, since a map may go on changing.
  for (int round = 0; round < CATCH_UP_ROUNDS && !freshness(con, cfg).pending.empty(); ++round) {
    changed += refresh(con, items);
  }
  try {
    for (const std::string_view table : EXPIRING_TABLES) {
      con.execute("DELETE FROM " + std::string(table) + " WHERE at<?", {platform::wall_seconds() - TTL});
    }
    con.commit();
  } catch (...) {
    rollback_quietly(con);
    throw;
  }
  // Only tells the hint when the next expiry is due: without it one more run comes early.
  (void)base::best_effort([&cfg] { platform::touch_file(base::path_text::join(cache_folder(cfg), EXPIRY_STAMP)); });
  // This start is over: a map that changes from now on gets the next one at once, not once
  // the spacing of starts has passed (while this run works, the rounds above take a change).
  // A last look after that catches a change that came before the stamp was set back.
  (void)base::best_effort([&cfg] {
    const std::string spawn_stamp = spawn_stamp_of(cfg);
    if (platform::file_kind(spawn_stamp) == platform::FileKind::regular) platform::set_times(spawn_stamp, 0, 0);
  });
  if (!freshness(con, cfg).pending.empty()) changed += refresh(con, items);
  // The hooks never copy the log into the file (that would make them wait on the disk): this
  // run does, also when a hook holds the index open as it closes (the last connection's close
  // would do it otherwise). Best effort: what a reader still uses waits for the next run.
  (void)base::best_effort([&con] { (void)con.query("PRAGMA wal_checkpoint(PASSIVE)"); });
  return changed;
}

Refreshed refresh_until(const core::config::Config& cfg, double deadline, double index_wait_seconds) {
  const std::string path = db_path(cfg);
  core::config::private_folder(base::path_text::dirname(path));
  // A background refresh started lately is about to take the index lock, or has it: the share
  // must not take the lock before it, or that child ends at once and the work waits for the
  // next start.
  if (is_started_lately(spawn_stamp_of(cfg))) return Refreshed::left;
  const platform::UniqueFd lock = platform::open_lock_file(path + ".lock");
  if (!platform::try_lock(lock.get())) return Refreshed::left;  // that refresh brings it in step
  const ShouldStop is_late = [deadline] { return core::hook::monotonic_seconds() >= deadline; };
  core::store::sqlite::Connection con = connect_for_refresh(path, index_wait_seconds, Disk::never_waits);
  // A single statement over a large index (the pass that finds the old rows) is cut too.
  con.set_progress(PROGRESS_INSTRUCTIONS, is_late);
  try {
    (void)refresh(con, sources(cfg), is_late);
    return Refreshed::in_step;
  } catch (const RefreshStopped&) {
    return Refreshed::left;
  }
}

}  // namespace maps::trigrams
