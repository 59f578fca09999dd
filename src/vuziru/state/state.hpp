// vuziru/state/state.hpp
//
// The connected client's local cache client.sqlite3 in the profile's cache folder: the owner
// key that binds every row to one server, account, project and device; the cached snapshot of
// the server's rendered maps, whose revision never moves back; and the request journal that
// keeps every writing map request from before it is sent until its result is known. Sending
// is vuziru/mapclient/profile_rpc.hpp's; choosing the project of a connection record is the caller's.
//
// Every operation takes the connection record `cfg` (the profile narrowed to one project and
// joined with its session) and opens and closes its own connection. Processes sharing the file
// meet only through SQLite's locking, with a busy wait of 10 s.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "core/store/sqlite_db.hpp"

namespace vuziru::state {

inline constexpr double BUSY_WAIT_SECONDS = 10.0;
inline constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS metadata(owner TEXT PRIMARY KEY, data TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS snapshots(owner TEXT PRIMARY KEY, revision INTEGER NOT NULL, html TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS requests(owner TEXT, id TEXT, intent TEXT, body TEXT, result TEXT, "
    "PRIMARY KEY(owner,id));";

// The lowercase hex SHA-256 of the ASCII JSON array [url without its trailing "/"s,
// account_id or null, project, device_id or null]. Throws MissingField for `url` or `project`.
std::string owner(const base::json::Object& cfg);

// Opens client.sqlite3 in `cache_dir` (the folder made when missing and set to 0700, the file
// made empty with 0600 before SQLite first opens it and set to 0600), with synchronous=FULL and
// the schema in place. Throws MissingField for `cache_dir`, platform::OsError, sqlite::Error.
core::store::sqlite::Connection connect(const base::json::Object& cfg);

struct Snapshot {
  std::int64_t revision = 0;
  std::string html;
  base::json::Value metadata;  // an empty object when none is kept
};

// The cached snapshot of the owner of `cfg`, or none. Throws what owner() and connect() throw,
// sqlite::Error, and base::json::ParseError for a metadata row that is no JSON.
std::optional<Snapshot> snapshot(const base::json::Object& cfg);

// Keeps the server's snapshot answer `result` (`revision`, `files` with `maps.html`, optional
// `metadata`) unless a newer revision is cached, and gives the revision cached afterwards. An
// equal revision replaces the metadata but not the page. Throws MissingField for an absent
// member and base::ValueError("invalid snapshot") for a revision that is no whole number of 0 or
// more or a page that is no text, before the database is opened; sqlite::Error (nothing written).
std::int64_t save_snapshot(const base::json::Object& cfg, const base::json::Value& result);

// The journal's texts: one line, ", " and ": ", non-ASCII as itself. body_text sorts the keys
// at every depth; intent_text is that of the body without request_id, session, assistant and
// base_revision; result_text keeps the result's own order.
std::string body_text(const base::json::Object& body);
std::string intent_text(const base::json::Object& body);
std::string result_text(const base::json::Value& result);

// A body to send and, when the journal already holds one, its result (then nothing is sent).
struct Journalled {
  base::json::Object body;
  std::optional<base::json::Value> result;
};

// Journals `body` before it is sent, under the write lock taken at once: the stored row of its
// request_id (refused when its body differs), else an open row of the same intent (the earlier
// body comes back and the new id is not kept), else a new open row. An open row is given back
// only while it can still stand for this write: no row of this owner was journalled after it
// at all, open or finished (a later write whose answer was lost may have been applied all the
// same), and its base_revision is not older than `body`'s (the revision the new write is made
// against: the cached one, unless the caller gave another).
// Otherwise the server would answer it with what it stored for the earlier request, which
// may no longer hold, so the call throws StillOpen naming that row; --retry settles it. Throws
// MissingField for a body without request_id, base::ValueError("request id already names
// another operation").
Journalled prepare(const base::json::Object& cfg, const base::json::Object& body);

// Journals a write the server must apply at most once, whatever was written beside it (the
// import of a legacy store), under the same lock: the stored row of its request_id (refused
// when its body differs), else the open row of its intent however many rows came after it
// (the server's answer to it is the truth of whether it was applied), else the stored result
// of a finished row of its intent that the server took (code 0; then nothing is sent), else a
// new open row. A row of its intent that the server refused does not stand in the way. Throws
// what prepare throws, never StillOpen.
Journalled prepare_once(const base::json::Object& cfg, const base::json::Object& body);

// Whether any row of this owner was journalled after request `id`, open or finished: the
// stored result of `id` may then tell of maps that have changed again. False for an id this
// owner never journalled.
bool is_overtaken(const base::json::Object& cfg, const std::string& id);

// The stored body and result of request `id`. Throws base::ValueError("unknown request for this
// account/project/device") when this owner journalled no such id.
Journalled retry(const base::json::Object& cfg, const std::string& id);

// The row of request `id` of the owner of `cfg`, or none when it journalled no such id.
std::optional<Journalled> find(const base::json::Object& cfg, const std::string& id);

// The earliest open row of the owner of `cfg` whose body's `op` is `op`, or none.
std::optional<Journalled> first_open(const base::json::Object& cfg, std::string_view op);

// Stores `result` for the row of `body`'s request_id (replacing an earlier one); no such row is
// no error.
void finish(const base::json::Object& cfg, const base::json::Object& body, const base::json::Value& result);

}  // namespace vuziru::state
