// The update command's failure answer, what the person reads when a check fails, and when the
// automatic check is due.
#include "core/update/command.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/os_error.hpp"
#include "support/env_var.hpp"
#include "support/held_clock.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;

// A HOME of its own without a config variable; the update's own engines are put back after.
class UpdateCommand : public ::testing::Test {
 protected:
  UpdateCommand() {
    m_home.set(m_temp.path().string());
    m_config.unset();
  }
  ~UpdateCommand() override { core::update::set_engines(nullptr, nullptr); }

  platform_test::TempFolder m_temp;
  support::EnvVar m_home{"HOME"};
  support::EnvVar m_config{"TALVONIX_CONFIG"};
};

// A failure of the system (here a full disk while the package is written) is told as the
// system tells it, beside the advice to check the connection, which alone hid the cause; a
// refusal of our own keeps the advice alone.
TEST_F(UpdateCommand, AFailureOfTheSystemIsToldBesideTheAdvice) {
  struct Case {
    std::string name;
    std::function<void()> failure;
    std::string want;
  };
  const std::string download = (m_temp.path() / "package-x" / "download").string();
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
      std::ifstream in(m_temp.path() / ".talvonix" / "updates" / "last.json");
      last.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_TRUE(last.starts_with(c.want)) << last;
  }
}

// The automatic check waits a whole day from the last one: a check 86399.999 s ago holds it
// back and leaves the record as it was; one exactly 86400 s ago, or none, lets it run.
TEST_F(UpdateCommand, TheAutomaticCheckIsDueADayAfterTheLast) {
  const fs::path last = m_temp.path() / ".talvonix" / "updates" / "last.json";
  fs::create_directories(last.parent_path());
  int checks = 0;
  core::update::set_engines(
      [&](const core::config::Config&, bool, bool automatic, const std::optional<std::string>&) -> Value {
        ++checks;
        EXPECT_TRUE(automatic);
        Value found = Value::object();
        found.set("state", "current");
        return found;
      },
      [](const core::config::Config&, std::string_view) { return Value::object(); });
  constexpr std::int64_t NOW_NS = 1'700'000'000'000'000'000;
  struct Case {
    std::string last;  // "": no record yet
    bool is_due;
  };
  const Case cases[] = {
      {R"({"checked_at": 1699913600.001, "state": "current"})", false},
      {R"({"checked_at": 1699913600.0, "state": "current"})", true},
      {R"({"checked_at": 1699913599, "state": "current"})", true},
      {R"({"state": "current"})", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    fs::remove(last);
    if (!c.last.empty()) platform_test::write_text(last, c.last);
    checks = 0;
    {
      const support::HeldClock clock(NOW_NS);
      EXPECT_EQ(core::update::run({"automatic"}), 0);
    }
    EXPECT_EQ(checks, c.is_due ? 1 : 0);
    EXPECT_EQ(platform_test::read_text(last),
              c.is_due ? R"({"state": "current", "checked_at": 1700000000.0})" : c.last);
  }
}

}  // namespace
