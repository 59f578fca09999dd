// The `backup` and `restore` commands.
#include "core/backup/command.hpp"

#include "base/errors.hpp"
#include "base/options.hpp"
#include "base/text_utf8.hpp"
#include "core/backup/create.hpp"
#include "core/backup/format.hpp"
#include "core/backup/restore.hpp"
#include "core/config/output.hpp"
#include "platform/os_error.hpp"

namespace core::backup {
namespace {

using base::json::Value;

// The words of `backup` and `restore`, read as the program always read them (argparse).
base::options::Parser parser_of(std::string_view command) {
  base::options::Parser parser{.prog = "talvonix " + std::string(command)};
  if (command == "restore") {
    parser.positionals = {{.name = "backup", .help = "a completed Talvonix memory copy"},
                          {.name = "destination", .help = "a new or empty folder"}};
  } else {
    parser.positionals = {{.name = "destination", .help = "a new folder"}};
  }
  return parser;
}

}  // namespace

int run(std::string_view command, const std::vector<std::string>& argv) {
  const std::string word(command);
  const base::options::Reading reading = base::options::parse(parser_of(command), argv);
  if (config::output::told_help(reading)) return 0;
  const std::string& destination = *reading.values.value("destination");
  std::string message;
  try {
    Value result;
    if (command == "backup") {
      result = create(destination, config::load());
    } else {
      result = restore(*reading.values.value("backup"), destination);
    }
    config::output::print(_json_text(result));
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
