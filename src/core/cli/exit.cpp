#include "core/cli/exit.hpp"

#include <exception>
#include <string>

#include "base/errors.hpp"
#include "core/config/output.hpp"

namespace core::cli {
namespace {

int told(const std::string& text, int code) {
  try {
    output::print_error("talvonix: " + text);
  } catch (...) {
    // standard error is gone too: the exit code is all that is left to tell.
  }
  return code;
}

}  // namespace

int exit_code_of(const std::function<int()>& command) {
  try {
    return command();
  } catch (const base::ExitRequest& exit) {
    return exit.code;
  } catch (const base::AreaError& e) {
    return told(e.shown(), e.exit_code());
  } catch (const std::exception& e) {
    // OsError, the SQLite binding's Error and anything else unforeseen: a failed operation.
    return told(e.what(), 1);
  }
}

}  // namespace core::cli
