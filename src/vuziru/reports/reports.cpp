/*
 * Runs the `report` command: main() chooses a route from the words, and the routes work on the
 * kept reports state inside callbacks given to usage::reports::state(). Showing the screen asks
 * for the state without waiting, so it can end up busy, while status, switching and sending wait
 * for it. The screen's lines are built once, printed, and with --send the same lines are posted.
 */
#include "vuziru/reports/reports.hpp"

#include <cstdint>
#include <optional>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/percent_format.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/stamps/time_stamps.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/reports/reports_texts.hpp"
#include "vuziru/usage/reports_send.hpp"
#include "vuziru/usage/reports_state.hpp"

namespace vuziru::reports {
namespace {

using base::json::Value;

// A kept 0 means that nothing was sent yet, and it reads the same as a missing or non-numeric
// value.
std::optional<double> sent_of(const Value& kept) {
  const Value* sent = kept.find("sent");
  if (sent == nullptr || !sent->is_number() || sent->as_number() == 0) return std::nullopt;
  return sent->as_number();
}

int automatic(const std::string& choice, const std::string& language) {
  if (choice == "status") {
    std::string line;
    Value waiting;
    // `kept` is used without a null check because this call waits; see_state() does not wait and
    // has to check.
    usage::reports::state(usage::reports::Wait::yes, [&](Value* kept) {
      const std::optional<double> sent = sent_of(*kept);
      line = base::fill_parts(
          said(language, "status"),
          {std::string(said(language, kept->bool_at("auto") == true ? "on" : "off")),
           sent ? core::stamps::local_minute(static_cast<std::int64_t>(*sent)) : std::string(said(language, "never"))});
      try {
        waiting = usage::reports::body(*kept);
      } catch (const std::exception&) {
        // No release record beside the program, say: what is counted is shown as it stands.
        waiting = Value::object();
        // `kept` must hold both "uses" and "errors" here, as the results of find() are
        // dereferenced directly.
        waiting.set("uses", *kept->find("uses"));
        waiting.set("errors", *kept->find("errors"));
      }
    });
    base::json::DumpOptions options;
    options.indent = 1;
    options.ensure_ascii = false;
    // Printing comes after the callback has returned, so a slow terminal does not prolong the work
    // on the state.
    core::config::output::print(line);
    core::config::output::print(base::json::dump(waiting, options));
    return 0;
  }
  usage::reports::state(usage::reports::Wait::yes, [&](Value* kept) {
    kept->set("auto", choice == "on");
    // Switching off also empties what was counted, so switching on later starts from nothing and
    // does not send old entries. Switching on leaves the counts alone.
    if (choice == "off") {
      kept->set("uses", Value::object());
      kept->set("errors", Value::array());
    }
  });
  core::config::output::print(said(language, choice == "on" ? "switched-on" : "switched-off"));
  return 0;
}

bool send(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  try {
    std::optional<Value> said;
    // Only the message is built inside the callback; post() works on the copy in `said` after
    // state() has returned, which keeps the network wait out of it.
    usage::reports::state(usage::reports::Wait::yes, [&](Value* kept) { said = usage::reports::body(*kept, text); });
    return usage::reports::post(*said);
  } catch (const std::exception&) {
    // Failures to read the state, build the message or post it all become false, which main()
    // turns into the "not-sent" error.
    return false;
  }
}

}  // namespace

const std::string HELP =
    std::string(core::config::MODULE_COMMAND) +
    " report                       the screen about the program on this computer\n" +
    std::string(core::config::MODULE_COMMAND) +
    " report --send                prints the screen and sends it to the developers of Talvonix\n" +
    std::string(core::config::MODULE_COMMAND) +
    " report auto [status|on|off]  the automatic reports: what waits to be sent; on or off\n"
    "\n"
    "The screen is what to send when something went wrong: which release, whether the program is installed,\n"
    "what the config says, how the index and the maps stand, what the hint and the thread at the start did\n"
    "the last times, which assistants are connected. Every value in it is a number, a time or a word of the\n"
    "program itself: no text of a chat, no word of a question, no name of a project, of a folder or of a\n"
    "file, no line of the settings of an assistant, no key. Without --send the screen is not sent.\n"
    "\n"
    "The automatic reports are on unless you switch them off. Once a day, and soon after a command of\n"
    "Talvonix fails, the program sends which of its commands were run how many times and which errors\n"
    "happened: the name of the command, the kind of the error and the place in the program. Nothing you\n"
    "wrote is in them. They carry a random number of this installation and are not tied to your account.\n"
    "`report auto status` shows exactly what waits to be sent; `report auto off` stops both the counting\n"
    "and the sending.";

StateSeen see_state() {
  StateSeen seen;
  usage::reports::state(usage::reports::Wait::no, [&](Value* kept) {
    // Null means the state could not be had without waiting. Only `busy` is set, and the other
    // fields keep their defaults.
    if (kept == nullptr) {
      seen.busy = true;
      return;
    }
    seen.automatic = kept->bool_at("auto") == true;
    seen.sent = sent_of(*kept);
    // Building the real message gives the screen the errors that a report would carry, not the raw
    // kept list. A throw from it passes through to reports_lines(), which words it.
    const Value said = usage::reports::body(*kept);
    for (const Value& entry : said.find("errors")->as_array()) {
      seen.errors.push_back({*entry.string_at("command"), *entry.string_at("kind"), *entry.string_at("where"),
                             static_cast<long long>(*entry.int_at("n"))});
    }
  });
  return seen;
}

int main(const std::vector<std::string>& words) {
  // Handled before the command name and the language are set up, since this route uses neither
  // here.
  if (words.size() == 1 && words[0] == "--background") return usage::reports::background();
  core::config::set_command(vuziru::places::command());
  const std::string language = core::config::spoken();
  if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "help")) {
    core::config::output::print(core::config::help_text(HELP, "en"));
    return 0;
  }
  // A wrong choice such as `auto maybe`, or a third word, falls through to the usage error below.
  if (!words.empty() && words[0] == "auto" && words.size() <= 2) {
    const std::string choice = words.size() == 2 ? words[1] : "status";
    if (choice == "status" || choice == "on" || choice == "off") return automatic(choice, language);
  }
  if (!words.empty() && !(words.size() == 1 && words[0] == "--send"))
    throw base::UsageError(std::string(said(language, "words")));
  // The screen is printed before the sending is tried, so the person still has it to pass on by
  // hand when that fails.
  const std::vector<std::string> lines = screen(see_state);
  for (const std::string& line : lines) core::config::output::print(line);
  if (words.empty()) return 0;
  if (!send(lines)) throw base::FinishedError(std::string(said(language, "not-sent")), 1);
  // Goes to standard error, so standard output holds the screen alone.
  core::config::output::print_error(said(language, "sent"));
  return 0;
}

}  // namespace vuziru::reports
