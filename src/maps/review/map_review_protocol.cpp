// maps/review/map_review_protocol.cpp
#include "maps/review/map_review_protocol.hpp"

#include <algorithm>

#include "core/config/command_text.hpp"
#include "core/config/lang.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/map_review_scan.hpp"
#include "maps/review/map_review_sources.hpp"
#include "maps/review/review_texts.hpp"
#include "platform/clock.hpp"
#include "platform/faults.hpp"

namespace maps::review::map_review {

using base::json::Value;

namespace {

// The text `key` of the review texts in the language of the moment.
std::string said(std::string_view key, const std::vector<std::string>& parts = {}) {
  return review_texts::said(core::config::lang::current(), key, parts);
}

// Whether the source `key` is frozen in an open request.
bool is_frozen(const Value& state, const std::string& key) {
  const Value* requests = state.find("requests");
  if (requests == nullptr || !requests->is_array()) return false;
  for (const Value& request : requests->as_array()) {
    const Value* spans = request.object_at("spans");
    if (spans != nullptr && spans->find(key) != nullptr) return true;
  }
  return false;
}

// The notes a request may keep for a project: none or a list of texts; anything else the
// tool answered is taken as none, since the state could not be loaded again with it.
Value kept_notes(const std::optional<Value>& notes) {
  if (!notes || !notes->is_array()) return Value();
  for (const Value& note : notes->as_array()) {
    if (!note.is_string()) return Value();
  }
  return *notes;
}

// The project of the chat: "@all" under the scope "all", else the reviewed project whose root
// holds the event's working folder; none when there is none.
std::optional<std::string> chat_project(const core::config::Config& cfg, const Value& opts, const Value& eligible_maps,
                                        const Value& event) {
  if (*opts.string_at("scope") == "all") return std::string("@all");
  const std::string* cwd = event.string_at("cwd");
  if (cwd == nullptr || cwd->empty()) return std::nullopt;
  const core::config::Project* project = cfg.project_for(*cwd);
  if (project == nullptr || eligible_maps.find(project->id) == nullptr) return std::nullopt;
  return project->id;
}

// Whether `crowded` (the state's member, or null) tells that the chat `session` of `client`
// found no room.
bool is_crowded_out(const Value& crowded, std::string_view client, const std::string* session) {
  if (!crowded.is_object() || session == nullptr) return false;
  const std::string* who = crowded.string_at("client");
  const std::string* what = crowded.string_at("session");
  return who != nullptr && *who == client && what != nullptr && *what == *session;
}

// Notes that the chat `name` ("client:session") was told it found no room, keeping the
// MAX_CROWDED_TOLD latest; gives whether it had not been told yet.
bool note_crowded_told(Value& state, const std::string& name) {
  Value* told = state.find("crowded_told");
  if (told == nullptr || !told->is_array()) {
    state.set("crowded_told", Value::array());
    told = state.find("crowded_told");
  }
  auto& names = told->as_array();
  if (std::any_of(names.begin(), names.end(), [&](const Value& v) { return v.is_string() && v.as_string() == name; })) {
    return false;
  }
  names.emplace_back(name);
  while (names.size() > MAX_CROWDED_TOLD) names.erase(names.begin());
  return true;
}

// Forgets that the chat `name` was told it found no room: it has a source now, and a later
// refusal is news again.
void forget_crowded_told(Value& state, const std::string& name) {
  Value* told = state.find("crowded_told");
  if (told == nullptr || !told->is_array()) return;
  auto& names = told->as_array();
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const Value& v) { return v.is_string() && v.as_string() == name; }),
              names.end());
}

}  // namespace

std::string new_request_id() { return "R" + random_hex(12); }

std::string new_token() { return random_hex(8); }

Value request_projects(const Value& eligible_maps, std::string_view project) {
  Value out = Value::object();
  for (const auto& member : eligible_maps.as_object()) {
    if (project == "@all" || member.key == project) out.set(member.key, member.value);
  }
  return out;
}

Value span_of(const Value& source, SpanEnd end) {
  Value span = Value::object();
  span.set("start", count_at(source, "boundary"));
  const Value* cut = source.object_at("cut");
  if (end == SpanEnd::cut && cut != nullptr) {
    span.set("end", count_at(*cut, "at"));
    span.set("users", count_at(*cut, "users"));
    span.set("chars", count_at(*cut, "chars"));
    span.set("mark", *cut->string_at("mark"));
  } else {
    span.set("end", count_at(source, "pos"));
    span.set("users", count_at(source, "users"));
    span.set("chars", count_at(source, "chars"));
    span.set("mark", *source.string_at("mark"));
  }
  return span;
}

Value& open_request(Value& state, std::string_view kind, Value projects, Value spans, const Points& points,
                    std::int64_t now) {
  Value request = Value::object();
  request.set("id", new_request_id());
  request.set("kind", kind);
  request.set("made", now);
  Value notes = Value::object();
  for (const auto& member : projects.as_object()) {
    notes.set(member.key, points.opened_notes ? kept_notes(points.opened_notes(member.value.as_string())) : Value());
  }
  request.set("projects", std::move(projects));
  request.set("spans", std::move(spans));
  request.set("results", Value::object());
  request.set("notes", std::move(notes));
  request.set("claim", Value());
  request.set("shown", Value::array());
  request.set("missed", 0);
  return state.find("requests")->push_back(std::move(request));
}

void close_request(Value& state, const std::string& id) {
  auto& requests = state.find("requests")->as_array();
  const auto found =
      std::find_if(requests.begin(), requests.end(), [&](const Value& r) { return *r.string_at("id") == id; });
  if (found == requests.end()) return;
  if (found->find("results")->size() > 0) {
    Value receipt = Value::object();
    receipt.set("id", *found->find("id"));
    receipt.set("results", *found->find("results"));
    Value& last = *state.find("last");
    last.push_back(std::move(receipt));
    if (last.size() > MAX_LAST) last.as_array().erase(last.as_array().begin());
  }
  requests.erase(found);
}

std::vector<std::string> observe(const core::config::Config& cfg, const Value& event, std::string_view client,
                                 Phase phase, const Points& points) {
  const std::optional<Value> opts = settings(cfg);
  if (!opts) return {};
  const Value eligible_maps = eligible(cfg, *opts);
  const std::optional<std::string> project = chat_project(cfg, *opts, eligible_maps, event);
  if (eligible_maps.size() == 0 || !project) return {};
  // One deadline for every scan of this hook, from the observation's start: the catch-up of
  // a start hook included, so that its work is not redone and cut off at every start.
  const std::int64_t deadline_ns = platform::monotonic_ns() + static_cast<std::int64_t>(SCAN_SECONDS * 1e9);
  const std::int64_t now = static_cast<std::int64_t>(platform::wall_seconds());
  std::vector<std::string> lines;
  // Saved without a sync: the observation runs inside a hook's limit, and two syncs on a disk
  // busy with other writes outlast it, so that the state never advanced there. What a power
  // cut may take of it is what the next observation does again: the cursors scan once more,
  // and a compaction not yet told is told then.
  transaction(
      cfg,
      [&](Value& state) {
        const std::string* source_kind = event.string_at("source");
        const bool is_fresh =
            phase == Phase::start && source_kind != nullptr && (*source_kind == "resume" || *source_kind == "fork");
        const std::string* session = event.string_at("session_id");
        const Value* crowded_before = state.find("crowded");
        const bool was_crowded_out = crowded_before != nullptr && is_crowded_out(*crowded_before, client, session);
        const std::optional<std::string> key =
            register_source(cfg, state, event, client, *project, is_fresh ? Fresh::yes : Fresh::no, deadline_ns);
        platform::faults::point("review.observe.registered");
        const std::string chat_name = std::string(client) + ":" + (session != nullptr ? *session : std::string());
        if (key) {
          state.set("active", *key);
          state.find("sources")->find(*key)->set("touched", now);
          forget_crowded_told(state, chat_name);
        }
        if (phase == Phase::start) catch_up(cfg, state, CATCH_UP, deadline_ns);
        Value& sources = *state.find("sources");
        for (std::size_t i = 0; i < sources.as_object().size(); ++i) {
          const bool is_own = key && sources.as_object().key_at(i) == *key;
          scan(cfg, sources.as_object().value_at(i), is_own ? 16 * READ_BYTES : READ_BYTES, deadline_ns);
        }
        platform::faults::point("review.observe.scanned");
        if (!key) {
          // Told once, at the first hook that finds no room for this chat, however many other
          // chats were refused in between (a state from before the list of told chats has told
          // the chat of its `crowded` record already).
          const Value* crowded = state.find("crowded");
          if (crowded != nullptr && is_crowded_out(*crowded, client, session) && note_crowded_told(state, chat_name) &&
              !was_crowded_out) {
            lines.push_back(crowded_line());
          }
          return;
        }
        Value& source = *sources.find(*key);
        const Value* cut = source.object_at("cut");
        if (cut == nullptr) return;
        const std::string at = std::to_string(count_at(*cut, "at"));
        const std::string* told = source.string_at("told");
        if ((told != nullptr && *told == at) || count_at(*cut, "users") < count_at(*opts, "min_messages") ||
            is_frozen(state, *key) || state.find("requests")->size() >= MAX_REQUESTS) {
          return;
        }
        const std::string* source_project = source.string_at("project");
        Value projects = request_projects(eligible_maps, source_project != nullptr ? *source_project : *project);
        if (projects.size() == 0) return;
        Value spans = Value::object();
        spans.set(*key, span_of(source, SpanEnd::cut));
        source.set("told", at);
        open_request(state, "compact", std::move(projects), std::move(spans), points, now);
        platform::faults::point("review.observe.requested");
        lines.push_back(compaction_line());
      },
      platform::Durability::not_synced);
  return lines;
}

std::string compaction_line() { return core::config::cmd(said("compacted")); }

std::string crowded_line() { return core::config::cmd(said("crowded", {std::to_string(MAX_SOURCES)})); }

std::string rules_text() { return core::config::cmd(said("rules")); }

}  // namespace maps::review::map_review
