// core/report/setup_parts.cpp: the parts "environment", "config" and "settings": what is set
// from outside (by role, never by value), where the configuration comes from and what breaks
// it, and the settings with the data folder and the chat folders.
#include <algorithm>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/report/report.hpp"
#include "core/talks/secrets.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system_facts.hpp"

namespace core::report {

namespace {

inline constexpr std::uint64_t GB = 1073741824;

std::string value_of(const platform::Environment& env, const std::string& name) {
  const auto found = env.find(name);
  return found == env.end() ? std::string() : found->second;
}

// The kind of breakage of a configuration that does not load, from what stands at its place
// and from the text of its error (what follows "<path>: ").
std::string breakage(const std::string& path, bool is_named, const std::string& said) {
  std::optional<std::string> what;
  try {
    what = _what(path);
  } catch (const platform::OsError&) {
    // no answer: told as a file that cannot be read
  }
  if (!what) return "the file cannot be read";
  if (is_named && *what != "file") return "the file named in TALVONIX_CONFIG is not there";
  if (*what != "file") return no_file("the place of the file");
  if (said.starts_with("not valid JSON (")) return "not valid JSON";
  if (said.starts_with("the key ") && said.ends_with(" is given twice")) return "a key is given twice";
  if (said.starts_with("cannot be read: ")) return "the file cannot be read";
  return "a value is not what it must be";
}

}  // namespace

std::vector<std::string> _environment(const platform::Environment& env) {
  // The runtime's own variables of the script form are not looked at: a built program has no
  // runtime that reads them, and its command is always fixed.
  std::vector<std::string> set;
  for (const auto& [name, title] : ENVIRONMENT) {
    if (!value_of(env, std::string(name)).empty()) set.emplace_back(title);
  }
  if (set.empty()) return {"environment: nothing is set from outside"};
  std::string line = "environment: set from outside - ";
  for (std::size_t i = 0; i < set.size(); ++i) line += (i ? std::string(SEP) : std::string()) + set[i];
  return {line};
}

ConfigPart _config(const platform::Environment& env) {
  const std::string home = config::_home(env);
  std::string named = value_of(env, "TALVONIX_CONFIG");
  if (named.starts_with("~/")) named = base::path_text::join(home, named.substr(2));
  const std::string path = named.empty() ? config::default_path(env) : named;
  config::Config cfg;
  try {
    cfg = config::load(std::nullopt, env);
  } catch (const config::ConfigError& error) {
    const std::string text = error.what();
    const std::string lead = path + ": ";
    const std::string said = text.starts_with(lead) ? text.substr(lead.size()) : std::string();
    return {"config: broken - " + breakage(path, !named.empty(), said) + "; `talvonix where` says it in full",
            std::nullopt};
  }
  if (!cfg.path) {
    try {
      (void)_what(path);
    } catch (const platform::OsError&) {
      return {"config: the place of the file cannot be looked at (" + _kind(std::current_exception()) +
                  ") - the program works by its defaults",
              std::move(cfg)};
    }
    return {"config: no file - the program works by its defaults", std::move(cfg)};
  }
  return {named.empty() ? "config: a file at the usual place" : "config: the file named in TALVONIX_CONFIG",
          std::move(cfg)};
}

std::vector<std::string> _settings(const config::Config& cfg, const platform::Environment& env) {
  const std::string home = config::_home(env);
  std::string line = "settings: language " + (cfg.language == "en" || cfg.language == "ru" ? cfg.language : "?");
  line += std::string(SEP) + "hint " + (cfg.recall ? "on" : "off");
  line += std::string(SEP) + "thread " + (cfg.start ? "on" : "off");
  if (cfg.serve_port != config::SERVE_PORT) {
    line += std::string(SEP) + "port of the maps page " + std::to_string(cfg.serve_port) + " (changed)";
  }
  std::vector<std::string> told{line};

  const std::string usual = base::path_text::join(home, ".talvonix");
  const bool is_usual = config::same_folder(cfg.data_dir, usual) ||
                        platform::normalize_path(cfg.data_dir) == platform::normalize_path(usual);
  const std::string verdict = _told([&]() -> std::string {
    if (_what(cfg.data_dir) != "folder") return "absent";
    const bool writable = platform::can_write_into(cfg.data_dir);
    return std::string("there, ") + (writable ? "writable" : "not writable") + ", " +
           std::to_string(platform::free_bytes(cfg.data_dir) / GB) + " GB free";
  });
  told.push_back("data folder: " + std::string(is_usual ? "the usual one" : "named in the config") + ", " + verdict);
  // A list that cannot be read masks nothing, as a missing one does, but unlike a missing one
  // the person meant it to be in force.
  if (talks::is_secret_list_unreadable(base::path_text::join(cfg.data_dir, "secrets.txt"))) {
    told.push_back("secret list: there, but cannot be read - none of its secrets is masked");
  }

  std::vector<std::pair<std::string, std::string>> archives = cfg.archives;
  std::sort(archives.begin(), archives.end());
  for (const auto& archive : archives) {
    const std::string& name = archive.first;
    const std::string& folder = archive.second;
    const bool is_named =
        std::find(cfg.named_archives.begin(), cfg.named_archives.end(), name) != cfg.named_archives.end();
    const std::string there = _told([&] { return std::string(_what(folder) == "folder" ? "there" : "absent"); });
    told.push_back("chats of " + name + ": " + (is_named ? "a folder named in the config" : "the usual folder") + ", " +
                   there);
  }
  return told;
}

}  // namespace core::report
