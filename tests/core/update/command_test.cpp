// The update command's failure answer: what the person reads when a check fails.
#include "core/update/command.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;

// A failure of the system (here a full disk while the package is written) is told as the
// system tells it, beside the advice to check the connection, which alone hid the cause; a
// refusal of our own keeps the advice alone.
TEST(UpdateCommand, AFailureOfTheSystemIsToldBesideTheAdvice) {
  platform_test::TempFolder temp;
  support::EnvVar home("HOME");
  home.set(temp.path().string());
  support::EnvVar config("TALVONIX_CONFIG");
  config.unset();
  struct Case {
    std::string name;
    std::function<void()> failure;
    std::string want;
  };
  const std::string download = (temp.path() / "package-x" / "download").string();
  const Case cases[] = {
      {"a full disk", [&] { throw platform::OsError("write", download, ENOSPC); },
       R"({"state": "failed", "error": "OSError", "detail": "[Errno 28] No space left on device: ')" + download +
           R"('", "next": "Check the connection, or reconnect updates from your account on the site.", "checked_at": )"},
      {"our own refusal", [] { throw base::ValueError("Invalid signed update"); },
       R"({"state": "failed", "error": "ValueError", "next": "Check the connection, or reconnect updates from your account on the site.", "checked_at": )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::update::set_engines(
        [&](const core::config::Config&, bool, bool, const std::optional<std::string>&) -> Value {
          c.failure();
          return Value::object();
        },
        [](const core::config::Config&, std::string_view) { return Value::object(); });
    EXPECT_EQ(core::update::run({"check"}), 1);
    std::string last;
    {
      std::ifstream in(temp.path() / ".talvonix" / "updates" / "last.json");
      last.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_TRUE(last.starts_with(c.want)) << last;
  }
  core::update::set_engines(nullptr, nullptr);
}

}  // namespace
