/*
 * Locates each assistant's settings file, reads it and works out the document it should hold,
 * without writing to disk. _targets() gathers path, bytes and parsed document for each assistant
 * chosen; _settings() then turns one such document into the wanted one.
 * refuse_unwritable_settings() takes the same target list with a parallel list of change flags,
 * and has to run before the first write.
 */
#include "core/connect/targets.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/connections_retention.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/connect/settings_file.hpp"
#include "platform/files.hpp"

namespace core::connect {
namespace {

std::string settings_in(const std::string& folder, const Assistant& assistant) {
  return folder + "/" + std::string(assistant.file);
}

}  // namespace

std::string settings_path(const std::string& home, std::string_view key, const platform::Environment& env) {
  for (const Assistant& assistant : ASSISTANTS) {
    if (assistant.key == key) return settings_in(config::client_folder(home, assistant.key, env), assistant);
  }
  throw std::invalid_argument("no assistant " + std::string(key));
}

void refuse_unwritable_settings(const std::vector<Target>& targets, const std::vector<bool>& changes) {
  for (const Target& target : targets) refuse_other_owner(target.path);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!changes[i]) continue;
    // Links are followed because put() makes its temporary file beside the real file and moves it
    // over that; the folder holding the link doesn't matter.
    const std::string real = platform::resolve_path(targets[i].path).string();
    if (!platform::can_write_into(base::path_text::dirname(real))) {
      throw InstallError("no-write-settings", {targets[i].path});
    }
  }
}

bool _takes(std::string_view key, std::optional<std::string_view> named,
            const std::optional<std::vector<std::string>>& among) {
  // `named` wins outright: "codex" is taken even when `among` lists only "claude". An empty
  // `among` takes none, an absent one takes all.
  if (named) return *named == key;
  return !among || std::find(among->begin(), among->end(), key) != among->end();
}

std::vector<Target> _targets(const std::string& home, std::optional<std::string_view> named, std::string_view language,
                             std::vector<std::string>* notes, const std::optional<platform::Environment>& env,
                             const std::optional<std::vector<std::string>>& among) {
  const platform::Environment environment = env ? *env : platform::env_snapshot();
  std::vector<Target> targets;
  for (const Assistant& assistant : ASSISTANTS) {
    if (!_takes(assistant.key, named, among)) continue;
    const std::string folder = config::client_folder(home, assistant.key, environment);
    if (!platform::is_folder(folder)) {
      // Without `notes` even a named assistant is skipped silently, so the list can come back
      // empty.
      if (notes == nullptr) continue;
      if (named) throw InstallError("absent", {std::string(assistant.title), folder});
      notes->push_back(say(language, "missing", {std::string(assistant.title), folder}));
      continue;
    }
    std::string path = settings_in(folder, assistant);
    ReadFile file = read(path);
    targets.push_back({std::string(assistant.key), std::string(assistant.title), std::move(path), std::move(file.raw),
                       std::move(file.document)});
  }
  return targets;
}

std::optional<base::json::Value> _settings(const base::json::Value& data, std::string_view key, std::string_view cmd,
                                           const std::string& path, ShortName short_name) {
  // with_ours() may take our groups out and append them again behind other people's, so a document
  // already connected must bypass it or its order could change.
  base::json::Value merged = connected(data, key, cmd, short_name) ? data : with_ours(data, key, cmd, path, short_name);
  merged = connections::extend(merged, key, path);
  // Compared after extend(), since a connected document may still need that step's change.
  if (merged == data) return std::nullopt;
  return merged;
}

}  // namespace core::connect
