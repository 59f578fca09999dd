/*
 * Narrows the linked profile to one project, makes that project the configuration of the whole
 * process, and hands the remaining words to the word-match command. The order of the steps counts:
 * default_cache fills cache_dir, owner_folder derives the folder from it, and both the project and
 * its index are placed there.
 */
#include "vuziru/linked/local_read.hpp"

#include <filesystem>
#include <optional>

#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "maps/trigrams/trigram_command.hpp"
#include "platform/environment.hpp"
#include "vuziru/linked/workspace.hpp"

namespace vuziru::linked::local_read {

int main(const std::vector<std::string>& words) {
  const std::string path = workspace::profile_path();
  const std::string here = platform::current_folder().string();
  std::optional<std::string> named = platform::get_env(std::string(PROJECT_VARIABLE));
  if (named && named->empty()) named.reset();
  base::json::Object selected = workspace::selected(workspace::read_profile(path), here, named);
  workspace::join_session(selected);
  workspace::default_cache(selected, path);
  const std::filesystem::path owner = workspace::owner_folder(selected);
  core::config::Project project = workspace::project(selected, owner, std::nullopt);
  project.root = owner.string();  // never the profile's folder: the index serves the owner
  // The listings are Russian whatever the user chose; no archive is read.
  core::config::Config base;
  base.language = "ru";
  core::config::Config cfg = workspace::one_project(selected, base, project, owner);
  // one_project prefers a language, archives and map_review that the profile itself holds, so base
  // alone does not settle them. They are set again here, before hand_over.
  cfg.language = "ru";
  cfg.archives.clear();
  cfg.map_review = base::json::Value();
  workspace::hand_over(cfg);
  // Checked after the workspace is built, so a broken profile is reported ahead of a wrong word.
  if (words.size() < 2 || words[0] != "recall" || words[1] != "words") {
    core::config::output::print_error(std::string(ONLY_RECALL_WORDS));
    return 1;
  }
  // `recall words alpha beta` passes on {alpha, beta}; the two words alone pass on an empty list.
  return maps::trigrams::run({words.begin() + 2, words.end()});
}

}  // namespace vuziru::linked::local_read
