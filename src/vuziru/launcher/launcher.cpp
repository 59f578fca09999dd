#include "vuziru/launcher/launcher.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "core/cli/exit.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/launcher/free_entry.hpp"
#include "vuziru/launcher/launcher_commands.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/usage/reports_note.hpp"

namespace vuziru::launcher {
namespace {

// A marker counts only when it is ours: owned by this user and writable by nobody else, since
// the profile it names decides which account the map commands act for.
std::optional<std::string> profile_from_marker(const std::string& path) {
  try {
    const auto info = platform::file_info(path, platform::Links::follow);
    if (info.kind != platform::FileKind::regular || info.owner_uid != platform::user_id() || (info.mode & 022) != 0) {
      return std::nullopt;
    }
    const std::string text = base::text::decode_utf8(platform::read_file(path), base::text::Errors::strict);
    const auto marker = base::json::parse(text);
    if (const std::string* profile = marker.string_at("profile")) return *profile;
  } catch (const std::exception&) {
    // A marker that cannot be read, is no JSON or names no profile is passed over.
  }
  return std::nullopt;
}

// Runs one command of the table, ends it as every command ends (core/cli/exit.hpp) and records
// its outcome with the usage reporter: the code the command gave or asked to exit with, and an
// error that escaped it with 1 and the error itself. An area error is the command's own refusal,
// told in its frame with its code, so it is recorded by that code alone. A write into a closed
// pipe is not recorded: nobody is there to have run it.
int noted(const std::vector<std::string>& words, const std::function<int()>& command) {
  std::exception_ptr error;
  const int code = core::cli::exit_code_of([&] {
    try {
      return command();
    } catch (const base::AreaError&) {
      throw;
    } catch (const std::exception&) {
      error = std::current_exception();
      throw;
    }
  });
  if (error != nullptr) {
    try {
      std::rethrow_exception(error);
    } catch (const platform::OsError& e) {
      if (platform::is_broken_pipe(e)) return code;
    } catch (...) {
    }
  }
  usage::reports::note(words, code, error);
  return code;
}

}  // namespace

int run(int argc, char** argv) {
  platform::ignore_sigpipe();
  // Children of the program read and write text as UTF-8 whatever the locale says.
  platform::set_env("PYTHONUTF8", "1");
  if (!platform::get_env("EXPERIMENT_PROFILE")) {
    if (const auto marked = profile_from_marker(vuziru::places::marker_path()))
      platform::set_env("EXPERIMENT_PROFILE", *marked);
  }
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (const auto command = command_for(words, argv0)) return noted(words, *command);
  return noted(words, [&] { return free_entry::run(words); });
}

}  // namespace vuziru::launcher
