// maps/review/map_review.cpp
#include "maps/review/map_review.hpp"

#include <initializer_list>
#include <random>
#include <utility>

#include "base/digest.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "maps/mapfile/map_paths.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace maps::review::map_review {

using base::json::Value;

namespace {

// Keeps the review state as one JSON document in the data folder. load parses it, checks each rule
// of its shape and migrates the legacy layout; save repeats the check before it replaces the file.
// transaction holds the folder's lock across load, the caller's change and save. The checks work
// on raw JSON values and report by exception, a broken rule as ShapeError and a missing or
// wrong-kind member as MemberError, which load turns into one damaged-state ReviewError. Apart
// from the store, saved_shape judges a caller's list of saved fields, and settings lays the
// configured section over defaults.
const Value NO_VALUE;  // the stand-in for an absent member

// ---- Reading into records ----

// The member `key` of `record`; a record that is no object, or a missing member, fails as the
// checks' missing-member and wrong-kind errors do.
const Value& member(const Value& record, std::string_view key) {
  if (!record.is_object()) throw MemberError("a record of the wrong kind");
  const Value* found = record.find(key);
  if (found == nullptr) throw MemberError("missing member '" + std::string(key) + "'");
  return *found;
}

// The member `key`, or `fallback` when it is absent; a record that is no object fails.
const Value& member_or(const Value& record, std::string_view key, const Value& fallback) {
  if (!record.is_object()) throw MemberError("a record of the wrong kind");
  const Value* found = record.find(key);
  // A member that holds null is present, so null is returned and not the fallback; a count check
  // on it then fails where an absent member would have passed as zero.
  return found != nullptr ? *found : fallback;
}

bool has(const Value& record, std::string_view key) { return record.find(key) != nullptr; }

// Named constants rather than temporaries, because member_or hands back a reference to its
// fallback.
const Value ZERO(0);
const Value FALSE_VALUE(false);

bool is_text(const Value& value) { return value.is_string(); }

// A JSON whole number that is no boolean.
bool is_plain_int(const Value& value) { return value.is_int(); }

// Expects an integer. One too large for 64 bits is judged by the first character of its decimal
// text, so no size is refused here.
bool is_negative_int(const Value& value) {
  return value.fits_int64() ? value.as_int64() < 0 : value.int_text().front() == '-';
}

// The kind is tested first because the sign test reads the value as an integer.
bool is_count(const Value& value) { return is_plain_int(value) && !is_negative_int(value); }

// The numeric value of a member that is only compared, as Python compares it: booleans count
// as 0 and 1, floats as themselves; anything else cannot be compared with a number.
long double number(const Value& value) {
  if (value.is_bool()) return value.as_bool() ? 1 : 0;
  if (value.fits_int64()) return static_cast<long double>(value.as_int64());
  if (value.is_number()) return static_cast<long double>(value.as_number());
  throw MemberError("a value that cannot be compared with a number");
}

// Booleans count as numbers, so true equals 1 and 1.0. A number against a text is simply unequal,
// where number() would throw.
bool equal_numbers(const Value& a, const Value& b) {
  if (a.is_number() || a.is_bool()) {
    if (b.is_number() || b.is_bool()) return number(a) == number(b);
    return false;
  }
  return a == b;
}

// A value that is no string matches nothing, so null or a number gives false instead of an
// exception.
bool is_one_of(const Value& value, std::initializer_list<std::string_view> words) {
  if (!value.is_string()) return false;
  for (const std::string_view word : words) {
    if (value.as_string() == word) return true;
  }
  return false;
}

// The member names of `record` are exactly `names`.
bool has_exactly(const Value& record, std::initializer_list<std::string_view> names) {
  // With the sizes equal and the names distinct, finding each name leaves no room for an extra
  // member, so the record's own keys need no second loop.
  if (!record.is_object() || record.size() != names.size()) return false;
  for (const std::string_view name : names) {
    if (!has(record, name)) return false;
  }
  return true;
}

// Every key of `sub` is a key of `whole` (both objects).
bool keys_within(const Value& sub, const Value& whole) {
  // An empty `sub` passes; callers that need at least one entry test the size themselves.
  for (const auto& m : sub.as_object()) {
    if (!has(whole, m.key)) return false;
  }
  return true;
}

bool is_absent_null_or_text(const Value* value) { return value == nullptr || value->is_null() || value->is_string(); }

// ---- The review folder ----

std::filesystem::path review_folder(const core::config::Config& cfg) {
  return std::filesystem::path(base::path_text::join(cfg.data_dir, "map_review"));
}

// The content errors of a load become the damaged-state error; file-system errors pass on.
[[noreturn]] void damaged(const std::exception& cause) {
  throw ReviewError(std::string("damaged review state: ") + cause.what() +
                    "; restore the state backup, do not silently reset");
}

// The text of a state file: UTF-8, also behind a byte-order mark.
std::string_view decoded(std::string_view bytes) {
  // The mark is dropped before validation and parsing. The result is a view into the caller's
  // buffer, which must stay alive until the parse is done, as it does in _read.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!base::text::is_valid_utf8(bytes)) throw base::ValueError("undecodable text");
  return bytes;
}

}  // namespace

// Builds a one-record list that itself passes saved_shape. Each refusal there carries it, so a
// change to the accepted record form has to be made here too.
Value saved_example() {
  Value fields = Value::object();
  fields.set("status", "deferred");
  Value record = Value::object();
  record.set("map", "plan");
  record.set("id", "P2");
  record.set("fields", std::move(fields));
  Value list = Value::array();
  list.push_back(std::move(record));
  return list;
}

// ---- Saved-fields list ----

void saved_shape(const Value& records) {
  // Always throws, so each check below may lean on the ones before it: as_array follows the array
  // test, and the dereferenced find calls follow has_exactly.
  const auto refuse = [](const std::string& message, const char* hint) {
    throw ReviewError(message, std::string(hint), saved_example());
  };
  if (!records.is_array()) {
    refuse("saved: expected a JSON list, got " + std::string(mapfile::map_paths::_kind(records)),
           "Use a list of {map, id, fields}, without a nodes wrapper.");
  }
  if (records.as_array().empty()) {
    refuse("saved: the list is empty",
           "Use --no-change REASON if nothing needs saving; otherwise list the saved fields.");
  }
  for (const Value& record : records.as_array()) {
    if (!has_exactly(record, {"map", "id", "fields"})) {
      refuse("record needs map, id, fields", "Put expected node values inside fields; use exactly these three keys.");
    }
    if (!is_one_of(*record.find("map"), {"fact", "plan"})) {
      refuse("saved: map must be fact or plan", "Use the map containing the saved node.");
    }
    const Value& id = *record.find("id");
    // Only the text form is judged. Whether a node with that number exists in the map is not
    // looked up here.
    if (!id.is_string() || id.as_string().empty()) {
      refuse("saved: id must be a nonempty string",
             "Read the node's existing F/P number; do not create a replacement.");
    }
    const Value& fields = *record.find("fields");
    if (!fields.is_object() || fields.size() == 0) {
      refuse("nonempty fields required", "fields is an object of saved field names and their expected values.");
    }
  }
}

// ---- Settings ----

std::optional<Value> settings(const core::config::Config& cfg) {
  const Value& section = cfg.map_review;
  // Null and false both mean switched off. True is no object, so it goes on to the refusal below.
  if (section.is_null() || (section.is_bool() && !section.as_bool())) return std::nullopt;
  static constexpr std::array<std::string_view, 7> KEYS = {"projects",        "messages",     "chars", "min_messages",
                                                           "repeat_messages", "idle_minutes", "scope"};
  bool is_known = section.is_object();
  if (is_known) {
    for (const auto& m : section.as_object()) {
      bool is_key = false;
      // An unknown key is refused, so a misspelt one such as "idle_minute" cannot quietly leave
      // the default in force.
      for (const std::string_view key : KEYS) is_key = is_key || m.key == key;
      is_known = is_known && is_key;
    }
  }
  if (!is_known) throw ReviewError("map_review: expected projects and optional min_messages/idle_minutes");

  const Value* projects = section.find("projects");
  bool are_projects = projects != nullptr && projects->is_array();
  if (are_projects) {
    std::set<std::string> listed;
    for (const Value& id : projects->as_array()) {
      bool is_configured = false;
      if (id.is_string()) {
        for (const auto& project : cfg.projects) is_configured = is_configured || project.id == id.as_string();
      }
      // insert reports false for a duplicate, so ["a", "a"] fails at its second entry. The order
      // of the && matters: an id that is no text leaves is_configured false, and as_string is not
      // called on it.
      are_projects = are_projects && is_configured && listed.insert(id.as_string()).second;
      if (!are_projects) break;
    }
  }
  if (!are_projects) throw ReviewError("map_review.projects: unique configured project IDs required");

  Value result = Value::object();
  result.set("projects", Value::array());
  result.set("messages", 10);
  result.set("chars", 24000);
  result.set("min_messages", 1);
  result.set("repeat_messages", 10);
  result.set("idle_minutes", 30);
  result.set("scope", "all");
  // Configured members replace the defaults, null included: {"chars": null} does not fall back to
  // 24000 but fails the threshold check below.
  for (const auto& m : section.as_object()) result.set(m.key, m.value);

  if (!is_one_of(*result.find("scope"), {"all", "project"}))
    throw ReviewError("map_review.scope: all or project required");
  // The lowest value allowed for each threshold; only `chars` may be 0.
  const std::pair<std::string_view, int> floors[] = {
      {"messages", 1}, {"chars", 0}, {"min_messages", 1}, {"repeat_messages", 1}, {"idle_minutes", 1}};
  for (const auto& [key, floor] : floors) {
    // A positive integer too large for 64 bits is above each floor, so for such a value the sign
    // alone decides.
    const Value& threshold = *result.find(key);
    const bool is_valid =
        threshold.is_int() && (threshold.fits_int64() ? threshold.as_int64() >= floor : !is_negative_int(threshold));
    if (!is_valid) throw ReviewError("map_review." + std::string(key) + ": invalid threshold");
  }
  // Tested last, so a bad scope or threshold is reported even while no project is listed. To the
  // caller an empty list then looks the same as a section switched off.
  if (projects->as_array().empty()) return std::nullopt;
  return result;
}

// ---- Record checks ----

void require(bool condition) {
  // Stops at the first broken rule, which lets later lines dereference what an earlier require has
  // proved. Moving a check up can therefore turn a clean refusal into a null dereference.
  if (!condition) throw ShapeError();
}

// Accepts a boolean or an integer from -1 upwards: -1 and 7 pass, -2 and 0.5 do not.
bool _await_ok(const Value& value) {
  if (value.is_bool()) return true;
  if (!is_plain_int(value)) return false;
  return !value.fits_int64() ? !is_negative_int(value) : value.as_int64() >= -1;
}

// Checks a cut against the record that carries it, a live source or a retired mark. For an owner
// with boundary 100, pos 500 and users 4, a cut at 300 with 2 users meets those bounds, while one
// at 50 or with 5 users fails; both ends of the range are allowed. Absent `users` or `chars` in
// the owner count as zero, so the cut's own count must then be zero too.
void _check_cut(const Value& cut, const Value& owner) {
  require(has_exactly(cut, {"at", "users", "chars", "mark"}));
  for (const std::string_view name : {"at", "users", "chars"}) require(is_count(*cut.find(name)));
  require(is_text(*cut.find("mark")));
  const long double at = number(*cut.find("at"));
  require(number(member(owner, "boundary")) <= at && at <= number(member(owner, "pos")));
  require(number(*cut.find("users")) <= number(member_or(owner, "users", ZERO)));
  require(number(*cut.find("chars")) <= number(member_or(owner, "chars", ZERO)));
}

// Checks the members that both layouts share, so _check_v1 and _check_v2 call it before they look
// at any request. The state is not const because an absent `retired` is filled in.
void _check_sources(Value& state) {
  if (!state.is_object()) throw MemberError("a record of the wrong kind");
  const Value& sources = member(state, "sources");
  require(sources.is_object() && sources.size() <= MAX_SOURCES);
  for (const auto& [key, source] : sources.as_object()) {
    require(is_one_of(member(source, "client"), {"claude", "codex"}) && is_text(member(source, "path")));
    require(is_text(member(source, "session")) && is_text(member(source, "project")));
    // An absent counter passes as zero in this loop. `pos` and `boundary` are still compulsory,
    // since the comparison after it fetches them with member, which throws when they are missing.
    for (const std::string_view name : {"pos", "line", "boundary", "users", "chars", "seen", "error_at", "touched",
                                        "oversized", "last_marker", "since_cut", "marker_ms"}) {
      require(is_count(member_or(source, name, ZERO)));
    }
    require(number(member(source, "boundary")) <= number(member(source, "pos")) && is_text(member(source, "mark")));
    const Value* error_kind = source.find("error_kind");
    require(error_kind == nullptr || error_kind->is_null() || is_one_of(*error_kind, {"pending", "damage"}));
    require(is_absent_null_or_text(source.find("told")));
    require(_await_ok(member_or(source, "await_cut", FALSE_VALUE)));
    // A null cut means the same as none; any other value must pass the full check.
    const Value* cut = source.find("cut");
    if (cut != nullptr && !cut->is_null()) _check_cut(*cut, source);
  }

  // Added before the checks below, so a state written without this member still loads, and whoever
  // receives the state from load finds an object here.
  if (!has(state, "retired")) state.set("retired", Value::object());
  const Value& retired = *state.find("retired");
  require(retired.is_object() && retired.size() <= MAX_RETIRED);
  for (const auto& [name, mark] : retired.as_object()) {
    require(is_text(member(mark, "mark")));
    for (const std::string_view field : {"pos", "boundary", "line", "seen"}) require(is_count(member(mark, field)));
    // Unlike a live source, a retired mark must have a position above zero: boundary 0 with pos 1
    // passes, 0 with 0 does not.
    require(number(*mark.find("boundary")) <= number(*mark.find("pos")) && number(*mark.find("pos")) > 0);
    require(is_absent_null_or_text(mark.find("told")));
    // `touched` need only be an integer here, negative ones included, while a live source's must
    // be a count.
    require(_await_ok(member_or(mark, "await_cut", FALSE_VALUE)) && is_plain_int(member_or(mark, "touched", ZERO)));
    for (const std::string_view field : {"last_marker", "since_cut", "marker_ms"}) {
      require(is_count(member_or(mark, field, ZERO)));
    }
    const Value* cut = mark.find("cut");
    if (cut != nullptr && !cut->is_null()) _check_cut(*cut, mark);
    // The identity members come as a set: one of them present makes all four compulsory. The
    // entry's key must then be client and session joined by a colon, so client "codex" with
    // session "abc" has to stand under "codex:abc".
    if (has(mark, "client") || has(mark, "path") || has(mark, "session") || has(mark, "project")) {
      require(is_one_of(member(mark, "client"), {"claude", "codex"}) && is_text(member(mark, "path")));
      require(is_text(member(mark, "session")) && is_text(member(mark, "project")));
      require(name == mark.find("client")->as_string() + ":" + mark.find("session")->as_string());
    }
  }
  require(is_absent_null_or_text(state.find("sweep")));
  const Value* crowded = state.find("crowded");
  require(crowded == nullptr || crowded->is_null() || crowded->is_object());
  const Value* crowded_told = state.find("crowded_told");
  require(crowded_told == nullptr || crowded_told->is_null() ||
          (crowded_told->is_array() && crowded_told->size() <= MAX_CROWDED_TOLD));
  if (crowded_told != nullptr && crowded_told->is_array()) {
    for (const Value& name : crowded_told->as_array()) require(name.is_string());
  }
  require(is_count(member_or(state, "lost", ZERO)));
}

// The part that requests and receipts have in common. An empty `results` passes, as for a request
// that no project has answered yet.
void _check_results(const Value& record) {
  require(is_text(member(record, "id")) && member(record, "results").is_object());
  for (const auto& m : record.find("results")->as_object()) {
    require(is_one_of(member(m.value, "outcome"), {"saved", "no_change"}) && is_text(member(m.value, "ack")));
  }
}

// Checks one request against the already checked sources. `results` and `notes` are keyed by the
// request's projects, `progress` and `need` by its spans, and a key outside its set is refused.
// `taken` gathers span keys across calls, so the caller must pass the same set for all requests of
// one state.
void _check_request(const Value& request, const Value& sources, std::set<std::string>& taken) {
  _check_results(request);
  const Value& projects = member(request, "projects");
  require(projects.is_object() && projects.size() > 0 && member(request, "spans").is_object());
  const Value& spans = *request.find("spans");
  require(spans.size() > 0 && keys_within(*request.find("results"), projects));
  for (const auto& m : projects.as_object()) require(is_text(m.value));

  const Value* notes = request.find("notes");
  require(notes == nullptr || notes->is_null() || (notes->is_object() && keys_within(*notes, projects)));
  if (notes != nullptr && notes->is_object()) {
    for (const auto& m : notes->as_object()) {
      bool is_valid = m.value.is_null() || m.value.is_array();
      if (m.value.is_array()) {
        for (const Value& note : m.value.as_array()) is_valid = is_valid && note.is_string();
      }
      require(is_valid);
    }
  }

  const Value* claim = request.find("claim");
  // The sign and size of `until` are not judged, so a claim whose time has passed is still well
  // formed.
  require(claim == nullptr || claim->is_null() ||
          (has_exactly(*claim, {"token", "until"}) && is_text(*claim->find("token")) &&
           is_plain_int(*claim->find("until"))));

  // Static because `shown` may refer to it for the rest of the function.
  static const Value NO_SHOWN = Value::array();
  const Value& shown = member_or(request, "shown", NO_SHOWN);
  require(shown.is_array() && shown.size() <= MAX_SHOWN);
  for (const Value& key : shown.as_array()) require(key.is_string());
  require(is_count(member_or(request, "missed", ZERO)));

  const Value* reader = request.find("reader");
  // The chat must be named, but an empty `tool` text passes.
  require(reader == nullptr || reader->is_null() ||
          (has_exactly(*reader, {"chat", "tool"}) && reader->find("chat")->is_string() &&
           !reader->find("chat")->as_string().empty() && reader->find("tool")->is_string()));

  const Value* progress = request.find("progress");
  if (progress != nullptr && !progress->is_null()) {
    require(has_exactly(*progress, {"at", "done", "token"}));
    const Value& at = *progress->find("at");
    const Value& done = *progress->find("done");
    require(is_text(*progress->find("token")) && at.is_object() && done.is_array());
    // `at` may cover just some of the spans, or none; it may not name a span the request lacks.
    require(keys_within(at, spans));
    for (const Value& key : done.as_array()) {
      // Python's membership test of a list or an object in a dict's keys is a type error.
      if (key.is_array() || key.is_object()) throw MemberError("a record of the wrong kind");
      require(key.is_string() && has(spans, key.as_string()));
    }
    for (const auto& m : at.as_object()) {
      // The size is tested before the two elements are indexed, so a shorter list is refused and
      // not read past its end.
      require(m.value.is_array() && m.value.size() == 2 && is_count(m.value.as_array()[0]) &&
              is_count(m.value.as_array()[1]));
    }
  }

  const Value* need = request.find("need");
  if (need != nullptr && !need->is_null()) {
    require(need->is_object() && keys_within(*need, spans));
    for (const auto& m : need->as_object()) require(is_count(m.value));
  }

  for (const auto& [key, span] : spans.as_object()) {
    // A source can be under review in one request at a time: if two requests both hold a span for
    // "codex:abc", the second one fails here.
    require(has(sources, key) && !taken.contains(key));
    taken.insert(key);
    const Value& source = *sources.find(key);
    // A chain of comparisons that stops at its first false link, as Python's does.
    const long double start = number(member(span, "start"));
    require(0 <= start && start <= number(member(span, "end")) &&
            number(*span.find("end")) <= number(member(source, "pos")));
    // A span starts exactly where its source's boundary stands. With boundary 100 and pos 500, a
    // span from 100 to 400 passes and one from 150 fails. A change that moves a boundary must
    // therefore drop or move the span in the same transaction, or save refuses the state.
    require(equal_numbers(*span.find("start"), member(source, "boundary")));
    const long double users = number(member(span, "users"));
    // Read with member, not member_or: a source that has a span must carry `users` and `chars`
    // itself, though _check_sources lets them be absent.
    require(0 <= users && users <= number(member(source, "users")));
    const long double chars = number(member(span, "chars"));
    require(0 <= chars && chars <= number(member(source, "chars")));
  }
}

// The rule set for the current layout, applied on load and again before each save. Sources are
// checked first because the request checks look span keys up in them and compare against their
// numbers. Receipts in `last` get the results check alone, so they may name sources or projects
// that are gone.
void _check_v2(Value& state) {
  require(state.is_object());
  const Value* version = state.find("version");
  require(version != nullptr && version->fits_int64() && version->as_int64() == 2);
  _check_sources(state);
  const Value& requests = member(state, "requests");
  require(requests.is_array() && requests.size() <= MAX_REQUESTS);
  const Value& last = member(state, "last");
  require(last.is_array() && last.size() <= MAX_LAST);
  std::set<std::string> taken;
  for (const Value& request : requests.as_array()) _check_request(request, *state.find("sources"), taken);
  for (const Value& receipt : last.as_array()) _check_results(receipt);
}

// The rule set for the legacy layout, where `request` and `last` are single records or null. Both
// members must be present, even if null, because migrate dereferences them without a test of its
// own.
void _check_v1(Value& state) {
  require(state.is_object());
  const Value* version = state.find("version");
  require(version != nullptr && version->fits_int64() && version->as_int64() == 1);
  _check_sources(state);
  for (const std::string_view name : {"request", "last"}) {
    const Value& record = member(state, name);
    if (!record.is_null()) _check_results(record);
  }
  const Value& request = *state.find("request");
  // Only null is falsy at this point, since a record that passed _check_results has members. The
  // two members demanded here are the ones migrate drops.
  if (base::json::truthy(request)) {
    require(is_plain_int(member(request, "told_users")) && member(request, "contexts").is_array());
    std::set<std::string> taken;
    _check_request(request, *state.find("sources"), taken);
  }
}

// Turns a legacy state into the current layout by making `request` and `last` lists of at most one
// entry: a null request with a receipt R gives `requests` [] and `last` [R]. Needs a state that
// _check_v1 has passed. It works on a copy, and members not named here, such as `sources`, carry
// over as they are.
Value migrate(const Value& legacy) {
  Value state = legacy;
  state.set("version", 2);
  // Both records are moved out before the erase destroys their members. `last` is erased as a
  // record and set again below as a list under the same name.
  Value request = std::move(*state.find("request"));
  Value last = std::move(*state.find("last"));
  for (const std::string_view name : {"request", "last", "intro", "told"}) state.as_object().erase(name);
  Value requests = Value::array();
  if (base::json::truthy(request)) {
    request.as_object().erase("told_users");
    request.as_object().erase("contexts");
    request.set("kind", "legacy");
    // Overwrites whatever the old request held, so a migrated request starts unclaimed.
    request.set("claim", nullptr);
    request.set("shown", Value::array());
    requests.push_back(std::move(request));
  }
  state.set("requests", std::move(requests));
  Value receipts = Value::array();
  if (base::json::truthy(last)) receipts.push_back(std::move(last));
  state.set("last", std::move(receipts));
  return state;
}

// ---- The store ----

std::filesystem::path state_path(const core::config::Config& cfg) { return review_folder(cfg) / STATE_FILE; }

std::filesystem::path legacy_path(const core::config::Config& cfg) { return review_folder(cfg) / LEGACY_FILE; }

// The state load returns when neither file exists. It has to pass _check_v2, since a transaction
// on a fresh folder saves what grows out of it.
Value empty() {
  Value state = Value::object();
  state.set("version", 2);
  state.set("sources", Value::object());
  state.set("retired", Value::object());
  state.set("requests", Value::array());
  state.set("last", Value::array());
  return state;
}

std::string digest(std::string_view data) { return base::digest::hex_digest(base::digest::Algorithm::sha256, data); }

// The length is in digits, not bytes: each digit takes one draw from the device, reduced to 0..15.
std::string random_hex(std::size_t digits) {
  static std::random_device device;
  static const char* const HEX = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += HEX[device() % 16];
  return out;
}

// A lenient reader for states already checked: an absent member, or one that does not fit 64 bits,
// reads as 0 without an exception. A negative number is returned as it stands.
std::int64_t count_at(const Value& record, std::string_view key) {
  const Value* value = record.find(key);
  return value != nullptr && value->fits_int64() ? value->as_int64() : 0;
}

std::string encoded(const Value& value) { return base::json::dump_canonical(value); }

Value _read(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_regular(path, STATE_BYTES);
  } catch (const platform::OsError& error) {
    // An oversized file becomes a content error, which load reports as damage. Other file-system
    // errors keep their number, because load has to tell a missing file from an unreadable one.
    if (error.errnum() == EFBIG) throw base::ValueError("too large");
    throw;
  }
  return base::json::parse(decoded(bytes));
}

// Tries the current file, then the legacy one, then starts empty. A damaged current file ends in
// an error and does not fall back to the legacy file, which would bring back an outdated state. A
// migrated state is not written here; once a save has made the current file, the legacy one is no
// longer read.
Value load(const core::config::Config& cfg) {
  std::optional<Value> value;
  try {
    try {
      value = _read(state_path(cfg));
    } catch (const platform::OsError& error) {
      // Only a missing file counts as absent. Were a permission or read error treated alike, the
      // next save could put an empty state over a good one.
      if (error.errnum() != ENOENT) throw;
    }
    if (value) {
      _check_v2(*value);
      return std::move(*value);
    }
    try {
      value = _read(legacy_path(cfg));
    } catch (const platform::OsError& error) {
      if (error.errnum() != ENOENT) throw;
      return empty();
    }
    _check_v1(*value);
    return migrate(*value);
  } catch (const platform::OsError&) {
    // Keeps a file-system error as it is, so trouble with the disk is not reported as damaged
    // content.
    throw;
  } catch (const base::ValueError& error) {  // too large, undecodable, shape, member
    damaged(error);
  } catch (const base::json::Error& error) {  // not JSON text, too deep, a wrong kind
    damaged(error);
  }
}

// Writes the state or throws before the old file is touched. It takes no lock itself: a caller
// that read the state earlier must have held the lock since then, as transaction does.
void save(const core::config::Config& cfg, const Value& state, platform::Durability durability) {
  const std::string bytes = encoded(state);
  // The same limit _read applies, so what is written can be read back; exactly STATE_BYTES still
  // passes.
  if (bytes.size() > STATE_BYTES) throw ReviewError("review state limit reached; no cursor was advanced");
  // A state that its own load would refuse would lock the review out until a restore; one bad
  // change must not do that, so it is refused here and the old file stands.
  try {
    // Checked on a copy because _check_v2 may add an absent `retired`, and the caller's state is
    // const. The bytes were made before that, so the file lacks the addition and the next load
    // fills it in again.
    Value copy = state;
    _check_v2(copy);
  } catch (const base::ValueError& error) {
    throw ReviewError(std::string("review state change refused: ") + error.what() + "; nothing was saved");
  } catch (const base::json::Error& error) {
    throw ReviewError(std::string("review state change refused: ") + error.what() + "; nothing was saved");
  }
  platform::replace_file(state_path(cfg), bytes, platform::Access::owner_only, durability);
}

// Takes the lock or fails at once, without waiting. When the lock is held elsewhere the
// constructor throws, so the destructor does not run and nothing is unlocked that was never
// locked; m_fd, already built, is still destroyed.
Locked::Locked(const std::filesystem::path& path)
    : m_fd(platform::open_lock_file(path, platform::Access::owner_only, platform::Links::no_follow)) {
  if (!platform::try_lock(m_fd.get())) throw ReviewError("busy: " + path.string() + "; retry later");
}

// The body runs before m_fd is destroyed, so the descriptor is still open for the unlock.
Locked::~Locked() { platform::unlock(m_fd.get()); }

void transaction(const core::config::Config& cfg, const std::function<void(Value&)>& change,
                 platform::Durability durability) {
  const std::filesystem::path folder = review_folder(cfg);
  // The folder has to exist before the lock file can be opened inside it.
  core::config::private_folder(folder.string());
  // Held until the function returns, so reading, changing and saving form one step. A second
  // writer is told "busy" instead of saving over this change from a stale copy.
  const Locked lock(folder / ".lock");
  Value state = load(cfg);
  // Sees the current layout even when the legacy file was read. If it throws, save is skipped and
  // the file stays as it was.
  change(state);
  save(cfg, state, durability);
}

}  // namespace maps::review::map_review
