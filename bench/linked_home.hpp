// A linked profile made by hand in a temporary home, for the benchmarks of a linked profile's
// hooks: a server address where nothing listens (no request is made while the background
// stamp is kept fresh), its own device and account ids, one project "web" whose folder is
// home/work/web, and the snapshots of the maps the benchmark caches. The whole folder goes
// with the object.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/json.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"
#include "vuziru/linked/background.hpp"
#include "vuziru/state/state.hpp"

namespace bench {

class LinkedHome {
 public:
  // `name` names the temporary folder, with this process's id.
  explicit LinkedHome(const std::string& name) {
    namespace fs = std::filesystem;
    root = fs::temp_directory_path() / (name + "-" + std::to_string(platform::process_id()));
    fs::remove_all(root);
    home = root / "home";
    project = home / "work" / "web";
    fs::create_directories(project);
    const fs::path folder = home / ".talvonix" / "vuziru";
    fs::create_directories(folder);
    profile = (folder / "profile.json").string();
    cache = folder / "profile.cache";
    base::json::Object raw;
    raw.set("url", base::json::Value("http://127.0.0.1:9"));
    raw.set("device_id", base::json::Value("dev-bench"));
    raw.set("account_id", base::json::Value("acct-bench"));
    raw.set("project", base::json::Value("p-bench"));
    raw.set("project_alias", base::json::Value("web"));
    raw.set("project_name", base::json::Value("Web"));
    raw.set("folder", base::json::Value(project.string()));
    platform::replace_file(profile, base::json::dump(base::json::Value(raw)));
    m_cfg = raw;
    m_cfg.set("cache_dir", base::json::Value(cache.string()));
    env["HOME"] = home.string();
    env["PATH"] = "/usr/bin:/bin";
    env["LANG"] = "C.UTF-8";
    env["TZ"] = "UTC";
  }
  ~LinkedHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  LinkedHome(const LinkedHome&) = delete;
  LinkedHome& operator=(const LinkedHome&) = delete;

  // A new snapshot of the server's maps, as a sync caches it, at the next revision.
  void cache_maps(const std::string& html) {
    base::json::Object files;
    files.set("maps.html", base::json::Value(html));
    base::json::Object snapshot;
    snapshot.set("revision", base::json::Value(++m_revision));
    snapshot.set("files", base::json::Value(std::move(files)));
    vuziru::state::save_snapshot(m_cfg, base::json::Value(std::move(snapshot)));
  }

  // The background stamp made fresh, so that a hook starts no watcher.
  void keep_stamp_fresh() const { platform::touch_file(cache / vuziru::linked::background::STAMP_NAME); }

  std::filesystem::path root, home, project, cache;
  std::string profile;
  platform::Environment env;

 private:
  base::json::Object m_cfg;
  std::int64_t m_revision = 0;
};

}  // namespace bench
