// account/connection/pro_run.cpp
#include "account/connection/pro_run.hpp"

#include "account/connection/pro_browser.hpp"
#include "account/connection/pro_connect.hpp"
#include "account/connection/pro_errors.hpp"
#include "account/connection/pro_session.hpp"
#include "account/connection/pro_status.hpp"
#include "account/connection/rules.hpp"
#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"

namespace account::connection::pro {

namespace {

using base::json::Object;
using base::json::Value;

// The description of a command starts in the 34th column; longer lines go on under it.
constexpr std::size_t DESCRIPTION_COLUMN = 33;

// Where the first line of a description goes after a command too long for the column.
enum class Overflow { same_line, next_line };

// "talvonix pro status" with its indent takes 23 characters, so 10 spaces bring the description to
// the column. The browser command takes 36 and is too long for it.
std::string entry(std::string_view command, std::initializer_list<std::string_view> lines,
                  Overflow overflow = Overflow::next_line) {
  std::string out = "    ";
  out += command;
  auto line = lines.begin();
  // At exactly 33 characters no space would be left between command and description, so that
  // already counts as too long. The list must hold at least one line, since the first is read
  // without a test.
  if (out.size() < DESCRIPTION_COLUMN) {
    out.append(DESCRIPTION_COLUMN - out.size(), ' ');
    out += *line++;
  } else if (overflow == Overflow::same_line) {
    out += "  ";
    out += *line++;
  }
  // With next_line nothing has been taken from the list yet, so the whole description goes under
  // the command.
  for (; line != lines.end(); ++line) {
    out += '\n';
    out.append(DESCRIPTION_COLUMN, ' ');
    out += *line;
  }
  return out + '\n';
}

Object answer_of(std::string_view command, const std::vector<std::string>& argv, const core::config::Config& cfg,
                 const platform::Environment& env) {
  if (command == "connect") return connect(cfg, env, argv);
  if (command == "disconnect") return disconnect(cfg, env, argv);
  // argv may be empty for connect and disconnect, which have returned by now. The guard keeps
  // argv[0] from being read on an empty list.
  const std::string_view first = argv.empty() ? std::string_view() : std::string_view(argv[0]);
  if (first == "status") return status(cfg, env);
  if (first == "rules") return rules::status(cfg, env);
  // browser: only the words after it
  return browser(cfg, env, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

// Only the first word is looked at, so a "--help" after another option goes to the command itself.
bool is_help(const std::vector<std::string>& argv) {
  return !argv.empty() && (argv[0] == "-h" || argv[0] == "--help" || argv[0] == "help");
}

// These words must match the branches of answer_of: one added only here would end up in browser().
bool is_pro_word(std::string_view word) { return word == "status" || word == "rules" || word == "browser"; }

}  // namespace

const std::string USAGE =
    "Talvonix Zez on this computer: connect, status, disconnect. A project of 22.10.2026 for the stand.\n"
    "\n" +
    entry("talvonix pro status", {"the state without opening the browser: this computer and the server"}) +
    entry("talvonix pro rules", {"the rules of the maps this installation shows: built-in or the pack of the server"}) +
    entry("talvonix pro browser [--no-wait]",
          {"the maps of the cloud open in the browser of this computer, and the",
           "browser gets the keys of the projects of this computer by itself"},
          Overflow::same_line) +
    entry("talvonix connect [--server URL] [--code CODE] [--no-browser] [--account-key]",
          {"connects this computer: sign-in in the system browser; --code: the",
           "one-time code of the install command (the page \"Done\" of the site),",
           "no browser; --server: the site of Zez, kept for the next commands;",
           "--account-key: the writer computer signs in with the password again,",
           "for the key to the maps of the account (after a new password)"}) +
    entry("talvonix disconnect", {"this computer stops being the writer of the account"});

int run(std::string_view command, const std::vector<std::string>& argv,
        const std::optional<platform::Environment>& env) {
  // One environment serves both the configuration and the command, so a passed one replaces that
  // of the process for the whole run.
  const platform::Environment environment = env ? *env : platform::env_snapshot();
  // A `pro` without one of its words, or an unknown command, is told its usage too.
  if (is_help(argv) || (command == "pro" && (argv.empty() || !is_pro_word(argv[0]))) ||
      (command != "pro" && command != "connect" && command != "disconnect")) {
    // Usage is written before the configuration is loaded, so help works even when the
    // configuration cannot be read.
    core::config::output::write(USAGE);
    return 0;
  }
  // This load stands outside the try, so its error reaches the caller instead of becoming a JSON
  // line.
  const core::config::Config cfg = core::config::load(std::nullopt, environment);
  try {
    base::json::DumpOptions indented;
    indented.indent = 1;
    indented.ensure_ascii = false;
    core::config::output::print(base::json::dump(Value(answer_of(command, argv, cfg, environment)), indented));
    return 0;
  } catch (const Failed& e) {
    std::string said;
    try {
      // The configuration is read again, so a language changed while the command ran already
      // applies to the message.
      const core::config::Config again = core::config::load(std::nullopt, environment);
      // This word has a line of its own because it can name the replacing computer. It is also the
      // one failure whose line goes to standard error as well as into the JSON.
      if (e.word() == "device_revoked") {
        const Value* by = e.extra().find("replaced_by");
        said = revoked_line(again, by ? *by : Value());
        note(said);
      } else {
        said = message(again, e);
      }
    } catch (const std::exception&) {
      // If the configuration or the text fails now, the bare word serves as the message, and the
      // caller still gets its JSON line.
      said = e.word();
    }
    Object out;
    out.set("error", Value(e.word()));
    out.set("message", Value(said));
    // The extras follow the two fixed members: a server_error with status 500 gives `error`,
    // `message`, then `status`.
    for (const auto& member : e.extra()) out.set(member.key, member.value);
    // No indent is set here, unlike for an answer, which keeps the error on one line.
    base::json::DumpOptions line;
    line.ensure_ascii = false;
    core::config::output::print(base::json::dump(Value(out), line));
    return 1;
  }
}

}  // namespace account::connection::pro
