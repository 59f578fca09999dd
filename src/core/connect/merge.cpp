#include "core/connect/merge.hpp"

#include <algorithm>

#include "base/regex.hpp"
#include "base/text_utf8.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"

namespace core::connect {

using base::json::Array;
using base::json::Object;
using base::json::Value;

namespace {

// Calls visit(event, entry) for every entry of every group of every event under "hooks", in
// file order, passing over each level of another shape. V is Value or const Value.
template <typename V, typename Visit>
void each_entry(V& data, Visit&& visit) {
  V* hooks = data.find("hooks");
  if (hooks == nullptr || !hooks->is_object()) return;
  auto& events = hooks->as_object();
  for (std::size_t i = 0; i < events.size(); ++i) {
    V& groups = events.value_at(i);
    if (!groups.is_array()) continue;
    for (V& group : groups.as_array()) {
      V* entries = group.find("hooks");
      if (entries == nullptr || !entries->is_array()) continue;
      for (V& entry : entries->as_array()) visit(events.key_at(i), entry);
    }
  }
}

// A regex subject must be valid UTF-8 (a Subject throws otherwise); a text that is not, such
// as one holding a lone surrogate kept from a "\ud800" escape, cannot be ours.
bool is_match(const base::regex::Regex& pattern, const std::string& text, bool whole) {
  if (!base::text::is_valid_utf8(text)) return false;
  const base::regex::Subject subject(text);
  try {
    return (whole ? pattern.fullmatch(subject) : pattern.search(subject)).has_value();
  } catch (const base::regex::RegexError&) {
    // The engine gave up (a huge text of blanks makes the patterns backtrack a lot). No entry
    // or rule of ours is like that, and a stranger's odd file must not stop every command.
    return false;
  }
}

std::vector<std::string> wanted_rules(std::string_view cmd, ShortName short_name) {
  std::vector<std::string> out = rules(cmd);
  if (short_name == ShortName::yes) {
    for (std::string& rule : rules(LAUNCHER)) out.push_back(std::move(rule));
  }
  return out;
}

// The member `key` of `object`, added as the last key with the value `empty` when absent.
// Throws InstallError "shape" naming `name` when the member is there with another type.
Value& place(Object& object, std::string_view key, Value empty, const std::string& path, std::string name) {
  Value* found = object.find(key);
  if (found == nullptr) return object.set(std::string(key), std::move(empty));
  if (found->kind() != empty.kind()) {
    throw InstallError("shape", {path, std::move(name), empty.is_object() ? "{...}" : "[...]"});
  }
  return *found;
}

// The Codex road that keeps every position: each entry of ours becomes the current entry of
// the event it stands under, at the same index of the same group. Codex trusts a hook by its
// event, group index and entry index, so nothing may move.
Value replaced(const Value& data, std::string_view assistant, std::string_view cmd) {
  Value out = data;
  each_entry(out, [&](const std::string& event, Value& entry) {
    if (!_ours(entry)) return;
    for (const Hook& hook : HOOKS) {
      if (hook.event == event) entry = hook_entry(cmd, hook.word, assistant);
    }
  });
  return out;
}

}  // namespace

bool _ours(const Value& hook) {
  return hook.string_at("command") != nullptr && is_match(line_pattern(), _text(hook), false);
}

std::vector<Found> _lines(const Value& data) {
  std::vector<Found> out;
  each_entry(data, [&](const std::string& event, const Value& entry) {
    if (_ours(entry)) out.push_back({event, _text(entry)});
  });
  return out;
}

const Array* _allow(const Value& data) {
  const Value* permissions = data.object_at("permissions");
  return permissions == nullptr ? nullptr : permissions->array_at("allow");
}

Array* _allow(Value& data) {
  Value* permissions = data.find("permissions");
  Value* allow = permissions == nullptr ? nullptr : permissions->find("allow");
  return allow != nullptr && allow->is_array() ? &allow->as_array() : nullptr;
}

bool _rule_ours(const Value& found) { return found.is_string() && is_match(rule_pattern(), found.as_string(), true); }

bool connected(const Value& data, std::string_view assistant, std::string_view cmd, ShortName short_name) {
  std::vector<Found> wanted;
  for (const Hook& hook : HOOKS) {
    wanted.push_back({std::string(hook.event), _text(hook_entry(cmd, hook.word, assistant))});
  }
  std::vector<Found> found = _lines(data);
  std::sort(wanted.begin(), wanted.end());
  std::sort(found.begin(), found.end());
  if (found != wanted) return false;
  if (assistant != "claude") return true;
  std::vector<std::string> ours;
  if (const Array* allow = _allow(data)) {
    for (const Value& rule : *allow) {
      if (_rule_ours(rule)) ours.push_back(rule.as_string());
    }
  }
  return ours == wanted_rules(cmd, short_name);
}

Value without(const Value& data, std::string_view assistant) {
  Value out = data;
  // Codex keys its trust in a hook by the position of its group, so a group of ours is emptied
  // there rather than dropped: dropping it would move every later group. Only the emptied
  // groups at the end of a list go, since no group comes after them.
  const bool keeps_empty_groups = assistant == "codex";
  if (Value* hooks = out.find("hooks"); hooks != nullptr && hooks->is_object()) {
    Object& events = hooks->as_object();
    bool has_removed_event = false;
    for (std::size_t i = 0; i < events.size();) {
      Value& groups = events.value_at(i);
      bool has_dropped_group = false;
      if (groups.is_array()) {
        Array& list = groups.as_array();
        std::vector<bool> emptied;  // per group kept: whether taking ours out left it empty
        for (auto group = list.begin(); group != list.end();) {
          Value* entries = group->find("hooks");
          if (entries == nullptr || !entries->is_array()) {
            emptied.push_back(false);
            ++group;
            continue;
          }
          Array& items = entries->as_array();
          const auto tail = std::remove_if(items.begin(), items.end(), [](const Value& v) { return _ours(v); });
          const bool had_ours = tail != items.end();
          items.erase(tail, items.end());
          if (had_ours && items.empty() && !keeps_empty_groups) {
            group = list.erase(group);
            has_dropped_group = true;
          } else {
            emptied.push_back(had_ours && items.empty());
            ++group;
          }
        }
        while (!list.empty() && emptied.back()) {
          list.pop_back();
          emptied.pop_back();
          has_dropped_group = true;
        }
        if (has_dropped_group && list.empty()) {
          const std::string event = events.key_at(i);
          events.erase(event);
          has_removed_event = true;
          continue;
        }
      }
      ++i;
    }
    if (has_removed_event && events.empty()) out.as_object().erase("hooks");
  }
  if (assistant == "claude") {
    if (Array* allow = _allow(out)) {
      const auto tail = std::remove_if(allow->begin(), allow->end(), [](const Value& v) { return _rule_ours(v); });
      if (tail != allow->end()) {
        allow->erase(tail, allow->end());
        if (allow->empty()) {
          Object& permissions = out.find("permissions")->as_object();
          permissions.erase("allow");
          if (permissions.empty()) out.as_object().erase("permissions");
        }
      }
    }
  }
  return out;
}

Value with_ours(const Value& data, std::string_view assistant, std::string_view cmd, const std::string& path,
                ShortName short_name) {
  if (assistant == "codex") {
    std::vector<std::string> events;
    for (Found& found : _lines(data)) events.push_back(std::move(found.event));
    std::sort(events.begin(), events.end());
    if (events == std::vector<std::string>{"SessionStart", "UserPromptSubmit"}) return replaced(data, assistant, cmd);
  }
  Value out = without(data, assistant);
  Object& top = out.as_object();
  Object& hooks = place(top, "hooks", Value::object(), path, "hooks").as_object();
  for (const Hook& hook : HOOKS) {
    // A new group every time, never an existing one: ours then comes after every foreign group.
    Object group;
    group.set("hooks", Array{hook_entry(cmd, hook.word, assistant)});
    Value& groups = place(hooks, hook.event, Value::array(), path, "hooks." + std::string(hook.event));
    groups.push_back(Value(std::move(group)));
  }
  if (assistant == "claude") {
    Object& permissions = place(top, "permissions", Value::object(), path, "permissions").as_object();
    Value& allow = place(permissions, "allow", Value::array(), path, "permissions.allow");
    for (std::string& rule : wanted_rules(cmd, short_name)) allow.push_back(std::move(rule));
  }
  return out;
}

}  // namespace core::connect
