/*
 * Builds the settings an assistant needs and judges whether given ones already match. Connecting
 * and checking the hooks is left to core::connect, and for the key "claude" this code adds the
 * launcher's permission rules around that. Both directions first take those rules out, so
 * core::connect works on a document without them. Both also call load() first, so that the widened
 * patterns are in force.
 */
#include "vuziru/setup/assistant_settings.hpp"

#include <algorithm>

#include "core/connect/connections_record.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/targets.hpp"
#include "vuziru/setup/launcher_words.hpp"

namespace vuziru::setup {
namespace {

using base::json::Array;
using base::json::Value;

// Entries that are not strings match nothing, so take_out() leaves them in the list.
bool is_one_of(const Value& rule, const std::vector<std::string>& rules) {
  return rule.is_string() && std::find(rules.begin(), rules.end(), rule.as_string()) != rules.end();
}

void take_out(Array& allow, const std::vector<std::string>& rules) {
  std::erase_if(allow, [&](const Value& rule) { return is_one_of(rule, rules); });
}

// The permission rules of the launcher's forms, in order: core::connect::rules() of each.
std::vector<std::string> rules_of(const std::vector<std::string>& forms) {
  std::vector<std::string> out;
  for (const std::string& form : forms) {
    for (std::string& rule : core::connect::rules(form)) out.push_back(std::move(rule));
  }
  return out;
}

// Whether `data` is as settings() writes it for the launcher typed as `forms`.
bool written_in(const Value& data, std::string_view key, std::string_view cmd, const std::vector<std::string>& forms) {
  load();
  if (key != "claude") return core::connect::connected(data, key, cmd);
  const std::vector<std::string> full = rules_of(forms);
  const std::vector<std::string> word = core::connect::rules(SHORT);
  Value copy = data;
  Array* allow = core::connect::_allow(copy);
  if (allow == nullptr) return false;
  // Collected in document order with duplicates kept, so the comparison below checks order and
  // count as well. With full rules A, B and word rule C, the lists A, B and A, B, C pass, while B,
  // A and A, B, A fail.
  std::vector<std::string> ours;
  for (const Value& rule : *allow) {
    if (is_one_of(rule, full) || is_one_of(rule, word)) ours.push_back(rule.as_string());
  }
  std::vector<std::string> with_word = full;
  with_word.insert(with_word.end(), word.begin(), word.end());
  if (ours != full && ours != with_word) return false;
  take_out(*allow, full);
  take_out(*allow, word);
  return core::connect::connected(copy, key, cmd);
}

}  // namespace

void load() { core::connect::widen_patterns(); }

std::vector<std::string> launcher_rules(const std::string& launcher) { return rules_of(typed(launcher)); }

std::optional<Value> settings(const Value& data, std::string_view key, std::string_view cmd, const std::string& path,
                              const std::string& launcher) {
  load();
  if (key != "claude") return core::connect::_settings(data, key, cmd, path);
  const std::vector<std::string> extra = launcher_rules(launcher);
  Value work = data;
  // The rules are removed wherever they stand and appended again below, which clears duplicates
  // and fixes their order.
  if (Array* allow = core::connect::_allow(work)) take_out(*allow, extra);
  std::optional<Value> made = core::connect::_settings(work, key, cmd, path);
  // None from _settings() means the hooks needed no change, so the stripped copy carries on and
  // still gets its rules back.
  Value result = made ? std::move(*made) : std::move(work);
  // _settings has put "permissions"."allow" in place (or refused its shape); only an object
  // that already was connected can reach here without it, and then it is made.
  if (core::connect::_allow(result) == nullptr) {
    if (result.find("permissions") == nullptr) result.set("permissions", Value::object());
    result.find("permissions")->set("allow", Value::array());
  }
  Array& allow = *core::connect::_allow(result);
  for (const std::string& rule : extra) allow.emplace_back(rule);
  // Compared with the untouched input: an allow list X, A, Y with launcher rule A becomes X, Y, A
  // and is written, and the next run finds it equal and returns none.
  if (result == data) return std::nullopt;
  return result;
}

bool written(const Value& data, std::string_view key, std::string_view cmd, const std::string& launcher) {
  return written_in(data, key, cmd, typed(launcher));
}

bool written_as_recorded(const Value& data, std::string_view key, std::string_view cmd, const std::string& launcher,
                         const std::string& home) {
  std::vector<std::string> forms = paths(launcher);
  // The short word counts only on a clear yes in the record; the present PATH plays no part.
  if (core::connect::connections::written_short(home, cmd) == core::connect::ShortName::yes) forms.emplace_back(SHORT);
  return written_in(data, key, cmd, forms);
}

}  // namespace vuziru::setup
