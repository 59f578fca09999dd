/*
 * Forwards calls to an optionally installed table of function pointers and gives a fixed answer or
 * an error when it cannot. A forwarding operation takes its own shared reference through
 * provider(), tests the entry where it may be null, and calls it after the lock is released.
 * Without a component, the start thread's operations and the word hint fall back to plain values,
 * while the map lookups throw NotInstalled unless their input already settles the answer. The
 * installed pointer is the only shared state, so a newly installed table serves the calls that
 * fetch it afterwards.
 */
#include "core/hook/hint_features.hpp"

#include <mutex>
#include <utility>

namespace core::hook::hint_features {

namespace {

// Guards only the pointer below, never a running component operation.
std::mutex g_mutex;
std::shared_ptr<const Provider> g_installed;

// The provider in force, shared for the length of one call.
std::shared_ptr<const Provider> provider() {
  // Copying under the lock raises the reference count before another thread can replace the
  // pointer. The lock ends on return, so a component operation may itself call back into these
  // functions without deadlock.
  std::lock_guard lock(g_mutex);
  return g_installed;
}

}  // namespace

NotInstalled::NotInstalled() : std::runtime_error("Zez map component is not installed") {}

void install_provider(std::shared_ptr<const Provider> provider) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(provider);
}

// True only for the moment of the call: another thread may install or remove the component right
// after, so the other operations fetch the provider again themselves.
bool available() { return provider() != nullptr; }

std::vector<base::json::Value> review_hook(const base::json::Value& event, std::string_view assistant,
                                           const config::Config& cfg, const platform::Environment& env,
                                           std::string_view phase, std::int64_t deadline_ns) {
  return {};
}

std::optional<std::string> write_request_line(const base::json::Value& event, const config::Config& cfg) {
  // Called without a null test, as are start_context and word_hint, so whoever installs a Provider
  // must set these three entries.
  if (const auto p = provider()) return p->write_request_line(event, cfg);
  return std::nullopt;
}

std::optional<int> run_command(const std::vector<std::string>& argv) { return std::nullopt; }

std::string cli_help() { return ""; }

void background(const config::Config& cfg) {}

void prepare() {}

StartContext start_context(const StartContextArgs& args) {
  if (const auto p = provider()) return p->start_context(args);
  // With no project the row stays untouched, so "maps" and "facts" are not reported for a folder
  // that has none.
  if (args.project != nullptr) {
    args.row.set("maps", "pro-required");
    args.row.set("facts", "pro-required");
  }
  return StartContext{};
}

WordHint word_hint(const WordHintArgs& args) {
  if (const auto p = provider()) return p->word_hint(args);
  base::json::Value record = base::json::Value::object();
  // The record must carry "state" even here, because callers are promised that key.
  record.set("state", ABSENT);
  return WordHint{{}, std::move(record)};
}

std::vector<std::string> record_names(const std::vector<config::Project>& projects,
                                      const std::vector<base::json::Value>& sources, const hook::Clock& clock,
                                      double deadline) {
  const auto p = provider();
  // A missing component and a component lacking this entry look the same to the caller. The local
  // `p` keeps the table alive until the call returns.
  if (!p || !p->record_names) throw NotInstalled();
  return p->record_names(projects, sources, clock, deadline);
}

Lookup lookup_all(const LookupArgs& args) {
  const auto p = provider();
  if (!p || !p->lookup_all) throw NotInstalled();
  return p->lookup_all(args);
}

std::optional<std::string> maps_path(const base::json::Value& event, const config::Config& cfg) {
  const auto p = provider();
  // Differs from the lookups above: no component is an ordinary "none", but an installed component
  // without this entry throws.
  if (!p) return std::nullopt;
  if (!p->maps_path) throw NotInstalled();
  return p->maps_path(event, cfg);
}

base::json::Value cards(const CardsArgs& args) {
  // Tested before the provider is fetched, so a rule set that wants no cards works without the
  // component; `args.row` is left as it was.
  if (args.cards_rule == hook::Cards::ignore) return base::json::Value::object();
  const auto p = provider();
  if (!p || !p->cards) throw NotInstalled();
  return p->cards(args);
}

CardLines card_lines(std::string_view language, const std::vector<std::string>& words, const base::json::Value& on_map,
                     std::set<std::string>& named, const std::function<std::string(std::string_view)>& shown) {
  // Size is asked only of objects and arrays. Null, {} and [] return here with `named` unchanged;
  // a string or number goes on to the component, or throws when there is none.
  if (on_map.is_null() || ((on_map.is_object() || on_map.is_array()) && on_map.size() == 0)) {
    return CardLines{};
  }
  const auto p = provider();
  if (!p || !p->card_lines) throw NotInstalled();
  return p->card_lines(language, words, on_map, named, shown);
}

std::string card_open() {
  const auto p = provider();
  if (!p || !p->card_open) throw NotInstalled();
  return p->card_open();
}

std::set<std::string> map_tools(const std::vector<base::json::Value>& sources) {
  const auto p = provider();
  if (!p || !p->map_tools) throw NotInstalled();
  return p->map_tools(sources);
}

std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken, const std::set<std::string>& tools) {
  const auto p = provider();
  // Throws rather than returning an empty list, so a caller can tell "no component" from "no terms
  // found".
  if (!p || !p->atlas_terms) throw NotInstalled();
  return p->atlas_terms(text, names, taken, tools);
}

std::vector<std::string> _card_line(std::string_view language, const base::json::Value& card,
                                    std::optional<std::int64_t> room) {
  const auto p = provider();
  if (!p || !p->_card_line) throw NotInstalled();
  return p->_card_line(language, card, room);
}

std::string _cards_line(std::string_view language, const base::json::Value& found,
                        const std::optional<std::string>& word) {
  const auto p = provider();
  if (!p || !p->_cards_line) throw NotInstalled();
  return p->_cards_line(language, found, word);
}

std::optional<std::string> maps_line(const config::Project* project, const base::json::Value& text,
                                     const std::string& secrets, base::json::Value& row) {
  const auto p = provider();
  // The start thread's optional lines give none instead of throwing, both for an absent component
  // and a null entry, and `row` is then not written.
  if (!p || !p->maps_line) return std::nullopt;
  return p->maps_line(project, text, secrets, row);
}

std::optional<std::string> facts_line(const config::Project* project, const base::json::Value& text,
                                      const std::string& secrets, base::json::Value& row) {
  const auto p = provider();
  if (!p || !p->facts_line) return std::nullopt;
  return p->facts_line(project, text, secrets, row);
}

std::optional<std::string> _offer(const base::json::Value& text, const config::Config& cfg,
                                  const platform::Environment& env, const std::string& folder,
                                  const config::Project* project, std::string_view source, base::json::Value& row) {
  const auto p = provider();
  // Same fallback as maps_line, so no offer and no "offer" entry in the row result from a null
  // entry.
  if (!p || !p->_offer) return std::nullopt;
  return p->_offer(text, cfg, env, folder, project, source, row);
}

}  // namespace core::hook::hint_features
