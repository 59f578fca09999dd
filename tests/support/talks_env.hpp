// Test helpers for the chat-archive tests: one environment variable set for the length of a
// test, and a configuration file of the test's own that settings() loads afresh.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "core/talks/settings.hpp"
#include "platform/environment.hpp"
#include "support/temp_folder.hpp"

namespace talks_test {

// Sets (or removes) one environment variable, and puts it back as it was.
class EnvVar {
 public:
  explicit EnvVar(std::string name) : m_name(std::move(name)), m_saved(platform::get_env(m_name)) {}
  ~EnvVar() {
    if (m_saved) {
      platform::set_env(m_name, *m_saved);
    } else {
      platform::unset_env(m_name);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  void set(const std::string& value) { platform::set_env(m_name, value); }
  void unset() { platform::unset_env(m_name); }

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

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
