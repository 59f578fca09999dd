// vuziru/state/state.cpp
#include "vuziru/state/state.hpp"

#include <filesystem>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "platform/files.hpp"
#include "vuziru/state/client_errors.hpp"

namespace vuziru::state {
namespace sql = core::store::sqlite;

namespace {

const base::json::Value& required(const base::json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  if (!value) throw MissingField(std::string(name));
  return *value;
}

base::json::Value or_null(const base::json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  return value ? *value : base::json::Value();
}

std::string one_line(const base::json::Value& value, bool is_sorted) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  options.sort_keys = is_sorted;
  return base::json::dump(value, options);
}

std::string text_of(const sql::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

const std::string& request_id(const base::json::Object& body) {
  const auto& id = required(body, "request_id");
  if (!id.is_string()) throw base::ValueError("request_id must be a text");
  return id.as_string();
}

// Rolls back what was not committed when a step throws; the connection closes with it.
struct Transaction {
  sql::Connection& db;
  ~Transaction() {
    if (db.in_transaction()) {
      try {
        db.rollback();
      } catch (const sql::Error&) {
        // best effort: closing the connection rolls back as well
      }
    }
  }
};

Journalled decoded(const sql::Row& row) {
  Journalled out;
  out.body = base::json::parse(text_of(row[0])).as_object();
  if (!std::holds_alternative<std::nullptr_t>(row[1])) out.result = base::json::parse(text_of(row[1]));
  return out;
}

std::optional<std::int64_t> whole_at(const base::json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  if (!value || !value->is_int() || !value->fits_int64()) return std::nullopt;
  return value->as_int64();
}

// Rows keep the order they were journalled in: SQLite gives each new row a rowid above every
// one before it, no row is ever deleted, and a VACUUM that renumbers them keeps their order.
// A later row counts whether or not it is finished: one whose answer was lost may well have
// been applied, so the server's stored answer of the earlier request may no longer hold.
bool has_journalled_after(sql::Connection& db, const std::string& key, std::int64_t rowid) {
  return !db.query("SELECT 1 FROM requests WHERE owner=? AND rowid>? LIMIT 1", {key, rowid}).empty();
}

// Refuses to give back the open row `stored` (at `rowid`) for the write `body` once it can no
// longer stand for it (see prepare in the header).
void check_still_stands(sql::Connection& db, const std::string& key, std::int64_t rowid,
                        const base::json::Object& stored, const base::json::Object& body) {
  bool is_stale = has_journalled_after(db, key, rowid);
  const auto base = whole_at(stored, "base_revision");
  const auto asked = whole_at(body, "base_revision");
  if (base && asked && *base < *asked) is_stale = true;
  if (is_stale) throw StillOpen(request_id(stored));
}

// Whether a stored result says the server took the request: its `code` is the number 0.
bool is_taken(const base::json::Value& result) {
  const auto* code = result.is_object() ? result.as_object().find("code") : nullptr;
  return code && code->is_number() && code->as_number() == 0;
}

// The finished row of `intent` whose result says the server took it, the latest first.
std::optional<Journalled> taken_row(sql::Connection& db, const std::string& key, const std::string& intent) {
  for (const auto& row : db.query(
           "SELECT body,result FROM requests WHERE owner=? AND intent=? AND result IS NOT NULL ORDER BY rowid DESC",
           {key, intent})) {
    Journalled out = decoded(row);
    if (is_taken(*out.result)) return out;
  }
  return std::nullopt;
}

// How long an open row stands for a new write of its intent: until a later row or a newer
// base overtakes it (a change), or for good (a write applied at most once, as an import).
enum class Standing { until_overtaken, for_good };

// prepare and prepare_once (see the header), under the write lock from the first look-up on:
// two processes journalling at once are served one after the other, so one intent never gets
// two open rows.
Journalled journalled(const base::json::Object& cfg, const base::json::Object& body, Standing standing) {
  const std::string id = request_id(body);
  const std::string body_json = body_text(body);
  const std::string intent = intent_text(body);
  const std::string key = owner(cfg);
  auto db = connect(cfg);
  Transaction guard{db};
  db.execute("BEGIN IMMEDIATE");
  const bool is_change = standing == Standing::until_overtaken;
  const auto same_id = db.query("SELECT body,result,rowid FROM requests WHERE owner=? AND id=?", {key, id});
  Journalled out;
  if (!same_id.empty()) {
    if (text_of(same_id[0][0]) != body_json) throw base::ValueError("request id already names another operation");
    out = decoded(same_id[0]);
    if (!out.result && is_change) check_still_stands(db, key, std::get<std::int64_t>(same_id[0][2]), out.body, body);
  } else if (const auto open = db.query(
                 "SELECT body,rowid FROM requests WHERE owner=? AND intent=? AND result IS NULL ORDER BY rowid LIMIT 1",
                 {key, intent});
             !open.empty()) {
    out.body = base::json::parse(text_of(open[0][0])).as_object();
    if (is_change) check_still_stands(db, key, std::get<std::int64_t>(open[0][1]), out.body, body);
  } else if (auto taken = is_change ? std::nullopt : taken_row(db, key, intent)) {
    out = std::move(*taken);
  } else {
    db.execute("INSERT INTO requests VALUES(?,?,?,?,NULL)", {key, id, intent, body_json});
    out.body = body;
  }
  db.commit();
  return out;
}

}  // namespace

std::string owner(const base::json::Object& cfg) {
  const auto& url = required(cfg, "url");
  std::string server = url.is_string() ? url.as_string() : base::json::dump(url);
  while (!server.empty() && server.back() == '/') server.pop_back();
  base::json::Array items;
  items.emplace_back(server);
  items.push_back(or_null(cfg, "account_id"));
  items.push_back(required(cfg, "project"));
  items.push_back(or_null(cfg, "device_id"));
  return base::digest::hex_digest(base::digest::Algorithm::sha256, base::json::dump(base::json::Value(items)));
}

sql::Connection connect(const base::json::Object& cfg) {
  const auto& folder_value = required(cfg, "cache_dir");
  if (!folder_value.is_string()) throw base::ValueError("cache_dir must be a text");
  const std::filesystem::path folder = folder_value.as_string();
  platform::make_folders(folder, platform::Access::owner_only);
  platform::set_mode(folder, 0700);
  const auto file = folder / "client.sqlite3";
  platform::touch_file(file, platform::Access::owner_only);
  platform::set_mode(file, 0600);
  auto db = sql::Connection::open(file.string(), BUSY_WAIT_SECONDS);
  db.execute("PRAGMA synchronous=FULL");
  db.execute_script(SCHEMA);
  return db;
}

std::optional<Snapshot> snapshot(const base::json::Object& cfg) {
  const std::string key = owner(cfg);
  auto db = connect(cfg);
  Transaction guard{db};
  db.execute("BEGIN");
  const auto rows = db.query("SELECT revision,html FROM snapshots WHERE owner=?", {key});
  const auto meta = db.query("SELECT data FROM metadata WHERE owner=?", {key});
  db.commit();
  db.close();
  if (rows.empty()) return std::nullopt;
  Snapshot out;
  out.revision = std::get<std::int64_t>(rows[0][0]);
  out.html = text_of(rows[0][1]);
  out.metadata = meta.empty() ? base::json::Value(base::json::Object()) : base::json::parse(text_of(meta[0][0]));
  return out;
}

std::int64_t save_snapshot(const base::json::Object& cfg, const base::json::Value& result) {
  if (!result.is_object()) throw base::ValueError("invalid snapshot");
  const auto& answer = result.as_object();
  const auto& revision = required(answer, "revision");
  const auto& files = required(answer, "files");
  if (!files.is_object()) throw base::ValueError("invalid snapshot");
  const auto& page = required(files.as_object(), "maps.html");
  if (!revision.fits_int64() || revision.as_int64() < 0 || !page.is_string()) {
    throw base::ValueError("invalid snapshot");
  }
  const auto* metadata = answer.find("metadata");
  const std::string metadata_text = base::json::dump(metadata ? *metadata : base::json::Value(base::json::Object()));
  const std::string key = owner(cfg);
  const std::int64_t fresh = revision.as_int64();

  auto db = connect(cfg);
  {
    Transaction guard{db};
    db.execute("BEGIN IMMEDIATE");
    const auto cached = db.query("SELECT revision FROM snapshots WHERE owner=?", {key});
    if (cached.empty() || fresh >= std::get<std::int64_t>(cached[0][0])) {
      db.execute("INSERT OR REPLACE INTO metadata VALUES(?,?)", {key, metadata_text});
    }
    db.execute(
        "INSERT INTO snapshots VALUES(?,?,?) ON CONFLICT(owner) DO UPDATE SET "
        "revision=excluded.revision,html=excluded.html WHERE excluded.revision>snapshots.revision",
        {key, fresh, page.as_string()});
    db.commit();
  }
  const auto now = db.query("SELECT revision FROM snapshots WHERE owner=?", {key});
  db.close();
  return std::get<std::int64_t>(now.at(0)[0]);
}

std::string body_text(const base::json::Object& body) { return one_line(base::json::Value(body), true); }

std::string intent_text(const base::json::Object& body) {
  base::json::Object intent = body;
  for (const char* name : {"request_id", "session", "assistant", "base_revision"}) intent.erase(name);
  return one_line(base::json::Value(std::move(intent)), true);
}

std::string result_text(const base::json::Value& result) { return one_line(result, false); }

Journalled prepare(const base::json::Object& cfg, const base::json::Object& body) {
  return journalled(cfg, body, Standing::until_overtaken);
}

Journalled prepare_once(const base::json::Object& cfg, const base::json::Object& body) {
  return journalled(cfg, body, Standing::for_good);
}

Journalled retry(const base::json::Object& cfg, const std::string& id) {
  auto row = find(cfg, id);
  if (!row) throw base::ValueError("unknown request for this account/project/device");
  return std::move(*row);
}

std::optional<Journalled> find(const base::json::Object& cfg, const std::string& id) {
  const std::string key = owner(cfg);
  auto db = connect(cfg);
  const auto rows = db.query("SELECT body,result FROM requests WHERE owner=? AND id=?", {key, id});
  if (rows.empty()) return std::nullopt;
  return decoded(rows[0]);
}

bool is_overtaken(const base::json::Object& cfg, const std::string& id) {
  const std::string key = owner(cfg);
  auto db = connect(cfg);
  const auto rows = db.query("SELECT rowid FROM requests WHERE owner=? AND id=?", {key, id});
  return !rows.empty() && has_journalled_after(db, key, std::get<std::int64_t>(rows[0][0]));
}

std::optional<Journalled> first_open(const base::json::Object& cfg, std::string_view op) {
  const std::string key = owner(cfg);
  auto db = connect(cfg);
  for (const auto& row : db.query("SELECT body FROM requests WHERE owner=? AND result IS NULL ORDER BY rowid", {key})) {
    Journalled out;
    out.body = base::json::parse(text_of(row[0])).as_object();
    if (const auto* name = out.body.find("op"); name && name->is_string() && name->as_string() == op) return out;
  }
  return std::nullopt;
}

void finish(const base::json::Object& cfg, const base::json::Object& body, const base::json::Value& result) {
  const std::string text = result_text(result);
  const std::string key = owner(cfg);
  const std::string id = request_id(body);
  auto db = connect(cfg);
  Transaction guard{db};
  db.execute("UPDATE requests SET result=? WHERE owner=? AND id=?", {text, key, id});
  db.commit();
}

}  // namespace vuziru::state
