/*
 * Turns the words after a setup command into one call of the install or uninstall road and prints
 * what came of it. `run` settles help and the accepted words first, then the language, since the
 * road's texts and the stop line are both written in it. The road fills a list of report lines and
 * returns the head line; when it throws, the lines gathered until then are still printed.
 */
#include "core/setup/install_command.hpp"

#include <exception>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/connect/hook_entries.hpp"
#include "core/connect/install_texts.hpp"
#include "core/setup/install_road.hpp"
#include "core/setup/uninstall_road.hpp"

namespace core::setup {
namespace {

// Help counts only as the sole word: "--help codex" goes on to named_in, which refuses it.
bool is_help(const std::vector<std::string>& words) {
  return words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "help");
}

// The assistant named by exactly "--assistant <key>"; none for no words. False in `accepted`
// for any other words.
std::optional<std::string> named_in(const std::vector<std::string>& words, bool& accepted) {
  accepted = true;
  if (words.empty()) return std::nullopt;
  if (words.size() == 2 && words[0] == "--assistant") {
    for (const connect::Assistant& assistant : connect::ASSISTANTS) {
      if (words[1] == assistant.key) return words[1];
    }
  }
  // An unknown key ends here too, refused just like a lone "--assistant".
  accepted = false;
  return std::nullopt;
}

void print_lines(const std::vector<std::string>& lines) {
  if (!lines.empty()) config::output::print(base::text::join(lines, "\n"));
}

}  // namespace

int run(std::string_view word, const std::vector<std::string>& words, const std::optional<platform::Environment>& env) {
  const platform::Environment in_use = env ? *env : platform::env_snapshot();
  if (is_help(words)) {
    config::output::print(config::help_text(connect::HELP_TEXT, "en"));
    return 0;
  }
  bool accepted = true;
  const std::optional<std::string> named = named_in(words, accepted);
  if (!accepted)
    throw base::UsageError("talvonix " + std::string(word) + ": takes only --assistant claude or --assistant codex");
  std::string language = "en";
  std::optional<std::string> broken;
  // A ConfigError does not stop the command: English stays in use and the message is kept for the
  // report.
  try {
    language = config::language_of(config::load(std::nullopt, in_use));
  } catch (const config::ConfigError& e) {
    broken = e.what();
  }
  std::vector<std::string> lines;
  const bool installing = word == "install";
  // A view into `named`, which must therefore outlive the road's call.
  std::optional<std::string_view> name;
  if (named) name = *named;
  std::string head;
  std::optional<std::string> reason;
  try {
    // Inside the try, so that a failure here also ends with the stop line.
    const std::string home = config::_home(in_use);
    head = installing ? _install(home, name, language, in_use, lines) : _uninstall(home, name, language, in_use, lines);
  } catch (const connect::InstallError& e) {
    reason = connect::shown(language, e);
  } catch (const std::exception& e) {
    // An error of the system, or one nobody foresaw: the command still ends with its stop line
    // and exit code 1, never an abort.
    reason = e.what();
  }
  if (reason) {
    print_lines(lines);
    throw base::FinishedError(connect::say(language, "stopped", {*reason}), 1);
  }
  // Reached only when the road went through; an uninstall leaves the broken configuration
  // unmentioned.
  if (broken && installing) lines.push_back(connect::say(language, "broken", {*broken}));
  std::vector<std::string> all{head};
  all.insert(all.end(), lines.begin(), lines.end());
  config::output::print(base::text::join(all, "\n"));
  return 0;
}

}  // namespace core::setup
