// maps/mapfile/fact_review.cpp
#include "maps/mapfile/fact_review.hpp"

#include <algorithm>

#include "base/repr.hpp"
#include "base/text.hpp"
#include "core/hint/names.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/mapfile/record_history.hpp"

namespace maps::mapfile::fact_review {

namespace {

using base::json::Value;

// This order is also the order in which binding_errors reports the two lists.
constexpr std::array<std::string_view, 2> DIRECTIONS = {"writers", "readers"};

bool is_storage(const Value& node) {
  const std::string* type = node.string_at("type");
  return type && *type == "storage";
}

// Python's truth value: an absent member is empty too.

// The record's id as the messages show it: the text itself, "?" when there is none.
std::string shown_id(const Value& node) {
  const Value* id = node.find("id");
  if (!id) return "?";
  if (id->is_string()) return id->as_string();
  return base::json::dump(*id);
}

// Equal size plus every name present means exactly these members: an extra one fails the size
// test, a misspelt one the lookup. The names passed in must be distinct.
bool has_members(const base::json::Object& object, std::initializer_list<std::string_view> names) {
  if (object.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return object.contains(name); });
}

// Takes a pointer so that the result of find() can be passed straight in; an absent member fails.
// Upper-case digits fail as well.
bool is_lower_hex(const Value* value, std::size_t digits) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->as_string();
  return text.size() == digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_state(const Value& value) {
  return value.is_string() && std::find(STATES.begin(), STATES.end(), value.as_string()) != STATES.end();
}

// Empty lists on a record of another type pass, since only a non-empty value counts. One message
// covers both members.
void check_arrows(const Value& node, std::vector<std::string>& out) {
  if (is_storage(node)) return;
  if (!base::json::truthy(node.find("writers")) && !base::json::truthy(node.find("readers"))) return;
  out.push_back(shown_id(node) +
                ": writers/readers belong only to storage records; clear them explicitly or keep type=storage");
}

}  // namespace

bool is_number(const base::json::Value& value) { return core::hint::names::is_number(value); }

// Only the top-level members are tested against SKIP; nested values are copied whole. A change to
// a skipped member therefore leaves the fingerprint as it was, for the record and for its
// neighbours.
base::json::Value content(const base::json::Value& node) {
  Value out = Value::object();
  for (const auto& member : node.as_object()) {
    if (std::find(SKIP.begin(), SKIP.end(), member.key) == SKIP.end()) out.set(member.key, member.value);
  }
  return out;
}

// The result points into `data`, which must stay alive and unchanged while the context is in use.
// When a number occurs twice, the later record in walk order is kept.
Context context(const base::json::Value& data) {
  Context ctx;
  mapdata::Walk walk(data);
  while (const Value* node = walk.next()) {
    const Value* id = node->find("id");
    if (id && is_number(*id)) ctx.records[id->as_string()] = node;
  }
  for (const auto& [number, node] : ctx.records) ctx.neighbours[number];
  for (const auto& [number, node] : ctx.records) {
    if (!is_storage(*node)) continue;
    for (std::string_view direction : DIRECTIONS) {
      const base::json::Array* items = node->array_at(direction);
      if (!items) continue;
      for (const Value& item : *items) {
        if (!item.is_string()) continue;
        ctx.neighbours[number].insert(item.as_string());
        // Links go both ways: storage "5" with readers ["8"] makes 8 a neighbour of 5 and 5 a
        // neighbour of 8, so editing either changes the fingerprint of both. If no record 8
        // exists, only 5 keeps the link.
        if (ctx.records.contains(item.as_string())) ctx.neighbours[item.as_string()].insert(number);
      }
    }
  }
  return ctx;
}

// Hashes the record's content together with that of its direct neighbours, one step out and no
// further.
std::string fingerprint(const base::json::Value& node, const Context& ctx) {
  Value neighbours = Value::object();
  const Value* id = node.find("id");
  if (id && is_number(*id)) {
    if (const auto linked = ctx.neighbours.find(id->as_string()); linked != ctx.neighbours.end()) {
      for (const std::string& other : linked->second) {  // a std::set: already in code-point order
        const auto record = ctx.records.find(other);
        // A neighbour without a record is entered as null, so the fingerprint changes once that
        // record appears.
        neighbours.set(other, record == ctx.records.end() ? Value() : content(*record->second));
      }
    }
  }
  Value fields = Value::object();
  fields.set("record", content(node));
  fields.set("neighbours", std::move(neighbours));
  return record_history::digest(fields);
}

// Loose binding checks the stamp on its own; strict binding also compares its dependencies with
// the record's type and its writers and readers. A record without a stamp has no errors here.
std::vector<std::string> shape_errors(const base::json::Value& node, Binding binding) {
  std::vector<std::string> out;
  const Value* stamp = node.find(FIELD);
  if (!stamp) return out;
  const std::string prefix = shown_id(node) + ": fact_review ";
  if (!stamp->is_object()) {
    out.push_back(prefix + "must be an object");
    return out;
  }
  const base::json::Object& members = stamp->as_object();
  // A wrong set of members does not end the check, so a stamp lacking "why" gets this message and
  // the one about why below.
  if (!has_members(members, {"event", "sha", "source", "why", "dependencies"})) {
    out.push_back(prefix + "needs event, sha, source, why, dependencies only");
  }
  for (std::string_view name : {"source", "why"}) {
    const std::string* text = stamp->string_at(name);
    if (!text || base::text::strip(*text).empty()) {
      out.push_back(prefix + std::string(name) + " must name evidence / explain the review");
    }
  }
  if (!is_lower_hex(stamp->find("sha"), 64)) out.push_back(prefix + "sha has an invalid format");
  if (!is_lower_hex(stamp->find("event"), 32)) out.push_back(prefix + "event has an invalid format");

  const Value* dependencies = stamp->find("dependencies");
  bool fits = dependencies && dependencies->is_object();
  if (fits) {
    const base::json::Object& given = dependencies->as_object();
    const bool both = has_members(given, {"writers", "readers"});
    if (binding == Binding::strict) {
      // Strict: a storage must describe both directions, and any other record must give {}. Loose
      // accepts either form for any record.
      fits = is_storage(node) ? both : given.empty();
    } else {
      fits = both || given.empty();
    }
  }
  if (!fits) {
    out.push_back(prefix + "dependencies must describe writers/readers for a storage, {} otherwise");
    // The loop below needs an object, and `dependencies` may be absent or of another kind here.
    return out;
  }
  for (const auto& member : dependencies->as_object()) {
    const Value& word = member.value;
    if (!is_state(word)) {
      // With strict binding, "none" beside writers ["4"] is an error, and so is "checked" beside
      // an empty or absent list; "unknown" passes in both cases.
      out.push_back(prefix + member.key + " must be checked, none or unknown");
    } else if (binding == Binding::strict && word.as_string() == "none" && base::json::truthy(node.find(member.key))) {
      out.push_back(prefix + member.key + " is not empty: none is false");
    } else if (binding == Binding::strict && word.as_string() == "checked" &&
               !base::json::truthy(node.find(member.key))) {
      out.push_back(prefix + member.key + " is empty: use none or unknown");
    }
  }
  return out;
}

std::vector<std::string> arrow_errors(const base::json::Value& data) {
  std::vector<std::string> out;
  mapdata::Walk walk(data);
  while (const Value* node = walk.next()) check_arrows(*node, out);
  return out;
}

std::vector<std::string> binding_errors(const base::json::Value& node, const Context& ctx) {
  std::vector<std::string> out;
  check_arrows(node, out);  // the record alone: its children are judged on their own
  const std::string id = shown_id(node);
  for (std::string_view direction : DIRECTIONS) {
    const Value* member = node.find(direction);
    // An absent or null list means no links; any other value that is not an array is reported.
    if (!member || member->is_null()) continue;
    if (!member->is_array()) {
      out.push_back(id + ": " + std::string(direction) + " must be a list of existing record IDs");
      continue;
    }
    for (const Value& item : member->as_array()) {
      // is_number has to come first, because as_string is then called on the same item.
      if (is_number(item) && ctx.records.contains(item.as_string())) continue;
      out.push_back(id + ": " + std::string(direction) +
                    " refers to a missing/invalid record: " + base::py_value_repr(item));
    }
  }
  return out;
}

// The order of the tests decides the answer. The loose check comes first so that the sha can be
// read, then the fingerprint, then the strict checks. If a writer is added to a storage stamped
// "none" for writers, the fingerprint no longer matches, so the answer is "stale" and not
// "invalid". "invalid" after that point means the stamp matches the content but contradicts it.
std::string_view state(const base::json::Value& node, const Context& ctx) {
  const Value* stamp = node.find(FIELD);
  if (!stamp) return "unreviewed";
  const Value* id = node.find("id");
  if (!id || !is_number(*id) || !shape_errors(node, Binding::loose).empty()) return "invalid";
  if (*stamp->string_at("sha") != fingerprint(node, ctx)) return "stale";
  if (!shape_errors(node, Binding::strict).empty() || !binding_errors(node, ctx).empty()) return "invalid";
  // One "unknown" direction is enough for "partial"; empty dependencies fall through to
  // "reviewed".
  for (const auto& member : stamp->find("dependencies")->as_object()) {
    if (member.value.is_string() && member.value.as_string() == "unknown") return "partial";
  }
  return "reviewed";
}

}  // namespace maps::mapfile::fact_review
