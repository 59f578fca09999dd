// tests/core/talks/secret_samples.hpp
//
// What the secret tests share: texts that mix every rule's pieces, and a secrets.txt of the
// test's own in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/secret_list.hpp"
#include "support/temp_folder.hpp"

namespace core_talks_test {

inline std::vector<std::string> mixed_texts() {
  return {
      "export DB_PASSWORD=hunter2 && curl -H \"Authorization: Token abc\" https://x",
      R"({"token": "{\"password\": \"p1\"}", "api_key": "sk-abcdefghijklmnopqrstuv"})",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nsecret: x y",
      "Пароль 🔑: password=секрет и token=abc; babab dabab gabab fabab habab jabab kabab "
      "labab mabab",
      "printf '%s\\n' 'letmein' | sudo -S true; noPasswd: z AKIAIOSFODNN7EXAMPLE",
      "my list: letmein, open sesame, trustno1trustno1, s3cr3t-Pa55",
      "-----BEGIN X----------END X----- Authorization: Digest a=1, b=2",
  };
}

class SecretListFile : public ::testing::Test {
 protected:
  std::string list(std::string_view contents) {
    platform_test::write_text(m_path, contents);
    return m_path.string();
  }
  std::vector<std::string> loaded() { return *core::talks::load_secret_list(m_path.string()); }

  platform_test::TempFolder m_folder;
  std::filesystem::path m_path = m_folder / "secrets.txt";
};

}  // namespace core_talks_test
