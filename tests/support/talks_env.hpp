// Test helpers for the chat-archive tests: one environment variable set for the length of a
// test, and a configuration file of the test's own that settings() loads afresh.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "core/talks/settings.hpp"
#include "platform/environment.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace talks_test {

using support::EnvVar;

// TALVONIX_CONFIG pointed at a file holding `json`; the kept configuration is dropped on
// every change and at the end, so no other test sees this one.
class Settings {
 public:
  explicit Settings(const std::string& json) : m_var("TALVONIX_CONFIG") { use(json); }
  ~Settings() { core::talks::_forget_settings(); }
  void use(const std::string& json) {
    const auto path = m_dir / "config.json";
    platform_test::write_text(path, json);
    m_var.set(path.string());
    core::talks::_forget_settings();
  }

 private:
  platform_test::TempFolder m_dir;
  EnvVar m_var;
};

}  // namespace talks_test
