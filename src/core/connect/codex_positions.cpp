#include "core/connect/codex_positions.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "base/terminal_text.hpp"
#include "core/connect/codex_query.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/files.hpp"

namespace core::connect::codex {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::size_t HIGHEST_OLD_GROUP = 100;  // positions 0..100 may take a group back

bool is_string(const Value* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->as_string() == want;
}
bool is_true(const Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }
bool is_false(const Value* value) { return value != nullptr && value->is_bool() && !value->as_bool(); }

bool is_known(const Value& snapshot) { return is_string(snapshot.find("state"), "known"); }
bool is_switched_off(const Value& snapshot) {
  return is_true(snapshot.find("globally_disabled")) || is_true(snapshot.find("managed_only"));
}

const CodexEvent* event_of(const Value& record) {
  const std::string* name = record.string_at("eventName");
  if (name == nullptr) return nullptr;
  for (const CodexEvent& event : EVENTS) {
    if (*name == event.codex_name) return &event;
  }
  return nullptr;
}

// A decimal index made of digits only (no sign, no blanks); a number too big for size_t
// comes back as the largest size_t, which no position check lets through.
std::optional<std::size_t> index_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::size_t>::max();
    } else if (value != std::numeric_limits<std::size_t>::max()) {
      value = value * 10 + digit;
    }
  }
  return value;
}

struct Position {
  std::size_t group;
  std::size_t handler;
};

// The position in `key` after `prefix` ("<path>:<event word>:"): exactly two indices split at
// ":". The path may hold colons itself, so only the rest after the prefix is split.
std::optional<Position> position_in(std::string_view key, std::string_view prefix) {
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = key.substr(prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto group = index_of(rest.substr(0, colon));
  const auto handler = index_of(rest.substr(colon + 1));
  if (!group || !handler) return std::nullopt;
  return Position{*group, *handler};
}

Value empty_group() {
  Object group;
  group.set("hooks", Value::array());
  return Value(std::move(group));
}

Value our_group(std::string_view cmd, const CodexEvent& event) {
  Object group;
  group.set("hooks", Value(Array{connect::hook_entry(cmd, event.command_word, "codex")}));
  return Value(std::move(group));
}

// The list of groups of `event` in the document, nullptr when there is none.
Array* groups_of(Value& document, const CodexEvent& event) {
  Value* hooks = document.object_at("hooks") ? document.find("hooks") : nullptr;
  if (hooks == nullptr) return nullptr;
  Value* groups = hooks->find(event.file_name);
  return groups != nullptr && groups->is_array() ? &groups->as_array() : nullptr;
}

// Puts the record's group back at its one trusted vacant position in `document`; gives
// whether it moved.
bool restore_one(Value& document, const Value& record, const CodexEvent& event, const std::string& prefix,
                 std::string_view cmd, const Value& saved) {
  const Value* managed = record.find("isManaged");
  const Value* matcher = record.find("matcher");
  // Codex says "untrusted" for a key under which nothing is saved, which is where a rewrite
  // usually puts our group, and "modified" for one saved with another hash.
  const bool is_unsure =
      is_string(record.find("trustStatus"), "modified") || is_string(record.find("trustStatus"), "untrusted");
  if (!is_unsure || !(managed == nullptr || managed->is_null() || is_false(managed)) ||
      !(matcher == nullptr || matcher->is_null())) {
    return false;
  }
  const std::string* hash = record.string_at("currentHash");
  if (hash == nullptr || hash->rfind("sha256:", 0) != 0) return false;
  const Value* key = record.find("key");
  if (key != nullptr && !key->is_string()) return false;
  const auto current = position_in(key == nullptr ? "" : key->as_string(), prefix);
  if (!current || current->handler != 0) return false;
  Array* groups = groups_of(document, event);
  if (groups == nullptr || current->group >= groups->size()) return false;
  if ((*groups)[current->group] != our_group(cmd, event)) return false;

  const Value vacant = empty_group();
  std::optional<std::size_t> found;
  std::size_t candidates = 0;
  if (saved.is_object()) {
    for (const auto& [old_key, state] : saved.as_object()) {
      if (!state.is_object() || !is_string(state.find("trusted_hash"), *hash)) continue;
      const Value* enabled = state.find("enabled");
      if (enabled != nullptr && !is_true(enabled)) continue;
      const auto old = position_in(old_key, prefix);
      if (!old || old->handler != 0 || old->group > HIGHEST_OLD_GROUP || old->group == current->group) continue;
      if (old->group < groups->size() && (*groups)[old->group] != vacant) continue;
      found = old->group;
      ++candidates;
    }
  }
  // None: Codex trusted this content nowhere in reach; more than one: no certain choice.
  if (candidates != 1) return false;
  while (groups->size() <= *found) groups->push_back(empty_group());
  (*groups)[*found] = std::move((*groups)[current->group]);
  (*groups)[current->group] = empty_group();
  return true;
}

bool is_trusted(const Value& record) {
  return is_string(record.find("trustStatus"), "trusted") || is_string(record.find("trustStatus"), "managed");
}

// Our records of one event.
std::vector<const Value*> records_of(const std::vector<Value>& mine, const CodexEvent& event) {
  std::vector<const Value*> found;
  for (const Value& record : mine) {
    if (event_of(record) == &event) found.push_back(&record);
  }
  return found;
}

// Why the client cannot read the hooks file `path`, in its own words, when one of its warnings
// names that file: the text after "<path>: ", else the whole warning; only its printable
// characters, so that it neither starts a line nor steers the terminal.
std::optional<std::string> unreadable(const Value& snapshot, const std::string& path) {
  const base::json::Array* warnings = snapshot.array_at("warnings");
  if (warnings == nullptr) return std::nullopt;
  const std::string names[] = {path, platform::absolute_path(path).string()};
  for (const Value& warning : *warnings) {
    if (!warning.is_string()) continue;
    const std::string& text = warning.as_string();
    for (const std::string& name : names) {
      const std::size_t at = text.find(name);
      if (at == std::string::npos) continue;
      const std::size_t after = at + name.size();
      const bool has_reason = text.compare(after, 2, ": ") == 0 && text.size() > after + 2;
      return base::printable_only(has_reason ? std::string_view(text).substr(after + 2) : std::string_view(text));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Value> ours(const Value& snapshot, const std::string& path, std::string_view cmd) {
  std::vector<Value> found;
  const Array* hooks = snapshot.array_at("hooks");
  if (hooks == nullptr) return found;
  const std::string source_path = platform::absolute_path(path).string();
  for (const Value& record : *hooks) {
    if (!record.is_object()) continue;
    const CodexEvent* event = event_of(record);
    if (event == nullptr || !is_string(record.find("source"), "user") ||
        !is_string(record.find("sourcePath"), source_path) || !is_string(record.find("handlerType"), "command") ||
        !is_string(record.find("command"), connect::line(cmd, event->command_word, "codex"))) {
      continue;
    }
    found.push_back(record);
  }
  return found;
}

std::pair<Value, std::vector<std::string>> restore_position(const Value& data, const std::string& path,
                                                            std::string_view cmd, const Value& snapshot) {
  Value copy = data;
  std::vector<std::string> moved;
  if (!is_known(snapshot) || is_switched_off(snapshot)) return {std::move(copy), std::move(moved)};
  const std::string source_path = platform::absolute_path(path).string();
  static const Value NOTHING_SAVED = Value::object();
  const Value* saved = snapshot.find("saved");
  const Value& saved_map = saved == nullptr ? NOTHING_SAVED : *saved;
  for (const Value& record : ours(snapshot, path, cmd)) {
    const CodexEvent& event = *event_of(record);
    const std::string prefix = source_path + ":" + std::string(event.key_word) + ":";
    if (restore_one(copy, record, event, prefix, cmd, saved_map)) {
      moved.emplace_back(event.file_name);
    }
  }
  return {std::move(copy), std::move(moved)};
}

std::vector<std::string> lines(const Value& snapshot, const std::string& path, std::string_view cmd,
                               std::string_view language) {
  if (!is_known(snapshot)) return {std::string(connect::text(language, "codex-not-checked"))};
  if (is_switched_off(snapshot)) return {std::string(connect::text(language, "codex-switched-off"))};
  // Codex runs none of the hooks of a file it cannot read, and shows none to trust: its own
  // reason is the line to mend it by.
  if (const std::optional<std::string> why = unreadable(snapshot, path)) {
    return {connect::say(language, "codex-unreadable", {path, *why})};
  }
  const std::vector<Value> mine = ours(snapshot, path, cmd);
  std::vector<std::string> out;
  for (const CodexEvent& event : EVENTS) {
    const std::vector<const Value*> records = records_of(mine, event);
    std::string_view state = "codex-unchecked";
    if (records.size() == 1) {
      const Value* enabled = records[0]->find("enabled");
      const bool trusted = is_trusted(*records[0]);
      if (trusted && is_true(enabled)) {
        state = "codex-enabled";
      } else if (trusted && is_false(enabled)) {
        state = "codex-disabled-kept";
      } else if (is_false(enabled)) {
        state = "codex-disabled-untrusted";
      } else {
        state = "codex-needs-review";
      }
    }
    out.push_back("    Codex " + std::string(event.file_name) + ": " + std::string(connect::text(language, state)));
  }
  return out;
}

std::string trust(const Value& snapshot, const std::string& path, std::string_view cmd) {
  if (!is_known(snapshot)) return is_string(snapshot.find("reason"), NO_PROGRAM) ? "missing" : "unknown";
  if (is_switched_off(snapshot)) return "off";
  static constexpr std::string_view WORDS[] = {"allowed", "disabled", "needs-review"};  // worst last
  const std::vector<Value> mine = ours(snapshot, path, cmd);
  std::size_t worst = 0;
  for (const CodexEvent& event : EVENTS) {
    const std::vector<const Value*> records = records_of(mine, event);
    if (records.size() != 1) return "unknown";
    const Value* enabled = records[0]->find("enabled");
    std::size_t state = 2;
    if (is_trusted(*records[0]) && is_true(enabled)) state = 0;
    if (is_trusted(*records[0]) && is_false(enabled)) state = 1;
    worst = std::max(worst, state);
  }
  return std::string(WORDS[worst]);
}

bool needs_trust(const Value& snapshot, const std::string& path, std::string_view cmd) {
  if (!is_known(snapshot) || is_switched_off(snapshot)) return false;
  const std::vector<Value> mine = ours(snapshot, path, cmd);
  return std::any_of(mine.begin(), mine.end(), [](const Value& record) { return !is_trusted(record); });
}

}  // namespace core::connect::codex
