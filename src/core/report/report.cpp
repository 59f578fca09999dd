// core/report/report.cpp: the frame of the screen, the failure kinds and the command.
#include "core/report/report.hpp"

#include <new>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/backup/format.hpp"
#include "core/config/output.hpp"
#include "core/connect/install_texts.hpp"
#include "core/hook/failure_names.hpp"
#include "core/hook/hint_features.hpp"
#include "core/net/http_client.hpp"
#include "core/release/integrity.hpp"
#include "platform/clock.hpp"
#include "platform/os_error.hpp"

namespace core::report {

// Sixteen lines, none longer than 96 characters; line 1 is the command placeholder of the
// script form and " report", kept as it stands.
const std::string_view HELP_TEXT =
    "python3 -m talvonix report\n"
    "\n"
    "What to send when something went wrong: a screen about the program on this computer - which\n"
    "release and which system, whether the program is installed, what the config says, how the index\n"
    "and the maps stand, what the hint and the thread at the start did the last times, which\n"
    "assistants are connected.\n"
    "\n"
    "Every value in it is a number, a time or a word of the program itself. Nothing a person wrote\n"
    "gets there: no text of a chat, no word of a question, no name of a project, of a folder or of a\n"
    "file, no line of the settings of an assistant, no key. The command changes nothing of what\n"
    "Talvonix keeps - the memory, the maps, the config, the settings of the assistants - and sends\n"
    "nothing: the lines are printed, the person reads them and sends them if they choose to. (The\n"
    "system may keep its own cached copies of the program's files, as it does for any program.)\n"
    "\n"
    "A part that cannot be told is named by the kind of what went wrong, and the rest is told all the\n"
    "same: a broken config or a broken index is when the report is needed.";

// Finds the kind by throwing the held failure again and letting the first matching handler answer,
// so a handler for a derived type has to stand above one for its base. `failure` must hold an
// exception: std::rethrow_exception is undefined for a null pointer.
std::string _kind(const std::exception_ptr& failure) noexcept {
  try {
    // The kinds the hint's table does not tell as the screen names them, then that table.
    try {
      std::rethrow_exception(failure);
    } catch (const base::json::ParseError&) {
      return "JSONDecodeError";
    } catch (const connect::InstallError&) {
      return "InstallError";
    } catch (const backup::BackupError&) {
      return "BackupError";
    } catch (const base::UsageError&) {
      return "ArgumentError";
    } catch (const net::http_client::HttpError& error) {
      return error.python_name();
    } catch (...) {
    }
    // Reached only when no handler above matched: the empty catch-all ends the second throw, and
    // the table then looks at the same failure.
    std::string name = hook::failure_name(failure).python;
    return name.empty() ? "RuntimeError" : name;
  } catch (...) {
    // Building a word can itself run out of memory, and noexcept would then end the process. This
    // word is short enough for the in-place buffer of the common std::string implementations.
    return "MemoryError";
  }
}

// Guards a single value so that its line keeps the rest: the data folder line still says whether
// the folder is the usual one when looking into it fails. Failures of other types go on to part(),
// which gives up all lines of that part.
std::string _told(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const platform::OsError&) {
    return "cannot be told (" + _kind(std::current_exception()) + ")";
  }
}

namespace {

// The part rule: the lines of `work`, or its one failure line under `title`. An exit request
// is no failure of a part.
void part(std::vector<std::string>& told, std::string_view title,
          const std::function<std::vector<std::string>()>& work) {
  try {
    // Collected apart first, so a part that fails halfway leaves its one failure line and none of
    // its finished ones.
    std::vector<std::string> got = work();
    told.insert(told.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  } catch (const base::ExitRequest&) {
    // Has to come before the catch-all, which would turn the request into a line and let the
    // screen go on.
    throw;
  } catch (...) {
    told.push_back(std::string(title) + ": cannot be told (" + _kind(std::current_exception()) + ")");
  }
}

}  // namespace

std::vector<std::string> lines(const std::optional<platform::Environment>& given_env,
                               const std::optional<std::string>& given_exe, const std::optional<double>& given_now) {
  const platform::Environment env = given_env ? *given_env : platform::env_snapshot();
  std::string exe;
  if (given_exe) {
    exe = *given_exe;
  } else {
    try {
      exe = platform::self_exe().string();
    } catch (const platform::OsError&) {
      // the program part then tells the install's folders as not to be told
    }
  }
  const double now = given_now ? *given_now : platform::wall_seconds();

  std::vector<std::string> told{std::string(HEAD)};
  // Both are filled by the lambdas as a side effect, since part() takes only lines from them.
  // part() runs each lambda before it returns, so capturing these locals by reference holds. If
  // the program part throws, `cmd` stays empty.
  std::optional<std::string> cmd;
  std::optional<config::Config> cfg;

  part(told, "the program", [&] {
    Program program = _program(env, exe);
    cmd = std::move(program.cmd);
    return std::move(program.lines);
  });
  part(told, "integrity", [] { return std::vector<std::string>{"integrity: " + release::line(release::check())}; });
  part(told, "environment", [&] { return _environment(env); });
  part(told, "config", [&] {
    ConfigPart got = _config(env);
    cfg = std::move(got.cfg);
    return std::vector<std::string>{std::move(got.line)};
  });
  // Empty after a ConfigError and also when _config fails in another way. A missing file does not
  // lead here: _config then hands over the defaults.
  if (!cfg) {
    told.emplace_back("the memory: not told while the config is broken");
  } else {
    part(told, "settings", [&] { return _settings(*cfg, env); });
    if (!hook::hint_features::available()) told.emplace_back("edition: Free");
    part(told, "projects", [&] { return _projects(*cfg); });
    part(told, "index", [&] { return _index(*cfg, now); });
    part(told, "hint", [&] { return _log(*cfg, "recall", "hint"); });
    part(told, "thread at the start", [&] { return _log(*cfg, "start", "thread at the start"); });
  }
  // Needs no configuration, so it is told for a broken one too; it takes `cmd`, so it has to
  // follow the program part.
  part(told, "the assistants", [&] { return _assistants(env, cmd); });
  return told;
}

int run(const std::vector<std::string>& argv, const std::optional<platform::Environment>& env) {
  // Help counts only as the sole word: `report help` prints it, `report help me` falls through to
  // the refusal.
  if (argv.size() == 1 && (argv[0] == "-h" || argv[0] == "--help" || argv[0] == "help")) {
    config::output::print(HELP_TEXT);
    return 0;
  }
  if (!argv.empty()) {
    throw base::UsageError("talvonix report takes no words: it prints what to send when something went wrong");
  }
  // The whole screen is built before the first line is printed, so an exit request from a part
  // leaves no half screen behind.
  for (const std::string& line : lines(env)) config::output::print(line);
  return 0;
}

}  // namespace core::report
