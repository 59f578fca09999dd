// A home for the backup tests: a temporary folder with a HOME in it, the program's variables
// cleared, a configuration file written and loaded, and small helpers to read a memory copy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "core/backup/create.hpp"
#include "core/backup/format.hpp"
#include "core/backup/inventory.hpp"
#include "core/backup/restore.hpp"
#include "core/backup/validate.hpp"
#include "core/config/config.hpp"
#include "support/env_var.hpp"
#include "support/sandbox.hpp"
#include "support/temp_folder.hpp"

namespace backup_test {

namespace fs = std::filesystem;
using base::json::Value;

class World {
 public:
  World() {
    fs::create_directories(home);
    m_home.set(home.string());
    for (const char* name : {"TALVONIX_CONFIG", "USERPROFILE", "CLAUDE_CONFIG_DIR", "CODEX_HOME"}) {
      m_cleared.push_back(std::make_unique<support::EnvVar>(name));
      m_cleared.back()->unset();
    }
  }

  // Writes config.json in the home's .talvonix folder with `text` and loads it.
  core::config::Config configure(const std::string& text = R"({"version": 1, "language": "en"})") {
    write(home / ".talvonix/config.json", text);
    return core::config::load();
  }

  fs::path write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    support::write_file(path, text);
    return path;
  }

  Value manifest(const fs::path& copy) const {
    return base::json::parse(platform_test::read_text(copy / "manifest.json"));
  }

  // Replaces the copy's manifest by `change` applied to it, in the same text form.
  void edit_manifest(const fs::path& copy, const std::function<void(Value&)>& change) const {
    Value m = manifest(copy);
    change(m);
    fs::remove(copy / "manifest.json");
    core::backup::_write_json((copy / "manifest.json").string(), m);
  }

  // The message of the BackupError that `action` throws, or "" when it throws none.
  static std::string refusal(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::backup::BackupError& e) {
      return e.what();
    }
    return "";
  }

  platform_test::TempFolder dir;
  fs::path home = dir / "home";
  fs::path data = home / ".talvonix";

 private:
  support::EnvVar m_home{"HOME"};
  std::vector<std::unique_ptr<support::EnvVar>> m_cleared;
};

}  // namespace backup_test
