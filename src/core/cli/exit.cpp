#include "core/cli/exit.hpp"

#include <exception>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/output.hpp"

namespace core::cli {
namespace {

int told(const std::string& text, int code) {
  try {
    config::output::print_error(text);
  } catch (...) {
    // standard error is gone too: the exit code is all that is left to tell.
  }
  return code;
}

// The JSON error block takes the place of the answer, on standard output. When that reader has
// gone away, its failure is told on standard error like any other.
int answered(const std::string& text, int code) {
  base::json::Value block = base::json::Value::object();
  block.set("error", text);
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  try {
    config::output::print(base::json::dump(block, options));
  } catch (const std::exception& e) {
    return told(std::string("talvonix: ") + e.what(), 1);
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
    switch (e.frame()) {
      case base::AreaError::Frame::own: return told(e.shown(), e.exit_code());
      case base::AreaError::Frame::json: return answered(e.shown(), e.exit_code());
      case base::AreaError::Frame::program: break;
    }
    return told("talvonix: " + e.shown(), e.exit_code());
  } catch (const std::exception& e) {
    // OsError, the SQLite binding's Error and anything else unforeseen: a failed operation.
    return told(std::string("talvonix: ") + e.what(), 1);
  }
}

}  // namespace core::cli
