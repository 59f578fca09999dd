/*
 * Runs exit_code_of on commands that return, ask for an exit or throw one of several kinds of
 * error, and compares the exit code and the exact text on both output streams.
 */
#include "core/cli/exit.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/errors.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"

namespace {

// An area whose words come from a table, as the keyed areas' errors do.
class KeyedError : public base::AreaError {
 public:
  // The path goes in as an argument, not as a finished message; shown() builds the sentence from
  // args()[0], and that is the text expected after the program's name.
  KeyedError() : base::AreaError("changed", {"/x/settings.json"}, 1) {}
  std::string shown() const override { return "the file " + args()[0] + " changed meanwhile"; }
};

TEST(ExitCodeOf, EveryEndOfACommandBecomesItsCodeAndLine) {
  struct Case {
    std::string name;
    std::function<int()> command;
    int code;
    std::string err;
    std::string out = "";
  };
  // Most errors get "talvonix: " in front. Usage errors and errors that bring their own frame are
  // printed as they are, with only a line end added. The JSON answer goes to stdout and leaves
  // stderr empty; its quotes are escaped, its Cyrillic letters are not.
  const Case cases[] = {
      {"returned", [] { return 3; }, 3, ""},
      {"exit request", []() -> int { throw base::ExitRequest{2}; }, 2, ""},
      {"configuration", []() -> int { throw core::config::ConfigError("defaults: no such config file"); }, 2,
       "talvonix: defaults: no such config file\n"},
      {"keyed area", []() -> int { throw KeyedError(); }, 1, "talvonix: the file /x/settings.json changed meanwhile\n"},
      {"usage", []() -> int { throw base::UsageError("usage: talvonix where [-h]\ntalvonix where: error: bad"); }, 2,
       "usage: talvonix where [-h]\ntalvonix where: error: bad\n"},
      {"own frame", []() -> int { throw base::FinishedError("Talvonix: refused", 1); }, 1, "Talvonix: refused\n"},
      {"json answer", []() -> int { throw base::AnswerError("ошибка \"x\"", 1); }, 1, "",
       "{\"error\": \"ошибка \\\"x\\\"\"}\n"},
      {"os", []() -> int { throw platform::OsError("open", "/x/y", ENOENT); }, 1,
       "talvonix: open /x/y: No such file or directory\n"},
      {"sqlite", []() -> int { throw core::store::sqlite::Error(5, "database is locked"); }, 1,
       "talvonix: database is locked\n"},
      {"other", []() -> int { throw std::runtime_error("unforeseen"); }, 1, "talvonix: unforeseen\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest allows one capture per stream at a time, so both must be ended by their Get calls
    // before the next case begins.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = core::cli::exit_code_of(c.command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
