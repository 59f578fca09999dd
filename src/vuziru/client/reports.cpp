/*
 * Answers the words of `report`: main() sorts them into help, the automatic reports, printing the
 * screen, or printing and sending it, with `--background` handed straight to background(). What is
 * kept between runs is reached only inside callbacks given to state(), and body() turns that kept
 * value into what a report would carry. The callbacks copy their results into locals, so printing
 * and posting happen after state() has returned.
 */
#include "vuziru/client/reports.hpp"

#include <cstdio>
#include <optional>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "platform/clock.hpp"
#include "vuziru/client/launcher.hpp"
#include "vuziru/client/reports_send.hpp"
#include "vuziru/client/reports_state.hpp"

namespace vuziru::client::reports {
namespace {

using base::json::Value;

// Only the exact word "ru" picks Russian; "ru_RU" or an empty language gets English. The reference
// is to a namespace-level table, so main() can hold it for its whole run.
const Said& said_in(std::string_view language) { return language == "ru" ? SAID_RU : SAID_EN; }

// The format must hold two "%s", filled in order. Both places are found before anything is
// inserted, so a "%s" inside `first` is left as text: "a %s b %s" with "x" and "y" gives "a x b
// y".
std::string filled(std::string_view format, const std::string& first, const std::string& second) {
  const std::string text(format);
  const std::size_t a = text.find("%s");
  const std::size_t b = text.find("%s", a + 2);
  return text.substr(0, a) + first + text.substr(a + 2, b - a - 2) + second + text.substr(b + 2);
}

// The cast drops the fraction and the format leaves out the seconds, giving for instance
// "2024-03-05 07:09".
std::string minute_of(double seconds) {
  const platform::LocalTime t = platform::local_time(static_cast<std::int64_t>(seconds));
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return out;
}

// A missing entry, one that is not a number and 0 all count as no send yet, which status shows as
// `never`. The type is tested before the value is read.
std::optional<double> sent_of(const Value& kept) {
  const Value* sent = kept.find("sent");
  if (sent == nullptr || !sent->is_number() || sent->as_number() == 0) return std::nullopt;
  return sent->as_number();
}

// `choice` must be "status", "on" or "off", as main() ensures: any other word would be handled
// here as a mix of both switches, storing false yet keeping the counts.
int automatic(const std::string& choice, const Said& said) {
  if (choice == "status") {
    std::string line;
    Value waiting;
    state(Wait::yes, [&](Value* kept) {
      const std::optional<double> sent = sent_of(*kept);
      line = filled(said.status, std::string(kept->bool_at("auto") == true ? said.yes : said.no),
                    sent ? minute_of(*sent) : std::string(said.never));
      // body() may throw. The status line is already filled by then, so only the listing falls
      // back, to the bare counts.
      try {
        waiting = body(*kept);
      } catch (const std::exception&) {
        // No release record beside the program, say: what is counted is shown as it stands.
        waiting = Value::object();
        // find() gives a pointer that is used unchecked, so the kept value has to hold both "uses"
        // and "errors".
        waiting.set("uses", *kept->find("uses"));
        waiting.set("errors", *kept->find("errors"));
      }
    });
    base::json::DumpOptions options;
    options.indent = 1;
    options.ensure_ascii = false;
    core::config::output::print(line);
    core::config::output::print(base::json::dump(waiting, options));
    return 0;
  }
  // Switching off also empties what was counted, with the same types as before: an object for
  // "uses", an array for "errors". "sent" is not touched here, so a later status can still name
  // the last send.
  state(Wait::yes, [&](Value* kept) {
    kept->set("auto", choice == "on");
    if (choice == "off") {
      kept->set("uses", Value::object());
      kept->set("errors", Value::array());
    }
  });
  core::config::output::print(choice == "on" ? said.on : said.off);
  return 0;
}

// Each line gets its own line end, so "a" and "b" become "a\nb\n". An exception from state(),
// body() or post() comes back as false, the same as a failed post, and main() makes one error of
// them.
bool send(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  try {
    std::optional<Value> said;
    state(Wait::yes, [&](Value* kept) { said = body(*kept, text); });
    return post(*said);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The entries are positional: their order must match the fields of Said and the order in SAID_RU.
// The status line needs its two "%s" with the state word first and the time second, since filled()
// goes by position.
const Said SAID_EN = {
    "The report is sent to the developers of Talvonix.",
    "The report is not sent: the server did not answer. The screen above can be sent by hand - the addresses are on "
    "the Help page of the site.",
    "The automatic reports are on.",
    "The automatic reports are off: the program counts nothing and sends nothing.",
    "The automatic reports: %s. Last sent: %s. Waiting to be sent:",
    "on",
    "off",
    "never",
    "talvonix report: no words - the screen; --send - sends it; auto [status|on|off] - the automatic reports"};

const Said SAID_RU = {
    "Отчёт отправлен разработчикам Talvonix.",
    "Отчёт не отправлен: сервер не ответил. Экран выше можно послать самому — адреса на странице «Помощь» сайта.",
    "Автоматические отчёты включены.",
    "Автоматические отчёты выключены: программа ничего не считает и не отправляет.",
    "Автоматические отчёты: %s. Последняя отправка: %s. Ждёт отправки:",
    "включены",
    "выключены",
    "не было",
    "talvonix report: без слов — экран; --send — отправить его; auto [status|on|off] — автоматические отчёты"};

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

// Wait::no can hand the callback a null pointer; then only `busy` is set and the other fields keep
// their defaults. The errors are read from body(), not from the kept value, so the screen lists
// them as a report would carry them.
StateSeen see_state() {
  StateSeen seen;
  state(Wait::no, [&](Value* kept) {
    if (kept == nullptr) {
      seen.busy = true;
      return;
    }
    seen.automatic = kept->bool_at("auto") == true;
    seen.sent = sent_of(*kept);
    const Value said = body(*kept);
    for (const Value& entry : said.find("errors")->as_array()) {
      seen.errors.push_back({*entry.string_at("command"), *entry.string_at("kind"), *entry.string_at("where"),
                             static_cast<long long>(*entry.int_at("n"))});
    }
  });
  return seen;
}

// `--background` returns before the command and the language are set up. set_command() comes
// before the texts that help_text() fits to the command.
int main(const std::vector<std::string>& words) {
  if (words.size() == 1 && words[0] == "--background") return background();
  core::config::set_command(command());
  const Said& said = said_in(core::config::spoken());
  if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "help")) {
    core::config::output::print(core::config::help_text(HELP, "en"));
    return 0;
  }
  // "auto" alone means status. An unknown choice such as "auto x" leaves this block and ends in
  // the usage error below, as do three words.
  if (!words.empty() && words[0] == "auto" && words.size() <= 2) {
    const std::string choice = words.size() == 2 ? words[1] : "status";
    if (choice == "status" || choice == "on" || choice == "off") return automatic(choice, said);
  }
  if (!words.empty() && !(words.size() == 1 && words[0] == "--send")) throw base::UsageError(std::string(said.words));
  // The lines are built once, so what is sent is what was printed. Printing comes first because
  // the text for a failed send points to the screen above.
  const std::vector<std::string> lines = screen(see_state);
  for (const std::string& line : lines) core::config::output::print(line);
  if (words.empty()) return 0;
  if (!send(lines)) throw base::FinishedError(std::string(said.not_sent), 1);
  core::config::output::print_error(said.sent);
  return 0;
}

}  // namespace vuziru::client::reports
