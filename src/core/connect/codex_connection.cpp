/*
 * Joins Codex's report on the hooks to the files on disk. codex_connection takes a snapshot, lets
 * restore_position compute a repaired document, writes it only if a group moved, then builds the
 * report lines and the result from the latest snapshot. clients starts from the installation
 * record instead and makes status rows for the recorded assistants, asking about Codex's trust
 * only when its hooks are connected.
 */
#include "core/connect/codex_connection.hpp"

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "core/connect/codex_positions.hpp"
#include "core/connect/codex_query.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "core/connect/targets.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::connect {
namespace {

using base::json::Object;
using base::json::Value;

// config.toml's bytes; none when it cannot be read.
std::optional<std::string> config_bytes(const std::string& path) {
  // An unreadable file gives none instead of an error, so two failed reads compare equal and count
  // as no change.
  try {
    return platform::read_regular_if_present(path);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

}  // namespace

CodexOutcome codex_connection(const std::string& home, const std::string& path, const std::string& cmd,
                              const platform::Environment& env, std::string_view language,
                              std::vector<std::string>& lines) {
  const std::string folder = base::path_text::dirname(path);
  const std::string toml = folder + "/config.toml";
  // Read before the query, so that the comparison below covers the whole time the query takes; a
  // move based on the snapshot is given up if these bytes differ by then.
  const std::optional<std::string> before = config_bytes(toml);
  Value snapshot = codex::query(home, folder, env);
  const ReadFile file = read(path);
  auto [repaired, moved] = codex::restore_position(file.document, path, cmd, snapshot);
  if (!moved.empty()) {
    // hooks.json already holds what the caller wrote; say so when only the move is left undone.
    if (config_bytes(toml) != before) throw InstallError("position-skipped", {path, toml});
    std::optional<std::string> kept;
    try {
      kept =
          put(path, file.raw, connect::dump(repaired), copies_folder(home), "codex-" + base::path_text::basename(path));
    } catch (const InstallError& e) {
      // Only "changed" is retold as position-skipped, naming hooks.json in both places; other
      // errors pass through as they are.
      if (e.key() != "changed") throw;
      throw InstallError("position-skipped", {path, path});
    }
    if (kept) lines.push_back(say(language, "kept", {*kept}));
    lines.push_back(say(language, "codex-position", {base::text::join(moved, ", ")}));
    // The first snapshot describes the positions before the move, so the lines and needs_trust
    // below need a fresh one.
    snapshot = codex::query(home, folder, env);
  }
  for (std::string& line : codex::lines(snapshot, path, cmd, language)) lines.push_back(std::move(line));
  return {.moved = !moved.empty(), .needs_trust = codex::needs_trust(snapshot, path, cmd)};
}

std::optional<std::vector<Value>> clients(const std::string& home, const platform::Environment& env,
                                          const CodexQuery& query) {
  ReadFile record;
  try {
    record = connections::read(home);
  } catch (const InstallError&) {
    return std::nullopt;
  }
  if (!record.raw) return std::nullopt;
  const std::string launcher = base::json::string_or_empty(record.document, "launcher");
  const Value* short_value = record.document.find("short");
  // Only a JSON true selects the short name; a missing value or another type, such as the string
  // "true", counts as no.
  const ShortName short_name =
      short_value && short_value->is_bool() && short_value->as_bool() ? ShortName::yes : ShortName::no;
  const base::json::Array* asked = record.document.array_at("assistants");
  std::vector<Value> rows;
  for (const Assistant& assistant : ASSISTANTS) {
    const bool is_asked = asked && std::any_of(asked->begin(), asked->end(), [&](const Value& name) {
                            return name.is_string() && name.as_string() == assistant.key;
                          });
    if (!is_asked) continue;
    Object row;
    row.set("client", assistant.key);
    row.set("title", assistant.title);
    std::vector<Target> targets;
    try {
      targets = _targets(home, assistant.key, "en", nullptr, env);
    } catch (const InstallError&) {
      // A failure here still gives a row, with hooks false and trust null, so one assistant's
      // error does not cost the others theirs.
      row.set("hooks", false);
      row.set("trust", nullptr);
      rows.emplace_back(std::move(row));
      continue;
    }
    // With no target there is no row at all, unlike the failure above.
    if (targets.empty()) continue;
    const Target& target = targets.front();
    const bool hooks = connected(target.data, assistant.key, launcher, short_name);
    row.set("hooks", hooks);
    Value trust;
    // Trust stays null for other assistants and for Codex without connected hooks, which also
    // spares the query.
    if (hooks && assistant.key == "codex") {
      const std::string folder = base::path_text::dirname(target.path);
      const Value snapshot = query ? query(home, folder, env) : codex::query(home, folder, env);
      trust = codex::trust(snapshot, target.path, launcher);
    }
    row.set("trust", std::move(trust));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

}  // namespace core::connect
