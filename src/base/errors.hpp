// base/errors.hpp
//
// The error kinds that several areas share, and the one form every area error takes.
//
// Area errors. Each user-facing area has one error type (ConfigError, and later InstallError,
// BackupError, ReviewError, ...), derived from AreaError. An area error carries a message key
// and the key's arguments; the words are chosen only when the error is shown, in the language
// in force then, by the area's shown() (its text table filled with the arguments). An area whose
// messages are fixed English texts made by the thrower, as the configuration's are, carries the
// finished text as its key and no arguments, and shows it as it stands. what() is the key
// (for such an area, its whole text). Each area error also says which exit code ends a command that it stops: 2 for
// settings or words the person must change, 1 for an operation that failed. The entries turn
// an escaping area error into "talvonix: <shown()>" on standard error and that code
// (core/cli/exit.hpp); areas whose messages have another frame catch their own errors.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace base {

// Stops the command at once with an exit code; whatever there was to tell has been told
// (a usage error on standard error, a parser's own help). Passes every caller up to the
// executable's entry, which exits with `code`. Not an error: it derives from nothing, so no
// `catch (const std::exception&)` swallows it on the way.
struct ExitRequest {
  int code;
};

class AreaError : public std::runtime_error {
 public:
  AreaError(std::string key, std::vector<std::string> args, int exit_code)
      : std::runtime_error(key), m_key(std::move(key)), m_args(std::move(args)), m_exit_code(exit_code) {}

  const std::string& key() const noexcept { return m_key; }
  const std::vector<std::string>& args() const noexcept { return m_args; }
  int exit_code() const noexcept { return m_exit_code; }

  // The words the person reads, made now: the key itself unless the area has a text table.
  virtual std::string shown() const { return m_key; }

 private:
  std::string m_key;
  std::vector<std::string> m_args;
  int m_exit_code;
};

// A malformed value that is no configuration error: a text that is not strict Base64, a
// server address that breaks the address rule. Its text is shown as it stands.
class ValueError : public std::runtime_error {
 public:
  explicit ValueError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace base
