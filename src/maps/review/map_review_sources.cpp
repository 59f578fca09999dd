// maps/review/map_review_sources.cpp
#include "maps/review/map_review_sources.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "maps/review/map_review.hpp"
#include "maps/review/map_review_protocol.hpp"
#include "maps/review/map_review_scan.hpp"
#include "maps/review/review_digest_lines.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace maps::review::map_review {

using base::json::Value;

namespace {

// Moves chats between two tables of the caller's state: `sources`, the journals being followed,
// and `retired`, marks that keep a cursor for journals read to their end. register_source() takes
// a mark back or makes a new source, release() turns drained sources into marks when room is
// needed, and catch_up() revives and scans the marks whose journal grew. Both tables are aged by
// one shared `seen` counter, so every entry made or revived draws its number from next_seen(). An
// insertion into the state can move its tables, so the code looks entries up again by key after
// steps that change them.
constexpr std::uint64_t END_BLOCK = 65536;

// Gives the object stored under `key`, putting an empty one in place of a missing or non-object
// value, so even a lookup can change the state. The reference holds only until something is
// inserted beside the table.
Value& table(Value& state, std::string_view key) {
  Value* found = state.find(key);
  if (found == nullptr || !found->is_object()) return state.set(std::string(key), Value::object());
  return *found;
}

// The key of a mark, such as "claude:abc" for client claude and session abc; an absent field
// leaves its half empty. register_source() builds the same text itself when it looks for a mark,
// so both places must change together or marks are no longer found.
std::string retired_name(const Value& record) {
  const std::string* client = record.string_at("client");
  const std::string* session = record.string_at("session");
  return (client != nullptr ? *client : std::string()) + ":" + (session != nullptr ? *session : std::string());
}

// The size of the journal that `path` leads to now; none when it is not found or measured.
std::optional<std::uint64_t> journal_size(const core::config::Config& cfg, const Value* path) {
  // An absent path becomes a null value, which journal_at() turns down like any other non-text
  // path.
  const std::optional<std::string> found = journal_at(cfg, path != nullptr ? *path : Value());
  if (!found) return std::nullopt;
  try {
    // The file can vanish between being found and being measured; that counts as not found rather
    // than failing the whole transaction.
    return platform::file_info(*found).size_bytes;
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

// Keys in ascending `seen`, equal ones in table order.
std::vector<std::string> by_seen(const Value& records) {
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& member : records.as_object()) order.emplace_back(count_at(member.value, "seen"), member.key);
  // Only the number is compared, and the stable sort is what keeps equal ones in table order. The
  // result is a copy of the keys, so callers may erase from the table while walking it.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keys;
  keys.reserve(order.size());
  for (auto& entry : order) keys.push_back(std::move(entry.second));
  return keys;
}

// Without a deadline this is false at once and the clock is not read.
bool past(std::optional<std::int64_t> deadline_ns) { return deadline_ns && platform::monotonic_ns() >= *deadline_ns; }

}  // namespace

// The first 12 digits of a version-4 UUID are all random: the version digit comes after.
std::string new_key() { return random_hex(12); }

// Both tables must be searched because retire() carries `seen` over into the mark. With sources at
// 3 and 5 and a mark at 7 the next number is 8; looking at the sources alone would give 6 and make
// the new entry look older than the mark.
std::int64_t next_seen(const Value& state) {
  std::int64_t largest = 0;
  for (const std::string_view name : {"sources", "retired"}) {
    const Value* records = state.object_at(name);
    if (records == nullptr) continue;
    for (const auto& member : records->as_object()) largest = std::max(largest, count_at(member.value, "seen"));
  }
  return largest + 1;
}

// A platform error on the path or on an alias ends the search with none, so callers see an
// unreadable location exactly as they see a missing journal.
std::optional<std::string> journal_at(const core::config::Config& cfg, const Value& path) {
  if (!path.is_string() || path.as_string().empty()) return std::nullopt;
  const std::string& text = path.as_string();
  try {
    // As os.path.exists: a link counts by what it leads to, so a dangling one is missing.
    if (platform::file_kind(text) != platform::FileKind::missing) return text;
    for (const std::string& alias : cfg.journal_aliases(text)) {
      if (platform::file_kind(alias) == platform::FileKind::regular) return alias;
    }
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  return std::nullopt;
}

// The three answers steer release(): true lets a source be retired, none lets it be retired as
// lost when the table is full, and false keeps it.
std::optional<bool> reachable(const core::config::Config& cfg, const Value& source) {
  const std::optional<std::uint64_t> size = journal_size(cfg, source.find("path"));
  if (!size) return std::nullopt;
  const Value* pos = source.find("pos");
  // Equality is needed, not "at least". With `pos` 500, a journal of 500 bytes is finished, one of
  // 620 has unread bytes, and one of 480 was cut short and must not pass for finished.
  return pos != nullptr && pos->fits_int64() && static_cast<std::int64_t>(*size) == pos->as_int64();
}

bool grown(const core::config::Config& cfg, const Value& mark) {
  const std::optional<std::uint64_t> size = journal_size(cfg, mark.find("path"));
  // Strictly longer: a journal of the same length has nothing new, and a shorter one stays a mark.
  return size && static_cast<std::int64_t>(*size) > count_at(mark, "pos");
}

std::int64_t behind(const core::config::Config& cfg, const Value& state) {
  const Value* retired = state.object_at("retired");
  if (retired == nullptr) return 0;
  std::int64_t count = 0;
  // Each mark costs a look at the file system, so the price grows with the number of marks.
  for (const auto& member : retired->as_object()) count += grown(cfg, member.value) ? 1 : 0;
  return count;
}

void retire(Value& state, const std::string& key) {
  Value& sources = table(state, "sources");
  const Value* found = sources.find(key);
  if (found == nullptr) throw std::out_of_range("no source " + key);
  // Copied because the erase below destroys the entry that `found` points to.
  const Value record = *found;
  sources.as_object().erase(key);
  if (count_at(record, "pos") == 0) return;  // nothing was read: nothing to come back to
  Value mark = Value::object();
  for (const std::string_view field : MARK) {
    if (const Value* value = record.find(field)) mark.set(std::string(field), *value);
  }
  // The mark keeps the age of its source, which decides how soon release() trims it. A mark
  // already stored under the same name is replaced below.
  mark.set("seen", count_at(record, "seen"));
  table(state, "retired").set(retired_name(record), std::move(mark));
}

std::string revive(Value& state, const std::string& name) {
  Value& retired = table(state, "retired");
  const Value* found = retired.find(name);
  if (found == nullptr) throw std::out_of_range("no retired journal " + name);
  // Copied before the erase for the same reason as in retire(). The entry is in neither table
  // until the last insertion, so a failure between would lose it from the state in memory.
  Value record = *found;
  retired.as_object().erase(name);
  const std::string key = new_key();
  record.set("users", 0);
  record.set("chars", 0);
  record.set("error", Value());
  // Drawn while the record is in neither table, so its old number does not count. If the mark had
  // 9 and the largest other entry has 6, it comes back with 7, still the newest.
  record.set("seen", next_seen(state));
  if (record.find("project") == nullptr) record.set("project", "");
  table(state, "sources").set(key, std::move(record));
  return key;
}

std::pair<std::int64_t, std::string> journal_end(const std::filesystem::path& path,
                                                 std::optional<std::int64_t> deadline_ns) {
  review_digest::JournalFile f(path);
  // The length is taken once; bytes appended during the search are left for a later scan.
  std::uint64_t at = f.size();
  while (at > 0) {
    // A journal without any line end is read whole, backwards: past the deadline the
    // chat simply starts at its beginning, as it would without an end found.
    if (past(deadline_ns)) break;
    // Blocks are read from the end backwards, and no line feed lies between `at` and the measured
    // end. For 70000 bytes the first block starts at 4464; a last line feed at index 100 of it
    // gives 4464 + 100 + 1 = 4565. An unfinished last line thus stays after the cursor and is read
    // once it is complete.
    const std::uint64_t step = std::min(at, END_BLOCK);
    f.seek(at - step);
    std::string block;
    f.read_bytes(block, static_cast<std::size_t>(step));
    const std::size_t lf = block.rfind('\n');
    if (lf != std::string::npos) {
      const std::uint64_t end = at - step + lf + 1;
      return {static_cast<std::int64_t>(end), marker(f, end)};
    }
    at -= step;
  }
  // The same pair that a new source starts with: offset 0 and the digest of no bytes.
  return {0, digest("")};
}

void release(const core::config::Config& cfg, Value& state) {
  table(state, "retired");  // made now, so that no later insertion moves the tables below
  // Source keys that must stay in place: those with a span in a request, since the request refers
  // to them by key, and the active one.
  std::vector<std::string> frozen;
  if (const Value* requests = state.find("requests"); requests != nullptr && requests->is_array()) {
    for (const Value& request : requests->as_array()) {
      if (const Value* spans = request.object_at("spans")) {
        for (const auto& member : spans->as_object()) frozen.push_back(member.key);
      }
    }
  }
  if (const std::string* active = state.string_at("active")) frozen.push_back(*active);
  Value& sources = table(state, "sources");
  std::vector<std::string> ready;
  // Oldest first. Only keys are collected, because retiring changes the table being walked.
  for (std::string& key : by_seen(sources)) {
    const Value& source = *sources.find(key);
    if (std::find(frozen.begin(), frozen.end(), key) != frozen.end()) continue;
    // Counts that are not zero stand for speech not yet reviewed, and retiring would drop them.
    if (count_at(source, "users") != 0 || count_at(source, "chars") != 0) continue;
    ready.push_back(std::move(key));
  }
  for (const std::string& key : ready) {
    const Value& source = *sources.find(key);
    const Value* error = source.find("error");
    const bool has_error = error != nullptr && base::json::truthy(*error);
    // A source with an error is kept in this pass even when its journal ends at the cursor, so the
    // error stays visible.
    if (!has_error && reachable(cfg, source) == std::optional<bool>(true)) retire(state, key);
  }
  // Giving up on missing journals is the second resort, taken only if retiring finished ones freed
  // no place.
  if (table(state, "sources").size() >= MAX_SOURCES) {
    for (const std::string& key : ready) {
      // Looked up anew each round: the first pass may already have retired this key, and retiring
      // or setting `lost` changes the state.
      const Value* source = table(state, "sources").find(key);
      if (source == nullptr || reachable(cfg, *source).has_value()) continue;
      // A source that had read something still leaves a mark here, so if its journal reappears
      // longer than the cursor, catch_up() can revive it.
      retire(state, key);
      state.set("lost", count_at(state, "lost") + 1);
    }
  }
  Value& marks = table(state, "retired");
  if (marks.size() > MAX_RETIRED) {
    // The order is copied out before anything is erased. With three marks over the limit, the
    // three with the smallest `seen` go.
    const std::vector<std::string> order = by_seen(marks);
    const std::size_t surplus = marks.size() - MAX_RETIRED;
    for (std::size_t i = 0; i < surplus; ++i) marks.as_object().erase(order[i]);
  }
}

Value give_up(const core::config::Config& cfg, Value& state, const std::string& key, const std::string& reason) {
  Value& sources = table(state, "sources");
  // A copy, since the entry is replaced or erased further down while its fields are still needed.
  // `key` must be in `sources`, and the state must already hold a `requests` array.
  const Value source = *sources.find(key);
  Value lost = Value::object();
  auto& requests = state.find("requests")->as_array();
  const auto holder = std::find_if(requests.begin(), requests.end(), [&](const Value& request) {
    const Value* spans = request.object_at("spans");
    return spans != nullptr && spans->find(key) != nullptr;
  });
  if (holder != requests.end()) lost.set("request", *holder->find("id"));
  lost.set("source", key);
  for (const char* field : {"client", "session"}) lost.set(field, *source.find(field));
  // The unreviewed stretch runs from `boundary` to the cursor: a boundary of 1000 and a `pos` of
  // 4200 report 3200 bytes given up.
  lost.set("start", count_at(source, "boundary"));
  lost.set("end", count_at(source, "pos"));
  lost.set("users", count_at(source, "users"));
  lost.set("chars", count_at(source, "chars"));
  lost.set("reason", reason);
  if (holder != requests.end()) {
    Value& request = *holder;
    // The key has to leave every per-source record of the request, its progress included, or the
    // request would go on expecting a part that can no longer be delivered.
    request.find("spans")->as_object().erase(key);
    for (const char* name : {"need", "served"}) {
      if (Value* record = request.find(name); record != nullptr && record->is_object()) record->as_object().erase(key);
    }
    if (Value* progress = request.find("progress"); progress != nullptr && progress->is_object()) {
      progress->find("at")->as_object().erase(key);
      auto& done = progress->find("done")->as_array();
      done.erase(std::remove_if(done.begin(), done.end(), [&](const Value& k) { return k.as_string() == key; }),
                 done.end());
    }
    // Noted before the request may be closed on the next line, while it is still in place.
    table(request, "lost").set(key, lost);
    if (request.find("spans")->size() == 0) close_request(state, *request.string_at("id"));
  }
  if (journal_at(cfg, *source.find("path"))) {
    // Rewritten: what it holds now is read and reviewed from its start, as a new chat's.
    Value again = Value::object();
    // Only what identifies and ages the chat is carried over. The header digest and `marker_ms`
    // describe bytes that no longer exist; keeping the old `head` would make source_file() refuse
    // the new content.
    for (const char* field : {"path", "session", "client", "project", "seen", "touched"}) {
      if (const Value* value = source.find(field)) again.set(field, *value);
    }
    for (const char* field : {"pos", "boundary", "line", "users", "chars"}) again.set(field, 0);
    again.set("mark", digest(""));
    again.set("error", Value());
    // The key stays the same, so an `active` that names this source remains valid.
    sources.set(key, std::move(again));
  } else {
    sources.as_object().erase(key);
    // `active` must not go on naming a source that has left the table.
    if (const std::string* active = state.string_at("active"); active != nullptr && *active == key) {
      state.as_object().erase("active");
    }
  }
  state.set("lost", count_at(state, "lost") + 1);
  return lost;
}

// Both callers ask just before adding a source. Even an answer of false can have changed the
// state, since release() may have retired sources or trimmed marks.
bool room(const core::config::Config& cfg, Value& state) {
  if (table(state, "sources").size() >= MAX_SOURCES) release(cfg, state);
  return table(state, "sources").size() < MAX_SOURCES;
}

std::optional<std::string> register_source(const core::config::Config& cfg, Value& state, const Value& event,
                                           std::string_view client, std::string_view project, Fresh fresh,
                                           std::optional<std::int64_t> deadline_ns) {
  const std::string* transcript = event.string_at("transcript_path");
  const std::string* session = event.string_at("session_id");
  if (transcript == nullptr || transcript->empty() || session == nullptr || session->empty()) return std::nullopt;
  // Links are resolved first, so that the archive check and the comparison with the recorded path
  // both work on the real location.
  const std::string path = platform::resolve_path(*transcript).string();
  if (!permitted_path(cfg, path, client)) throw ReviewError("transcript_path is outside configured archives");
  Value& sources = table(state, "sources");
  // A chat is recognised by client and session, not by path, so one whose journal moved keeps its
  // key, cursor and counts. For a known chat `project` and `fresh` have no effect.
  for (std::size_t i = 0; i < sources.as_object().size(); ++i) {
    Value& source = sources.as_object().value_at(i);
    const std::string* known_client = source.string_at("client");
    const std::string* known_session = source.string_at("session");
    if (known_client == nullptr || *known_client != client || known_session == nullptr || *known_session != *session) {
      continue;
    }
    const std::string key = sources.as_object().key_at(i);
    const std::string* known_path = source.string_at("path");
    if (known_path == nullptr || *known_path != path) {
      // The new path is tried on a copy. If source_file() throws, the recorded source still has
      // its old path.
      Value moved = source;
      moved.set("path", path);
      (void)source_file(cfg, moved);  // every check of the cursor and head, on the new file
      source.set("path", path);
    }
    return key;
  }
  // room() may retire sources, so the `sources` reference is not used after this point; the table
  // is fetched again.
  if (!room(cfg, state)) {
    Value crowded = Value::object();
    crowded.set("client", client);
    crowded.set("session", *session);
    crowded.set("sources", static_cast<std::int64_t>(table(state, "sources").size()));
    crowded.set("note", CROWDED_NOTE);
    state.set("crowded", std::move(crowded));
    return std::nullopt;
  }
  const std::string key = new_key();
  Value source = Value::object();
  source.set("path", path);
  source.set("session", *session);
  source.set("client", client);
  source.set("project", project);
  source.set("pos", 0);
  source.set("boundary", 0);
  source.set("line", 0);
  source.set("users", 0);
  source.set("chars", 0);
  source.set("mark", digest(""));
  source.set("error", Value());
  source.set("seen", 0);
  std::string kept_project(project);
  Value& retired = table(state, "retired");
  const std::string name = std::string(client) + ":" + *session;
  // A mark wins over `fresh`: a chat that was read before goes on from its cursor, so what was
  // written since is not skipped. Its members replace the defaults set above.
  if (const Value* mark = retired.find(name)) {
    for (const auto& member : mark->as_object()) source.set(member.key, member.value);
    // The project recorded in the mark is preferred to the caller's, unless it is empty.
    if (const std::string* marked = mark->string_at("project"); marked != nullptr && !marked->empty()) {
      kept_project = *marked;
    }
    retired.as_object().erase(name);
  } else if (fresh == Fresh::yes) {
    std::pair<std::int64_t, std::string> end{0, digest("")};
    try {
      end = journal_end(path, deadline_ns);
    } catch (const platform::OsError&) {
      // not there yet, or not readable: the chat starts at its beginning
    }
    // Cursor and boundary move together, so everything before the end counts as neither unread nor
    // unreviewed.
    source.set("pos", end.first);
    source.set("boundary", end.first);
    source.set("mark", end.second);
  }
  // Set again because the mark's members may have overwritten them, for example with the path the
  // journal had before it moved.
  source.set("path", path);
  source.set("session", *session);
  source.set("client", client);
  source.set("project", kept_project);
  source.set("seen", next_seen(state));
  table(state, "sources").set(key, std::move(source));
  // A successful registration clears the notice left by an earlier refusal.
  state.set("crowded", Value());
  return key;
}

std::pair<std::int64_t, std::int64_t> totals(const Value& state) {
  std::int64_t users = 0;
  std::int64_t chars = 0;
  if (const Value* sources = state.object_at("sources")) {
    for (const auto& member : sources->as_object()) {
      users += count_at(member.value, "users");
      chars += count_at(member.value, "chars");
    }
  }
  return {users, chars};
}

std::int64_t catch_up(const core::config::Config& cfg, Value& state, std::int64_t limit,
                      std::optional<std::int64_t> deadline_ns) {
  const Value* retired = state.object_at("retired");
  if (retired == nullptr || retired->size() == 0) return 0;
  std::vector<std::string> names;
  for (const auto& member : retired->as_object()) names.push_back(member.key);
  // Sorted names give a visiting order that does not depend on how the table changes between
  // calls.
  std::sort(names.begin(), names.end());
  std::size_t first = 0;
  if (const std::string* sweep = state.string_at("sweep"); sweep != nullptr && !sweep->empty()) {
    // The name last visited may be gone by now, and the search still finds its successor. With
    // marks a, c and d, a `sweep` of b starts at c, and a `sweep` of d wraps round to a.
    const auto after = std::upper_bound(names.begin(), names.end(), *sweep);
    first = after == names.end() ? 0 : static_cast<std::size_t>(after - names.begin());
  }
  std::int64_t revived = 0;
  for (std::size_t step = 0; step < names.size(); ++step) {
    if (past(deadline_ns)) break;
    const std::string& name = names[(first + step) % names.size()];
    // Stored before the mark is examined, so a call cut short by its deadline or limit is
    // continued after this name rather than from the start.
    state.set("sweep", name);
    // The names were copied at the start, and release() may have trimmed this mark in an earlier
    // round.
    const Value* mark = table(state, "retired").find(name);
    if (mark == nullptr || !grown(cfg, *mark)) continue;
    if (!room(cfg, state)) break;
    const std::string key = revive(state, name);
    scan(cfg, *table(state, "sources").find(key), READ_BYTES, deadline_ns);
    if (++revived >= limit) break;
  }
  return revived;
}

}  // namespace maps::review::map_review
