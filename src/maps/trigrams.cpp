// maps/trigrams.cpp
#include "maps/trigrams.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/path_text.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/output.hpp"
#include "core/hint/deadline.hpp"
#include "core/hint/journal.hpp"
#include "core/talks/secrets.hpp"
#include "maps/mapdata.hpp"
#include "maps/trigram_views.hpp"
#include "maps/trigram_words.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

// Keeps an SQLite index of the phrases in the map files and finds the cards that share phrases
// with a question. refresh() turns changed map files into cards and hits rows; groups() joins the
// two, store() saves the groups under a ticket, and render(), list_lines() and more_lines() print
// from those groups. hook() chains these steps within a time budget, run() serves the command
// line, and schedule() starts refresh_worker() in a child process. They share the stamp rows:
// freshness() compares them with the files, and hook() searches just the sources whose stamp still
// matches.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS sources (id TEXT PRIMARY KEY, stamp TEXT);\n"
    "CREATE TABLE IF NOT EXISTS source_errors (id TEXT PRIMARY KEY, stamp TEXT, reason TEXT, at REAL);\n"
    "CREATE TABLE IF NOT EXISTS cards (id TEXT PRIMARY KEY, source TEXT, data TEXT);\n"
    "CREATE TABLE IF NOT EXISTS hits (phrase TEXT, id TEXT, field TEXT, a INTEGER, b INTEGER, PRIMARY KEY (phrase, id));\n"
    "CREATE TABLE IF NOT EXISTS tickets (id TEXT PRIMARY KEY, at REAL, data TEXT);\n"
    "CREATE TABLE IF NOT EXISTS seen (session TEXT, signature TEXT, at REAL, PRIMARY KEY (session, signature));\n"
    "CREATE TABLE IF NOT EXISTS events (at REAL, session TEXT, event TEXT, ms REAL, groups_found INTEGER, "
    "groups_new INTEGER, cards INTEGER, reply TEXT, error TEXT);\n";

// Visits a node before its children, with the names from the root down to it in `path`. A false
// from `visit` ends the whole traversal, not just this branch: it is handed up through the
// callers, whose loops break on it. A node without a text name adds an empty string, so the length
// of `path` still equals the depth.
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
  // Popped on the stopping way too, so the caller gets `path` back as it passed it.
  path.pop_back();
  return goes_on;
}

// Rolls back what the connection holds uncommitted; a failure here must not hide the failure
// that brought us here, and closing the connection rolls back anyway.
void rollback_quietly(core::sqlite::Connection& con) noexcept {
  try {
    con.rollback();
  } catch (...) {
  }
}

}  // namespace

// refresh_worker() forms its lock file's name from this path, so moving the index moves the lock
// with it.
std::string db_path(const core::config::Config& cfg) {
  return base::path_text::join(base::path_text::join(cfg.data_dir, "cache"), "map-words.sqlite3");
}

// Opens the index ready for use: the folder must exist before SQLite can create the file in it,
// and the tables are created where missing, so callers can query them at once. The mode is set
// after the opening, when the file is there, and again at later openings. `timeout_seconds` goes
// to the opening; refresh_worker() passes 0.2.
core::sqlite::Connection connect(const std::string& path, double timeout_seconds) {
  core::config::private_folder(base::path_text::dirname(path));
  core::sqlite::Connection con = core::sqlite::Connection::open(path, timeout_seconds);
  con.execute_script(SCHEMA);
  trigram_views::setup(con);
  platform::set_mode(path, 0600);
  return con;
}

// SHA-256 over the JSON text with sorted keys, so two objects with the same members in another
// order give the same digest. Source stamps, card revisions, group signatures, tickets and session
// keys come from here; other dump options would make the stored ones stop matching.
std::string digest(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  options.sort_keys = true;
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(value, options));
}

// Starts walk() with an empty path, and drops its result: a caller that stops early has to
// remember that itself.
void traverse(const Value& node, const std::function<bool(const Value&, const std::vector<std::string>&)>& visit) {
  std::vector<std::string> path;
  (void)walk(node, path, visit);
}

// Cuts a window around the match [a, b), counted in code points, and sets the match between the
// two brackets. With a = 100, b = 110 and 300 code points of text the window is 35 to 210; a space
// at 40 then moves the left edge to 41, so that no word is cut in half. Positions past the end are
// clamped, so a stale span gives a shorter excerpt and no out-of-range access.
std::string excerpt(std::string_view body_text, std::size_t a, std::size_t b) {
  const std::u32string body = base::text::decode_code_points(body_text, base::text::Errors::replace);
  const std::size_t length = body.size();
  b = std::min(b, length);
  a = std::min(a, b);
  std::size_t left = a > 65 ? a - 65 : 0;
  std::size_t right = std::min(length, b + 100);
  // The ellipses are decided by these untrimmed edges: they tell whether text was left out,
  // whatever the move to a space does to `left` and `right`.
  const std::size_t cut_left = left;
  const std::size_t cut_right = right;
  if (left > 0) {
    // The first space after the edge counts just when it lies before the match; otherwise the edge
    // stays in the middle of a word, since moving it further would cut into the match.
    const std::size_t space = body.find(U' ', left);
    if (space != std::u32string::npos && space < a) left = space + 1;
  }
  if (right < length && right > b) {
    // The last space inside the window, but not one before b, which would cut off the end of the
    // match.
    const std::size_t space = body.rfind(U' ', right - 1);
    if (space != std::u32string::npos && space >= b) right = space;
  }
  const std::u32string taken = body.substr(left, a - left) + U"\u27E6" + body.substr(a, b - a) + U"\u27E7" +
                               body.substr(b, right - b);
  std::u32string joined;
  bool is_in_gap = false;
  for (const char32_t c : taken) {
    if (base::text::is_space(c)) {
      // A run of white space, line breaks included, is held back and written as one space when the
      // next character comes. Leading space is dropped because `joined` is still empty, trailing
      // space because no character follows it.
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

// ---- The refresh from the map files ----

namespace {

std::string text_of(const Value* value) { return value != nullptr && value->is_string() ? value->as_string() : ""; }

// The reason word of a file-system failure.
std::string os_reason(const platform::OsError& error) {
  if (platform::is_missing(error)) return "missing";
  if (error.errnum() == EACCES || error.errnum() == EPERM) return "access-denied";
  return "file-error";
}

// These reasons can pass without a new stamp, for instance when access is granted again, so
// refresh() tries them anew after RETRY_SECONDS. "missing" is not among them: a file that appears
// gets a real stamp in place of the unreadable one, and that alone causes a new read.
bool is_retried(const std::string& reason) { return reason == "unreadable" || reason == "file-error" || reason == "access-denied"; }

// A word that may stand in a printed command: no control character, so no name can print a
// second line of its own.
bool is_printable(std::string_view word) {
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Quotes the words and joins them with single spaces after `head`. One word with a control
// character empties the whole result, head included, so callers must take an empty string as "no
// command".
std::string joined_command(const std::vector<std::string>& words, std::string head) {
  for (const std::string& word : words) {
    if (!is_printable(word)) return "";  // no command rather than one that prints two lines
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

// Builds the items that the refresh and the freshness check both work from. An item is part of its
// own stamp, so a changed path, name or command in the configuration makes the source count as
// changed although its file did not.
std::vector<Value> sources(const core::config::Config& cfg) {
  std::vector<Value> items;
  for (const auto& project : cfg.projects) {
    for (const std::string kind : {"fact", "plan"}) {
      std::string upper = kind;
      // Holds for lower-case ASCII letters alone, which both kinds are; the free text of a native
      // format below needs the range check.
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      Value command = Value::array();
      // Exactly three words stand before the kind: source_rows() drops the first three when it
      // builds the printed command, so the two places must change together.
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
      // The presence of this member is what marks a project map for source_rows(); native items
      // have none.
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
    std::string id = text_of(source.find("id"));
    if (taken.contains(id)) id = "native:" + id;
    std::string format = text_of(source.find("format"));
    const bool is_works = format == "works";
    for (char& c : format) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    Value command = source.find("command") != nullptr ? *source.find("command") : Value::array();
    // source_rows() appends the card's name after this word, which completes the native map's own
    // command.
    command.push_back("get");
    Value item = Value::object();
    item.set("id", id);
    item.set("path", text_of(source.find("path")));
    item.set("marker", format);
    item.set("project", text_of(source.find("name")));
    item.set("kind", is_works ? "Plan" : "Fact");
    item.set("command", std::move(command));
    items.push_back(std::move(item));
  }
  return items;
}

// Changes when the file's time, size or inode changes, so a file replaced by another of equal size
// and time is still noticed through its inode. CACHE_VERSION is in it so that raising it makes the
// stored stamps stale and the sources get read again.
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

// Holds nothing of the file, so it stays the same for as long as the status cannot be taken. That
// lets refresh() recognise a failure it has already recorded instead of recording it at each pass.
std::string unreadable_stamp(const Value& item) {
  Value parts = Value::array();
  parts.push_back(item);
  parts.push_back("unreadable");
  return digest(parts);
}

// Goes through three stages: read the text, cut out and parse the JSON between the markers, then
// walk the records into rows. A bad record anywhere fails the whole source by SourceFailure, so no
// partly indexed map reaches the tables.
SourceRows source_rows(const Value& item, const std::string& current) {
  const std::string path = item.find("path")->as_string();
  const std::string& sid = item.find("id")->as_string();
  const std::string project_id = text_of(item.find("project_id"));
  const bool is_project = !project_id.empty();
  // Never blocks on a FIFO and never reads past MAP_MAX: one odd file must not stall or
  // exhaust every pass.
  const mapdata::MapText read = mapdata::read_text(path);
  if (read.state == mapdata::FileState::big) throw SourceFailure("too-large");
  if (read.state == mapdata::FileState::bad) {
    // The reader gives one state for a missing and an unreadable file; the second look separates
    // them because is_retried() treats the two reasons differently.
    if (platform::file_kind(path) == platform::FileKind::missing) throw SourceFailure("missing");
    throw SourceFailure("unreadable");
  }
  const std::string& marker = item.find("marker")->as_string();
  const std::string start_mark = "/*" + marker + "-DATA-START*/";
  const std::size_t start = read.text.find(start_mark);
  if (start == std::string::npos) throw SourceFailure("no-start-marker");
  const std::size_t body = start + start_mark.size();
  // Searched from behind the start marker. Without an end marker the rest of the text is taken,
  // which parses just when nothing but JSON follows.
  const std::size_t end = read.text.find("/*" + marker + "-DATA-END*/", body);
  Value root;
  try {
    root = base::json::parse(std::string_view(read.text).substr(body, end == std::string::npos ? std::string::npos : end - body));
  } catch (const base::json::Error&) {
    throw SourceFailure("not-json");
  }
  if (!root.is_object()) throw SourceFailure("not-an-object");
  try {
    // Taken again after the read: a file written meanwhile may have given old or mixed text, and
    // storing that under the earlier stamp would describe a state the file no longer has. The
    // failure is recorded with the earlier stamp, so the next pass sees a different one and reads
    // again.
    if (stamp(item) != current) throw SourceFailure("changed-during-read");
  } catch (const platform::OsError& error) {
    throw SourceFailure(os_reason(error));
  }

  const std::vector<std::string> command = [&] {
    std::vector<std::string> words;
    for (const Value& word : item.find("command")->as_array()) words.push_back(text_of(&word));
    return words;
  }();
  SourceRows rows;
  std::set<std::string> names;
  // Makes the card row of one record, then its hit rows. Its return value is not used by
  // walk_records(), which goes on to the children in either case.
  const auto add = [&](const Value& record, const std::vector<std::string>& path_names) {
    const Value* name = record.find("name");
    std::string key;
    if (is_project) {
      // A node without id is no record (a rendered map's root), whether it has a name or not.
      const Value* id = record.find("id");
      if (id == nullptr) return true;
      if (name == nullptr) throw SourceFailure("missing-key");
      // An id that is no text is used as its JSON text, so the number 12 gives the key "12".
      key = id->is_string() ? id->as_string() : base::json::dump(*id);
    } else {
      if (name == nullptr) throw SourceFailure("missing-key");
      if (!name->is_string()) throw SourceFailure("wrong-type");
      // In a native map the name is both the key and the argument of the open command, so two
      // records of one name could not be told apart.
      if (!names.insert(name->as_string()).second) throw SourceFailure("duplicate-name");
      // 20 hex digits of the name's digest give a key of fixed length without spaces or line
      // breaks; the price is that a renamed record becomes a new card.
      key = digest(*name).substr(0, 20);
    }
    std::string shown_path;
    // Empty names at the start leave no separator: "", "Base", "Log" becomes "Base / Log", so a
    // nameless root does not show.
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
      // Skips "python3 -m talvonix" and puts this program's own command in its place, leaving for
      // example `fact get KEY --project ID`. The five words that sources() gives a project item
      // keep the `+ 3` in range.
      const std::string rest = joined_command(std::vector<std::string>(opening.begin() + 3, opening.end()), "");
      // An empty rest means that a word could not be printed; the program's command alone would
      // look complete but open no card.
      open_command = rest.empty() ? "" : own + " " + rest;
    } else {
      open_command = joined_command(opening, "");
    }
    Value fields = Value::object();
    // A missing or non-text field becomes an empty string, so the three members are present in a
    // stored card and groups() can read them without a check.
    for (const char* field : {"name", "desc", "detail"}) fields.set(field, text_of(record.find(field)));
    const std::string card_id = sid + ":" + key;
    // Covers name, desc and detail alone: a card moved in the map or touched without a text change
    // keeps its revision and stays seen, while an edited text makes it unread again.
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
    // `source` is a column of its own so that discard_source() and groups() can select by it; the
    // rest of the card is stored as JSON text.
    rows.cards.push_back({card_id, sid, card_json(card)});
    // One hit per phrase and card, as the primary key (phrase, id) of `hits` demands. The fields
    // are searched in the order name, desc, detail, so a phrase that stands in both name and
    // detail is kept with its place in the name, and groups() then adds the description to the
    // excerpt.
    std::set<std::string> phrases;
    for (const char* field : {"name", "desc", "detail"}) {
      for (const auto& gram : trigram_words::grams(fields.find(field)->as_string())) {
        if (!phrases.insert(gram.phrase).second) continue;
        rows.hits.push_back({gram.phrase, card_id, std::string(field), static_cast<std::int64_t>(gram.span.a),
                             static_cast<std::int64_t>(gram.span.b)});
      }
    }
    return true;
  };
  // Names must be text for the path of names to be joined; children must be a list of records.
  std::function<void(const Value&, std::vector<std::string>&)> walk_records = [&](const Value& record,
                                                                                    std::vector<std::string>& names_so_far) {
    if (!record.is_object()) throw SourceFailure("wrong-type");
    const Value* name = record.find("name");
    if (name != nullptr && !name->is_string()) throw SourceFailure("wrong-type");
    names_so_far.push_back(text_of(name));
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
  return rows;
}

// The hits go first because they are found through the cards; with the cards gone they could no
// longer be traced to a source. Does not commit, so the caller decides whether the removal stands.
void discard_source(core::sqlite::Connection& con, const std::string& sid) {
  con.execute("DELETE FROM hits WHERE id IN (SELECT id FROM cards WHERE source=?)", {sid});
  con.execute("DELETE FROM cards WHERE source=?", {sid});
  con.execute("DELETE FROM sources WHERE id=?", {sid});
}

// Compares stamps first and reads just the sources that need it. Such a source ends either with
// new rows and a stamp row, or with no rows and an error row; a source skipped by its stamp keeps
// what it has. The result counts successful replacements, not failures.
std::size_t refresh(core::sqlite::Connection& con, const std::vector<Value>& items) {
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
    failed[std::get<std::string>(row.at(0))] = {std::get<std::string>(row.at(1)),
                                                std::holds_alternative<std::string>(row.at(2)) ? std::get<std::string>(row.at(2)) : "",
                                                at != nullptr ? *at : 0};
  }
  std::set<std::string> ids;
  for (const Value& item : items) ids.insert(item.find("id")->as_string());
  std::size_t count = 0;
  try {
    // Ids come from both tables, because a source that has failed has an error row and no stamp
    // row. A set, since an id may stand in both.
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
    for (const Value& item : items) {
      const std::string& id = item.find("id")->as_string();
      std::string current;
      try {
        current = stamp(item);
      } catch (const platform::OsError&) {
        current = unreadable_stamp(item);
      }
      const auto was = stored.find(id);
      if (was != stored.end() && was->second == current) continue;
      const auto failure = failed.find(id);
      // Skips a failure already recorded for this state of the file. With "unreadable" recorded at
      // second 1000 a pass at 1030 skips the source and one at 1060 reads it; "not-json" waits for
      // a new stamp however long that takes.
      if (failure != failed.end() && failure->second.stamp == current &&
          !(is_retried(failure->second.reason) && platform::wall_seconds() - failure->second.at >= RETRY_SECONDS)) {
        continue;
      }
      // Lets one source's failure be undone without touching what the sources before it wrote.
      con.execute("SAVEPOINT refresh_source");
      std::string reason;
      try {
        const SourceRows rows = source_rows(item, current);
        // The old rows are removed after the file has been read in full, and before the inserts,
        // whose card ids would otherwise collide with them.
        discard_source(con, id);
        if (!rows.cards.empty()) con.execute_many("INSERT INTO cards VALUES(?,?,?)", rows.cards);
        if (!rows.hits.empty()) con.execute_many("INSERT INTO hits VALUES(?,?,?,?,?)", rows.hits);
        con.execute("INSERT OR REPLACE INTO sources VALUES(?,?)", {id, current});
        con.execute("DELETE FROM source_errors WHERE id=?", {id});
        con.execute("RELEASE refresh_source");
        ++count;
        continue;
      } catch (const SourceFailure& error) {
        reason = error.what();
      } catch (const core::sqlite::Error& error) {
        // The low byte is the primary result code: the extended code 1555 for a primary key gives
        // 1555 & 0xff = 19. Such an error comes from the map, for instance two records with the
        // same id, and is recorded; other database errors end the pass.
        if ((error.code() & 0xff) != 19) throw;  // SQLITE_CONSTRAINT: a key of the index broken
        reason = "duplicate-key";
      }
      con.execute("ROLLBACK TO refresh_source");
      // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so it has to be
      // released as well.
      con.execute("RELEASE refresh_source");
      // The rollback brought back the rows of the previous version. They no longer match the file,
      // so they are removed, and with them the old stamp row.
      discard_source(con, id);
      con.execute("INSERT OR REPLACE INTO source_errors VALUES(?,?,?,?)", {id, current, reason, platform::wall_seconds()});
    }
    con.commit();
  } catch (...) {
    // Covers what is still uncommitted; the error then goes on to the caller.
    rollback_quietly(con);
    throw;
  }
  return count;
}

// ---- Word-match groups, tickets and lines ----

namespace {

constexpr std::string_view ORIGIN_QUESTION = "сообщение";
constexpr std::string_view NO_DESCRIPTION = "Описание отсутствует.";
constexpr std::size_t DESCRIPTION_CHARACTERS = 240;
constexpr std::size_t TICKET_DIGITS = 24;

// The member `key` of a JSON object; a missing one is std::out_of_range, a value that is no
// object base::json::TypeError.
const Value& member(const Value& object, std::string_view key) {
  const Value* found = object.as_object().find(key);
  if (found == nullptr) throw std::out_of_range("missing key: " + std::string(key));
  return *found;
}

// Takes desc, or detail when desc is empty, and cuts it to 240 code points after normalizing, so
// that the limit applies to the text as shown. Blank text ends as the fixed sentence for a missing
// description.
std::string description(const Value& fields) {
  const std::string& desc = member(fields, "desc").as_string();
  const std::string shown = trigram_views::normalized(desc.empty() ? member(fields, "detail").as_string() : desc);
  const std::string cut(base::text::first_code_points(shown, DESCRIPTION_CHARACTERS));
  return cut.empty() ? std::string(NO_DESCRIPTION) : cut;
}

std::string group_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

// Card order: project, map, name, id, each by code point (UTF-8 byte order is the same).
bool comes_before(const Value& left, const Value& right) {
  for (const char* key : {"project", "map", "name", "id"}) {
    const std::string& a = member(left, key).as_string();
    const std::string& b = member(right, key).as_string();
    if (a != b) return a < b;
  }
  return false;
}

std::string text_at(const core::sqlite::Row& row, std::size_t column) {
  return std::get<std::string>(row.at(column));
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::text::CodePoint cp = base::text::code_point_at(text, i);
    const char32_t c = cp.value;
    if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
      // Holds the longest escape: a backslash, "u", four digits and the closing zero make 7 bytes,
      // and the largest value handled here, 0x2029, needs four digits.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text.substr(i, cp.size_bytes));
    }
    i += cp.size_bytes;
  }
  return out;
}

// Looks up the question's phrases one by one and makes a group of the unread cards that a phrase
// hits; phrases with the same unread cards share one group. Groups stand in the order of the
// phrases in the question, which is the order render() numbers them in. Throws WordBudget when the
// deadline has passed between two phrases; a query that is itself too long is stopped by the
// progress callback that hook() sets.
Value groups(core::sqlite::Connection& con, std::string_view prompt, const std::optional<std::string>& reply,
             const Viewed& viewed, const std::optional<std::set<std::string>>& allowed, double deadline) {
  (void)reply;  // only the question is searched: every group has the origin "сообщение"
  Value result = Value::array();
  std::map<std::vector<std::string>, std::size_t> by_key;  // the cards' ids -> place in result
  for (const trigram_words::Gram& gram : trigram_words::grams(prompt)) {
    if (core::recall::monotonic_seconds() >= deadline) throw WordBudget();
    const std::vector<core::sqlite::Row> rows = con.query(
        "SELECT h.*, c.data, c.source FROM hits h JOIN cards c USING(id) WHERE phrase=? ORDER BY id", {gram.phrase});
    if (rows.empty()) continue;
    // Columns by position: phrase, id, field, a, b of hits, then data and source.
    std::int64_t matched_count = 0;
    std::vector<Value> kept;
    for (const core::sqlite::Row& row : rows) {
      const std::string source = text_at(row, 6);
      // Sources outside `allowed` are left out before counting, so they appear in neither number
      // of the group.
      if (allowed && !allowed->contains(source)) continue;
      // Counted before the check against `viewed`: with five rows, one from a source not allowed
      // and one already viewed, matched_count is 4 and count is 3, which render() prints as 3
      // unread of 4.
      ++matched_count;
      Value card = base::json::parse(text_at(row, 5));
      Value fields = member(card, "fields");
      // The full texts are taken out of the card, so that the ticket stores the excerpt in their
      // place and stays small.
      card.as_object().erase("fields");
      if (viewed.contains({member(card, "id").as_string(), member(card, "revision").as_string()})) continue;
      const std::string field = text_at(row, 2);
      // A negative stored position becomes 0 before the cast, which would otherwise turn it into a
      // huge unsigned number.
      const auto a = static_cast<std::size_t>(std::max<std::int64_t>(0, std::get<std::int64_t>(row.at(3))));
      const auto b = static_cast<std::size_t>(std::max<std::int64_t>(0, std::get<std::int64_t>(row.at(4))));
      std::string shown = excerpt(member(fields, field).as_string(), a, b);
      // A hit in the name shows little more than the name itself, so the description is added on a
      // line of its own.
      if (field == "name") shown += "\n   " + description(fields);
      card.set("excerpt", std::move(shown));
      kept.push_back(std::move(card));
    }
    if (kept.empty()) continue;
    // Sorted before the key is built: the key is the list of ids in order, so the same cards must
    // come in the same order to meet under one key.
    std::stable_sort(kept.begin(), kept.end(), comes_before);
    std::vector<std::string> key;
    Value pairs = Value::array();
    for (const Value& card : kept) {
      key.push_back(member(card, "id").as_string());
      Value pair = Value::array();
      pair.push_back(member(card, "id"));
      pair.push_back(member(card, "revision"));
      pairs.push_back(std::move(pair));
    }
    // The group keeps the excerpts and matched_count of its first phrase; a later phrase with the
    // same unread cards just adds itself to the list. The stored index stays right because
    // `result` is appended to and not reordered.
    const auto known = by_key.find(key);
    if (known != by_key.end()) {
      Value& phrases = *result.as_array()[known->second].find("phrases");
      const auto& listed = phrases.as_array();
      if (std::find(listed.begin(), listed.end(), Value(gram.phrase)) == listed.end()) phrases.push_back(gram.phrase);
      continue;
    }
    Value group = Value::object();
    Value phrases = Value::array();
    phrases.push_back(gram.phrase);
    group.set("phrases", std::move(phrases));
    group.set("origin", std::string(ORIGIN_QUESTION));
    group.set("count", static_cast<std::int64_t>(kept.size()));
    group.set("items", Value(base::json::Array(std::move(kept))));
    group.set("matched_count", matched_count);
    // Made of id and revision pairs, so the signature changes when a card joins or leaves the
    // group or when its text changes.
    group.set("signature", digest(pairs));
    // Must come before the push_back, while result.size() is still the place the new group will
    // take.
    by_key.emplace(std::move(key), result.size());
    result.push_back(std::move(group));
  }
  return result;
}

// The ticket is taken from the content, so the same groups give the same ticket, and the REPLACE
// merely renews its time. Does not commit: hook() does that before it shows the ticket to anyone.
std::string store(core::sqlite::Connection& con, const Value& result) {
  const std::string ticket = digest(result).substr(0, TICKET_DIGITS);
  con.execute("INSERT OR REPLACE INTO tickets VALUES(?,?,?)", {ticket, platform::wall_seconds(), group_json(result)});
  return ticket;
}

// Refuses a malformed, unknown, expired or unreadable ticket with std::invalid_argument, so that
// run() can report these cases in one place. Age is checked here as well as in refresh_worker(),
// because an expired row stays in the table until the next worker run.
Value get_ticket(core::sqlite::Connection& con, std::string_view ticket) {
  const bool is_well_formed =
      ticket.size() == TICKET_DIGITS &&
      std::all_of(ticket.begin(), ticket.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!is_well_formed) throw std::invalid_argument("Invalid notice ticket");
  const std::vector<core::sqlite::Row> rows = con.query("SELECT at,data FROM tickets WHERE id=?", {std::string(ticket)});
  // Accepts an INTEGER time as well as a REAL one; a value of another type gives none and counts
  // as expired.
  const auto stored_at = [](const core::sqlite::Value& at) -> std::optional<double> {
    if (const auto* real = std::get_if<double>(&at)) return *real;
    if (const auto* whole = std::get_if<std::int64_t>(&at)) return static_cast<double>(*whole);
    return std::nullopt;
  };
  if (rows.empty()) throw std::invalid_argument("Notice expired or missing; search again");
  const std::optional<double> at = stored_at(rows[0].at(0));
  if (!at || *at < platform::wall_seconds() - TTL) throw std::invalid_argument("Notice expired or missing; search again");
  const auto* data = std::get_if<std::string>(&rows[0].at(1));
  if (data == nullptr) throw std::invalid_argument("the stored notice is not JSON text");
  try {
    return base::json::parse(*data);
  } catch (const base::json::Error& error) {
    throw std::invalid_argument(error.what());
  }
}

// Builds the follow-up commands shown to the reader; the arguments are quoted, the fixed prefix is
// not.
std::string cmd(const std::vector<std::string>& args) {
  std::string text = core::config::cmd_text(core::config::MODULE_COMMAND) + " recall words ";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i == 0 ? "" : " ") + core::config::quoted(args[i]);
  return text;
}

// Russian has three forms: 21 gives "карточка", 3 gives "карточки", 12 gives "карточек". Languages
// other than "ru" get the English noun.
std::string amount(std::int64_t n, std::string_view language) {
  std::string noun;
  if (language != "ru") {
    noun = n == 1 ? "card" : "cards";
  } else {
    // The remainder is brought into 0 to 99 for a negative n too: -1 gives 99.
    const std::int64_t hundreds = ((n % 100) + 100) % 100;
    const std::int64_t tens = hundreds % 10;
    // 11 to 14 must be tested before the last digit: 111 ends in 1 but leaves 11 here and takes
    // the plural form.
    if (hundreds >= 11 && hundreds <= 14) {
      noun = "карточек";
    } else if (tens == 1) {
      noun = "карточка";
    } else if (tens >= 2 && tens <= 4) {
      noun = "карточки";
    } else {
      noun = "карточек";
    }
  }
  return std::to_string(n) + " " + noun;
}

// One line per group from `start` on, at most `limit` of them, where 0 means no limit. The group
// numbers in the printed commands count from the beginning of the ticket, not from `start`,
// because list_lines() looks them up that way.
std::vector<std::string> render(const Value& gs, const std::string& ticket, std::string_view language,
                                std::size_t start, std::size_t limit) {
  const bool is_russian = language == "ru";
  const base::json::Array& all = gs.as_array();
  std::vector<std::string> lines;
  // Clamped, so a `start` beyond the end prints no group instead of reading past the array.
  const std::size_t first = std::min(start, all.size());
  const std::size_t end = limit == 0 ? all.size() : std::min(all.size(), first + limit);
  for (std::size_t i = first; i < end; ++i) {
    const Value& group = all[i];
    const std::int64_t count = member(group, "count").as_int64();
    const std::int64_t matched_count = member(group, "matched_count").as_int64();
    std::string line = "«" + member(group, "phrases").as_array().at(0).as_string() + "» — " + amount(count, language);
    if (matched_count > count) {
      line += (is_russian ? " к просмотру из " : " unread of ") + std::to_string(matched_count) +
              (is_russian ? " совпавших" : " matches");
    }
    // One or two cards fit on the line by name; for more, the count and the `list` command have to
    // do.
    if (count <= 2) {
      std::string cards;
      for (const Value& card : member(group, "items").as_array()) {
        if (!cards.empty()) cards += "; ";
        cards += member(card, "project").as_string() + " · " + one_line(member(card, "label").as_string()) + " «" +
                 one_line(trigram_views::normalized(member(card, "name").as_string())) + "»";
      }
      line += ": " + cards;
    }
    const std::string& origin = member(group, "origin").as_string();
    const std::string label = is_russian ? origin : (origin == ORIGIN_QUESTION ? "question" : "previous reply");
    line += " (" + label + "); " + cmd({"list", ticket, std::to_string(i + 1)});
    lines.push_back(std::move(line));
  }
  // With 5 groups, start 0 and limit 2, 2 < 5 adds the `more` line. From start 2 without a limit 2
  // + 3 reaches 5, and the line is left out.
  if (start + (end - first) < all.size()) {
    lines.push_back((is_russian ? "Остальные сочетания: " : "Other phrases: ") + cmd({"more", ticket}));
  }
  return lines;
}

// ---- The background refresh ----

namespace {

constexpr double SPAWN_SPACING_SECONDS = 2;

// The tables whose rows expire after TTL, in the order they are cleared. Only these names are
// ever put into the DELETE statement.
constexpr std::array<std::string_view, 4> EXPIRING_TABLES = {"tickets", "seen", "viewed", "observed_tools"};

std::string cache_folder(const core::config::Config& cfg) { return base::path_text::join(cfg.data_dir, "cache"); }

bool is_regular_file(const std::string& path) { return platform::file_kind(path) == platform::FileKind::regular; }

}  // namespace

// Sorts the sources into three kinds by comparing stamps. A matching stamp row wins over an error
// row; an error row counts just when it was made for the present state of the file; what is left
// is pending. hook() searches the valid ones and schedules a refresh for the pending ones.
Freshness freshness(core::sqlite::Connection& con, const core::config::Config& cfg) {
  // Columns by position: id, stamp.
  std::map<std::string, core::sqlite::Value> stored;
  for (const auto& row : con.query("SELECT id,stamp FROM sources")) {
    if (const auto* id = std::get_if<std::string>(&row.at(0))) stored[*id] = row.at(1);
  }
  std::map<std::string, core::sqlite::Value> failed;
  for (const auto& row : con.query("SELECT * FROM source_errors")) {
    if (const auto* id = std::get_if<std::string>(&row.at(0))) failed[*id] = row.at(1);
  }
  Freshness out;
  for (const Value& item : sources(cfg)) {
    const std::string& id = item.find("id")->as_string();
    std::string current;
    try {
      current = stamp(item);
    } catch (const platform::OsError&) {
      current = unreadable_stamp(item);
    }
    const core::sqlite::Value current_value(current);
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

// Checks the age of the last start and renews its stamp under one lock, so two processes asking at
// once cannot both start a child. The child is left to run on its own, and refresh_worker() has a
// separate lock for the case that an earlier child is still at work.
void schedule(const core::config::Config& cfg) {
  // The child gets the configuration only by its file: defaults and configurations made in
  // memory get no background refresh.
  if (!cfg.path || !is_regular_file(*cfg.path)) return;
  const std::string folder = cache_folder(cfg);
  core::config::private_folder(folder);
  const platform::UniqueFd lock = platform::open_lock_file(base::path_text::join(folder, "map-words.spawn.lock"));
  if (!platform::try_lock(lock.get())) return;  // another process is starting one right now
  const std::string spawn_stamp = base::path_text::join(folder, "map-words.spawn");
  try {
    const platform::FileInfo info = platform::file_info(spawn_stamp);
    const double age = platform::wall_seconds() - static_cast<double>(info.mtime_ns) / 1e9;
    // A stamp dated in the future (a clock set back, a copied folder) must not hold every
    // refresh off until that time: only a start within the last 2 s counts.
    if (age >= 0 && age < SPAWN_SPACING_SECONDS) return;
  } catch (const platform::OsError& error) {
    // No stamp file means that no start is on record; other failures go to the caller.
    if (error.errnum() != ENOENT) throw;
  }
  // Touched before the start, so that callers arriving while the child comes up are already held
  // back.
  platform::touch_file(spawn_stamp);
  platform::Environment env = platform::env_snapshot();
  env["TALVONIX_CONFIG"] = *cfg.path;
  try {
    // The child runs this program's own `recall words refresh`, with the program's folder as its
    // working directory.
    const std::vector<std::string> argv = core::config::itself({"recall", "words", "refresh"});
    (void)platform::spawn_detached(argv, env, std::filesystem::path(argv[0]).parent_path());
  } catch (const platform::OsError&) {
    // Let the next call try again at once.
    try {
      platform::remove_file(spawn_stamp);
    } catch (const platform::OsError& error) {
      if (error.errnum() != ENOENT) throw;
    }
  }
}

// Runs the refresh and then the clean-up of expired rows. The lock is declared before the
// connection, so on the way out the connection is destroyed first and the lock is given up last,
// also when an exception leaves the function.
std::size_t refresh_worker(const core::config::Config& cfg) {
  const std::vector<Value> items = sources(cfg);
  const std::string path = db_path(cfg);
  const bool has_map_file =
      std::any_of(items.begin(), items.end(), [](const Value& item) { return is_regular_file(item.find("path")->as_string()); });
  // Checked before the folder and the lock file are made, so a setup without maps leaves nothing
  // on disk. An existing index is still worked on when the map files are gone, since their sources
  // have to be discarded.
  if (platform::file_kind(path) == platform::FileKind::missing && !has_map_file) return 0;
  core::config::private_folder(base::path_text::dirname(path));
  const platform::UniqueFd lock = platform::open_lock_file(path + ".lock");
  if (!platform::try_lock(lock.get())) return 0;  // another refresh is running
  core::sqlite::Connection con = connect(path, 0.2);
  const std::size_t changed = refresh(con, items);
  try {
    for (const std::string_view table : EXPIRING_TABLES) {
      // Runs after refresh() has committed, so a failure here does not take the refreshed sources
      // back.
      con.execute("DELETE FROM " + std::string(table) + " WHERE at<?", {platform::wall_seconds() - TTL});
    }
    con.commit();
  } catch (...) {
    rollback_quietly(con);
    throw;
  }
  return changed;
}

// ---- The `recall words` command ----

namespace {

constexpr std::size_t PAGE_CARDS = 5;
constexpr std::string_view PROG = "talvonix recall words";
constexpr std::string_view TOP_USAGE = "usage: talvonix recall words [-h] {refresh,status,list,more} ...";
constexpr std::string_view TOP_HELP =
    "usage: talvonix recall words [-h] {refresh,status,list,more} ...\n"
    "\n"
    "positional arguments:\n"
    "  {refresh,status,list,more}\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit";

// Describes a subcommand for both the parser and its texts: the number of positionals tells
// parse() how many words to take, and their names appear in usage and error messages.
struct Subcommand {
  std::string_view word;
  std::vector<std::string_view> positionals;
  bool has_offset;
};

// Static, because Parsed keeps a pointer into this array beyond the end of parse().
const Subcommand SUBCOMMANDS[] = {
    {"refresh", {}, false},
    {"status", {}, false},
    {"list", {"ticket", "group"}, true},
    {"more", {"ticket"}, false},
};

std::string sub_usage(const Subcommand& sub) {
  std::string line = "usage: " + std::string(PROG) + " " + std::string(sub.word) + " [-h]";
  if (sub.has_offset) line += " [--offset OFFSET]";
  for (const std::string_view name : sub.positionals) line += " " + std::string(name);
  return line;
}

std::string sub_help(const Subcommand& sub) {
  std::string text = sub_usage(sub) + "\n\n";
  if (!sub.positionals.empty()) {
    text += "positional arguments:\n";
    for (const std::string_view name : sub.positionals) text += "  " + std::string(name) + "\n";
    text += "\n";
  }
  text += "options:\n";
  text += sub.has_offset ? "  -h, --help       show this help message and exit\n  --offset OFFSET"
                         : "  -h, --help  show this help message and exit";
  return text;
}

// A word the parser takes for an option: a dash and more, not a negative number, no blank.
bool looks_like_option(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word.find(' ') != std::string_view::npos) return false;
  const std::string_view rest = word.substr(1);
  const bool is_negative_number =
      std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
      std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !is_negative_number;
}

// The long option that `word` names or shortens among `known`; empty when none or several.
std::string long_option(std::string_view word, std::initializer_list<std::string_view> known) {
  std::string found;
  for (const std::string_view option : known) {
    if (option == word) return std::string(option);
    if (option.substr(0, word.size()) == word) {
      if (!found.empty()) return "";
      found = std::string(option);
    }
  }
  return found;
}

// Python's int() of a text: blanks around, an optional sign, decimal digits (underscores
// between them allowed). None when it is no whole number or does not fit.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::string_view word = base::text::strip(text);
  bool is_negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    is_negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty() || word.front() == '_' || word.back() == '_') return std::nullopt;
  std::int64_t value = 0;
  char previous = 0;
  for (const char c : word) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // Tested before the multiplication, which would overflow: from 922337203685477580 a further
      // digit 7 gives exactly the maximum and passes, a digit 8 is refused.
      if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  return is_negative ? -value : value;
}

struct Parsed {
  const Subcommand* sub = nullptr;
  std::vector<std::string> values;  // the positionals, in order
  std::int64_t group = 0;
  std::int64_t offset = 0;
};

// A usage error ends the command through the entry (base::UsageError, 2); a help with its
// exit code, given back by parse().
[[noreturn]] std::optional<int> refuse(std::string_view usage, std::string_view prog, const std::string& message) {
  throw base::UsageError(std::string(usage) + "\n" + std::string(prog) + ": error: " + message);
}

// Reads the words in two rounds, up to the subcommand and after it. Gives an exit code when help
// was printed, none when `parsed` is ready for use, and throws for a usage error. Unknown words
// are gathered and refused last, so a missing argument or a bad number is reported before them.
std::optional<int> parse(const std::vector<std::string>& args, Parsed& parsed) {
  std::vector<std::string> extras;
  std::size_t i = 0;
  // When the subcommand is found the increment still runs before the condition ends the loop, so
  // `i` then stands on the first word after it.
  for (; i < args.size() && parsed.sub == nullptr; ++i) {
    const std::string& word = args[i];
    if (word == "--") continue;
    if (looks_like_option(word)) {
      if (word == "-h" || (word.starts_with("--") && word.size() > 2 && long_option(word, {"--help"}) == "--help")) {
        core::output::print(TOP_HELP);
        return 0;
      }
      extras.push_back(word);
      continue;
    }
    for (const Subcommand& sub : SUBCOMMANDS) {
      if (sub.word == word) parsed.sub = &sub;
    }
    if (parsed.sub == nullptr) {
      return refuse(TOP_USAGE, PROG, "argument command: invalid choice: " + base::py_repr(word) +
                                         " (choose from 'refresh', 'status', 'list', 'more')");
    }
  }
  if (parsed.sub == nullptr) return refuse(TOP_USAGE, PROG, "the following arguments are required: command");
  const Subcommand& sub = *parsed.sub;
  const std::string sub_prog = std::string(PROG) + " " + std::string(sub.word);
  std::optional<std::string> offset_text;
  bool are_options_over = false;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!are_options_over && word == "--") {
      // A second "--" is no longer special and is taken as an ordinary word.
      are_options_over = true;
      continue;
    }
    if (are_options_over || !looks_like_option(word)) {
      if (parsed.values.size() < sub.positionals.size()) {
        parsed.values.push_back(word);
      } else {
        extras.push_back(word);
      }
      continue;
    }
    if (word == "-h") {
      core::output::print(sub_help(sub));
      return 0;
    }
    const std::size_t eq = word.find('=');
    // Without "=" the position is npos and the whole word is the name. A word with a single dash
    // gets an empty name, matches no option and ends among the extras.
    const std::string name = word.starts_with("--") ? std::string(word.substr(0, eq)) : std::string();
    const std::string option =
        name.size() > 2 ? (sub.has_offset ? long_option(name, {"--help", "--offset"}) : long_option(name, {"--help"})) : "";
    if (option == "--help") {
      if (eq != std::string::npos) {
        return refuse(sub_usage(sub), sub_prog, "argument -h/--help: ignored explicit argument " + base::py_repr(word.substr(eq + 1)));
      }
      core::output::print(sub_help(sub));
      return 0;
    }
    if (option == "--offset") {
      if (eq != std::string::npos) {
        offset_text = word.substr(eq + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        offset_text = args[++i];
      } else {
        return refuse(sub_usage(sub), sub_prog, "argument --offset: expected one argument");
      }
      continue;
    }
    extras.push_back(word);
  }
  if (parsed.values.size() < sub.positionals.size()) {
    std::string missing;
    for (std::size_t k = parsed.values.size(); k < sub.positionals.size(); ++k) {
      missing += (missing.empty() ? "" : ", ") + std::string(sub.positionals[k]);
    }
    return refuse(sub_usage(sub), sub_prog, "the following arguments are required: " + missing);
  }
  if (sub.word == "list") {
    // values[1] exists here: `list` has two positionals, and too few of them were refused above.
    const std::optional<std::int64_t> group = whole_number(parsed.values[1]);
    if (!group) return refuse(sub_usage(sub), sub_prog, "argument group: invalid int value: " + base::py_repr(parsed.values[1]));
    parsed.group = *group;
  }
  if (offset_text) {
    const std::optional<std::int64_t> offset = whole_number(*offset_text);
    if (!offset) return refuse(sub_usage(sub), sub_prog, "argument --offset: invalid int value: " + base::py_repr(*offset_text));
    parsed.offset = *offset;
  }
  if (!extras.empty()) return refuse(TOP_USAGE, PROG, "unrecognized arguments: " + base::text::join(extras, " "));
  return std::nullopt;
}

// JSON on one line with ", " and ": ", every non-ASCII character escaped.
void print_ascii_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = true;
  core::output::print(base::json::dump(value, options));
}

// Masks finished lines, so that map names, excerpts and commands pass through the same step; text
// added after this call would go out unmasked.
std::vector<std::string> masked_lines(std::vector<std::string> lines, const std::string& secret_list) {
  for (std::string& line : lines) line = core::talks::mask_secrets(line, secret_list);
  return lines;
}

}  // namespace

// Prints one page of a stored group: a head line, up to five cards and the command for the next
// page. The excerpts are those saved in the ticket and may be older than the map. `group` counts
// from 1, as render() prints it.
std::vector<std::string> list_lines(const Value& gs, const std::string& ticket, std::int64_t group, std::int64_t offset,
                                    std::string_view language, const std::string& secret_list) {
  const base::json::Array& all = gs.as_array();
  if (group < 1 || group > static_cast<std::int64_t>(all.size()) || offset < 0) {
    throw std::invalid_argument("Invalid group or offset");
  }
  const Value& chosen = all[static_cast<std::size_t>(group - 1)];
  const base::json::Array& items = member(chosen, "items").as_array();
  const bool is_russian = language == "ru";
  std::vector<std::string> lines;
  lines.push_back("«" + member(chosen, "phrases").as_array().at(0).as_string() + "» — " +
                  amount(member(chosen, "count").as_int64(), language) + "; " +
                  (is_russian ? "выдержки на момент сноски; открыть — текущая карта."
                              : "saved excerpts; open reads the current card."));
  // An offset past the end is no error: it gives the head line alone.
  const auto first = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(items.size())));
  const std::size_t end = std::min(items.size(), first + PAGE_CARDS);
  for (std::size_t k = first; k < end; ++k) {
    const Value& card = items[k];
    // Name and label stay on their line: a line break in a map's text must not print a line
    // of its own that reads like an "Open:" command.
    lines.push_back(std::to_string(k + 1) + ". " + member(card, "project").as_string() + " · " +
                    member(card, "map").as_string() + " · " + one_line(member(card, "label").as_string()) + " " +
                    one_line(member(card, "name").as_string()) + "\n   " + member(card, "excerpt").as_string() +
                    "\n   Open: " + member(card, "open_command").as_string());
  }
  // With 12 cards, offset 5 shows cards 6 to 10 and next is 10, so a command follows; offset 10
  // shows the last two, next is 12, and the list ends.
  const std::int64_t next = offset + static_cast<std::int64_t>(end - first);
  if (next < member(chosen, "count").as_int64()) {
    lines.push_back(cmd({"list", ticket, std::to_string(group), "--offset", std::to_string(next)}));
  }
  return masked_lines(std::move(lines), secret_list);
}

// Starts at the third group, since the hint has shown the first two; with two groups or fewer the
// result is empty.
std::vector<std::string> more_lines(const Value& gs, const std::string& ticket, std::string_view language,
                                    const std::string& secret_list) {
  return masked_lines(render(gs, ticket, language, 2, 0), secret_list);
}

// `refresh` is served before the index is opened here, because refresh_worker() takes its own lock
// and opens its own connection. The other subcommands close the connection before they print, so
// slow output keeps no hold on the database.
int run(const std::vector<std::string>& args) {
  const core::config::Config cfg = core::config::load();
  Parsed parsed;
  if (const std::optional<int> code = parse(args, parsed)) return *code;
  const std::string_view word = parsed.sub->word;
  if (word == "refresh") {
    Value out = Value::object();
    out.set("sources_refreshed", static_cast<std::int64_t>(refresh_worker(cfg)));
    print_ascii_json(out);
    return 0;
  }
  core::sqlite::Connection con = connect(db_path(cfg));
  try {
    if (word == "status") {
      const Freshness fresh = freshness(con, cfg);
      const std::vector<core::sqlite::Row> count = con.query("SELECT count(*) FROM cards");
      Value out = Value::object();
      out.set("sources", static_cast<std::int64_t>(fresh.valid.size()));
      out.set("pending", Value(base::json::Array(fresh.pending.begin(), fresh.pending.end())));
      out.set("unavailable", Value(base::json::Array(fresh.bad.begin(), fresh.bad.end())));
      out.set("cards", std::get<std::int64_t>(count.at(0).at(0)));
      con.close();
      print_ascii_json(out);
      return 0;
    }
    const std::string& ticket = parsed.values[0];
    const Value gs = get_ticket(con, ticket);
    con.close();
    const std::string secret_list = base::path_text::join(cfg.data_dir, "secrets.txt");
    const std::vector<std::string> lines = word == "more" ? more_lines(gs, ticket, cfg.language, secret_list)
                                                          : list_lines(gs, ticket, parsed.group, parsed.offset,
                                                                       cfg.language, secret_list);
    core::output::print(base::text::join(lines, "\n"));
    return 0;
  } catch (const std::invalid_argument& error) {
    // list_lines() refuses a bad group or offset after the connection was closed above, so on that
    // way close() is called a second time.
    con.close();
    throw base::FinishedError(error.what(), 2);
  } catch (const core::sqlite::Error& error) {
    con.close();
    throw base::FinishedError(error.what(), 2);
  }
}

// ---- The word-match hint ----

namespace {

// With the full 0.12 s the view sync has to end after 0.085 s. Raising it leaves less time to read
// a chat's new tool results.
constexpr double VIEW_SYNC_MARGIN_SECONDS = 0.035;  // left to the phrase search after the view sync
// SQLite calls the progress callback about once per this many virtual machine steps: a smaller
// number notices the deadline sooner but reads the clock more often.
constexpr int PROGRESS_INSTRUCTIONS = 1000;

// Works on a copy, so `diag` can go on serving as the base of a later answer. The member "state"
// already exists in hook()'s diag and keeps its first place.
Value with_state(const Value& diag, std::string_view state) {
  Value out = diag;
  out.set("state", std::string(state));
  return out;
}

Value texts(const std::vector<std::string>& list) { return Value(base::json::Array(list.begin(), list.end())); }

// The name of the kind of a failure the hint answers for itself, or none for any other kind.
// Python's names, as the hint log has always shown them.
std::optional<std::string> handled_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::sqlite::Error& error) {
    return error.is_operational() ? std::string("OperationalError") : error.python_name();
  } catch (const WordBudget&) {
    return std::string("TimeoutError");
  } catch (const platform::OsError& error) {
    return std::string(platform::python_exception_name(error.errnum()));
  } catch (const std::out_of_range&) {
    return std::string("KeyError");
  } catch (const base::json::TypeError&) {
    return std::string("TypeError");
  } catch (const base::json::Error&) {
    return std::string("ValueError");
  } catch (const std::invalid_argument&) {
    return std::string("ValueError");
  } catch (const base::ValueError&) {
    return std::string("ValueError");
  } catch (const base::text::DecodeError&) {
    return std::string("UnicodeDecodeError");
  } catch (const base::text::EncodeError&) {
    return std::string("UnicodeEncodeError");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Runs in a fixed order: check the chat, open the index, take the freshness, sync the views,
// search, store the ticket, deliver the lines, record them. The ways out after the opening pass
// through close_and_schedule(), so the connection is closed before a child is started that will
// write to the same file.
HookAnswer hook(const core::config::Config& cfg, const Value& event, std::string_view assistant,
                const std::optional<std::string>& reply, const std::vector<core::talks::Record>& records,
                const std::string& path, std::string_view kind, const std::optional<std::string>& sid,
                double deadline, const Say& say, const std::optional<std::string>& secret_list) {
  const double started = core::recall::monotonic_seconds();
  // The caller's deadline can shorten the budget but not lengthen it.
  deadline = std::min(deadline, started + HINT_SECONDS);
  Value diag = Value::object();
  diag.set("state", "");  // keeps its place first; every answer puts its word there
  const std::string* prompt = event.is_object() ? event.string_at("prompt") : nullptr;
  if (!sid || sid->empty() || prompt == nullptr) return {{}, with_state(diag, "no-session")};
  Value chat = Value::array();
  chat.push_back(std::string(assistant));
  chat.push_back(*sid);
  // The assistant's name is part of the key, so two assistants that use the same chat id do not
  // share their seen cards.
  const std::string session = digest(chat);
  const std::string index_path = db_path(cfg);
  // Looked at before connect(), which would create the tables itself: building the index is left
  // to the background child.
  if (platform::file_kind(index_path) == platform::FileKind::missing) {
    schedule(cfg);
    return {{}, with_state(diag, "index-pending")};
  }

  std::vector<std::string> pending;
  // Declared outside the try block so that the closing step can reach it on a failure too, even
  // when connect() itself threw.
  core::sqlite::Connection con;
  HookAnswer answer;
  // The closing step of every way out: the connection closed, then the refresh scheduled while
  // a source waits for one.
  const auto close_and_schedule = [&](bool is_delivered) {
    con.close();
    // `pending` is filled after freshness() has succeeded; a failure before that closes the
    // connection and schedules nothing.
    if (pending.empty()) return;
    if (!is_delivered) {
      schedule(cfg);
      return;
    }
    // Lines the assistant already has stay the answer, whatever starting the refresh meets.
    try {
      schedule(cfg);
    } catch (...) {
    }
  };
  try {
    con = connect(index_path);
    // A true from this callback interrupts the running statement, which SQLite reports as an
    // error. That is how a single long query ends at the deadline; groups() by itself looks at the
    // clock between phrases only.
    con.set_progress(PROGRESS_INSTRUCTIONS, [deadline] { return core::recall::monotonic_seconds() >= deadline; });
    const Freshness fresh = freshness(con, cfg);
    pending = fresh.pending;
    diag.set("pending", texts(fresh.pending));
    diag.set("unavailable", texts(fresh.bad));
    if (fresh.valid.empty()) {
      // "no-sources" also covers the case that sources are listed but the last refresh failed on
      // them; "unavailable" then names them.
      answer = {{}, with_state(diag, fresh.pending.empty() ? "no-sources" : "index-pending")};
    } else {
      std::optional<double> since;
      if (!path.empty()) {
        const std::optional<std::string> compacted = core::recall::_compacted(path, kind);
        // Stays empty without a journal path, and holds what moment() makes of a null when no
        // compaction was found.
        since = trigram_views::moment(compacted ? Value(*compacted) : Value());
      }
      try {
        const trigram_views::TicketLoader loader = [&con](const std::string& ticket) { return get_ticket(con, ticket); };
        const trigram_views::Digest digest_of = [](const Value& value) { return digest(value); };
        diag.set("reads", trigram_views::sync_records(con, session, records, since, loader, digest_of,
                                                      deadline - VIEW_SYNC_MARGIN_SECONDS));
        // Committed before the search, so the views already read stay recorded even when the
        // search runs out of time and rolls back.
        con.commit();
      } catch (...) {
        rollback_quietly(con);
        throw;
      }
      answer = [&]() -> HookAnswer {
        try {
          Viewed viewed;
          for (const auto& row : con.query("SELECT id,revision FROM viewed WHERE session=?", {session})) {
            viewed.emplace(std::get<std::string>(row.at(0)), std::get<std::string>(row.at(1)));
          }
          // Passing the valid ids keeps cards of pending and unavailable sources out of the lines;
          // their number is not known here, which is why a warning line is added below.
          const Value found = groups(con, *prompt, reply, viewed, fresh.valid, deadline);
          std::set<std::string> known;
          for (const auto& row : con.query("SELECT signature FROM seen WHERE session=?", {session})) {
            if (const auto* signature = std::get_if<std::string>(&row.at(0))) known.insert(*signature);
          }
          Value gs = Value::array();
          for (const Value& group : found.as_array()) {
            // A group that comes from the question is kept even when its signature was shown
            // before; `known` holds back groups of another origin.
            if (member(group, "origin").as_string() == ORIGIN_QUESTION ||
                !known.contains(member(group, "signature").as_string())) {
              gs.push_back(group);
            }
          }
          if (gs.as_array().empty()) {
            con.rollback();
            return {{}, with_state(diag, "no-new-matches")};
          }
          const std::string ticket = store(con, gs);
          // A set, since one card can stand in several groups: groups {A, B} and {B, C} make 3
          // cards in the head line, not 4. Groups that wait behind the `more` line are counted
          // too.
          std::set<std::string> card_ids;
          for (const Value& group : gs.as_array()) {
            for (const Value& card : member(group, "items").as_array()) card_ids.insert(member(card, "id").as_string());
          }
          const auto count = static_cast<std::int64_t>(card_ids.size());
          const bool is_russian = cfg.language == "ru";
          std::vector<std::string> lines;
          lines.push_back(is_russian ? "🗺 Talvonix · Сочетания слов: " + amount(count, "ru") +
                                           " без дублей. Совпадение не означает полезность."
                                     : "🗺 Talvonix · Word matches: " + amount(count, cfg.language) +
                                           ", deduplicated. A match may not be useful.");
          for (std::string& line : render(gs, ticket, cfg.language)) lines.push_back(std::move(line));
          if (!fresh.pending.empty() || !fresh.bad.empty()) {
            lines.push_back(is_russian ? "Поиск неполный; обновление или недоступный источник — см. recall why."
                                       : "Search incomplete; see recall why for pending or unavailable sources.");
          }
          const std::string secrets = secret_list.value_or(base::path_text::join(cfg.data_dir, "secrets.txt"));
          for (std::string& line : lines) line = core::talks::mask_secrets(line, secrets);
          // The lines carry the ticket in their commands, and such a command runs in another
          // process, which can read the ticket only once it is committed.
          con.commit();  // the ticket is stored for good before anything is shown
          con.set_progress(0, [] { return false; });  // the record of shown groups runs without the deadline
          // On a refusal the ticket stays stored but nothing goes into `seen`. With an empty `say`
          // the lines count as shown and the caller gets them in the answer.
          if (say && !say(lines)) return {{}, with_state(diag, "not-delivered")};
          Value result = with_state(diag, "shown");
          try {
            std::vector<std::vector<core::sqlite::Value>> rows;
            for (const Value& group : gs.as_array()) {
              rows.push_back({session, member(group, "signature").as_string(), platform::wall_seconds()});
            }
            con.execute_many("INSERT OR REPLACE INTO seen VALUES(?,?,?)", rows);
            con.commit();
          } catch (const core::sqlite::Error&) {
            rollback_quietly(con);
            result.set("repeat_tracking", "busy");
          }
          result.set("groups", static_cast<std::int64_t>(gs.size()));
          result.set("cards", count);
          return {std::move(lines), std::move(result)};
        } catch (...) {
          rollback_quietly(con);
          throw;
        }
      }();
    }
  } catch (...) {
    // Captured as a pointer so that the same failure can be named, outlive the closing step and
    // still be rethrown unchanged.
    const std::exception_ptr failure = std::current_exception();
    const std::optional<std::string> name = handled_failure(failure);
    // Read before the closing step, whose own time could otherwise turn an ordinary error into
    // "budget". Even a failure that is not a time-out counts as "budget" once the deadline has
    // passed; "error" still names its kind.
    const bool is_late = core::recall::monotonic_seconds() >= deadline;
    close_and_schedule(false);
    // Rethrown after the connection was closed and a needed refresh scheduled.
    if (!name) std::rethrow_exception(failure);
    Value out = with_state(diag, is_late ? "budget" : "error");
    out.set("error", *name);
    return {{}, std::move(out)};
  }
  close_and_schedule(answer.diag.find("state")->as_string() == "shown");
  return answer;
}

}  // namespace maps::trigrams
