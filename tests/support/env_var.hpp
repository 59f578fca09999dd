// One environment variable set (or removed) for the length of a test, then put back as it was.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.hpp"

namespace support {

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

}  // namespace support
