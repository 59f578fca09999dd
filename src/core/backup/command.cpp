// The `backup` and `restore` commands.
#include "core/backup/command.hpp"

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "core/backup/create.hpp"
#include "core/backup/format.hpp"
#include "core/backup/restore.hpp"
#include "core/config/output.hpp"
#include "platform/os_error.hpp"

namespace core::backup {
namespace {

using base::json::Value;

struct Positional {
  std::string name;
  std::string help;
};

std::vector<Positional> positionals(std::string_view command) {
  if (command == "restore") {
    return {{"backup", "a completed Talvonix memory copy"}, {"destination", "a new or empty folder"}};
  }
  return {{"destination", "a new folder"}};
}

std::string usage_line(const std::string& prog, const std::vector<Positional>& wanted) {
  std::string line = "usage: " + prog + " [-h]";
  for (const Positional& positional : wanted) line += " " + positional.name;
  return line;
}

std::string help_text(const std::string& prog, const std::vector<Positional>& wanted) {
  std::string text = usage_line(prog, wanted) + "\n\npositional arguments:\n";
  for (const Positional& positional : wanted) {
    std::string name = "  " + positional.name;
    name.resize(std::max<std::size_t>(name.size() + 2, 15), ' ');
    text += name + positional.help + "\n";
  }
  text += "\noptions:\n  -h, --help   show this help message and exit";
  return text;
}

// A word argparse takes for an option: a dash and more, not a negative number.
bool looks_like_option(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  bool number = word.size() > 1;
  for (std::size_t i = 1; i < word.size(); ++i) number = number && ((word[i] >= '0' && word[i] <= '9') || word[i] == '.');
  return !number;
}

}  // namespace

int run(std::string_view command, const std::vector<std::string>& argv) {
  const std::string word(command);
  const std::string prog = "talvonix " + word;
  const std::vector<Positional> wanted = positionals(command);
  std::vector<std::string> given;
  std::vector<std::string> unknown;
  bool options_over = false;
  for (const std::string& item : argv) {
    if (!options_over && item == "--") {
      options_over = true;
      continue;
    }
    if (!options_over && (item == "-h" || item == "--help" || (item.size() > 2 && std::string("--help").rfind(item, 0) == 0))) {
      output::print(help_text(prog, wanted));
      return 0;
    }
    if (!options_over && looks_like_option(item)) {
      unknown.push_back(item);
      continue;
    }
    given.push_back(item);
  }
  std::string error;
  if (given.size() < wanted.size()) {
    error = "the following arguments are required: ";
    for (std::size_t i = given.size(); i < wanted.size(); ++i) {
      error += (i == given.size() ? "" : ", ") + wanted[i].name;
    }
  } else {
    for (std::size_t i = wanted.size(); i < given.size(); ++i) unknown.push_back(given[i]);
    if (!unknown.empty()) {
      error = "unrecognized arguments:";
      for (const std::string& item : unknown) error += " " + item;
    }
  }
  if (!error.empty()) throw base::UsageError(usage_line(prog, wanted) + "\n" + prog + ": error: " + error);
  std::string message;
  try {
    Value result;
    if (command == "backup") {
      result = create(given[0], config::load());
    } else {
      result = restore(given[0], given[1]);
    }
    output::print(_json_text(result));
    return 0;
  } catch (const BackupError& e) {
    message = e.what();
  } catch (const config::ConfigError& e) {
    message = e.what();
  } catch (const platform::OsError& e) {
    message = platform::python_os_error_str(e);
  } catch (const base::json::Error& e) {
    message = e.what();
  } catch (const base::text::DecodeError& e) {
    message = e.what();
  } catch (const base::ValueError& e) {
    message = e.what();
  }
  throw base::FinishedError("talvonix " + word + ": " + message, 2);
}

}  // namespace core::backup
