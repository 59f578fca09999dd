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
// (for such an area, its whole text). Each area error also says which exit code ends a command
// that it stops (2 for settings or words the person must change, 1 for an operation that
// failed) and how its words are framed. The entries turn an escaping area error into its frame
// and that code, in one place (core/cli/exit.hpp): the program's "talvonix: <shown()>" on
// standard error as a rule; shown() as it stands where the area's output has a frame of its
// own (a parser's usage refusal, "talvonix backup: ...", "Talvonix: ..."); a JSON error block
// on standard output where the command answers in JSON.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/raised_at.hpp"

namespace base {

// Stops the command at once with an exit code; whatever there was to tell has been told (a
// parser's own help; a refusal is a UsageError instead, told by the entry). Passes every caller
// up to the executable's entry, which exits with `code`. Not an error: it derives from nothing,
// so no `catch (const std::exception&)` swallows it on the way.
struct ExitRequest {
  int code;
};

class AreaError : public std::runtime_error {
 public:
  // How the entry tells the error:
  //   program: "talvonix: <shown()>" on standard error;
  //   own:     shown() as it stands on standard error: the area made the whole text;
  //   json:    {"error": <shown()>} on one line of standard output, where the answer of a
  //            command that answers in JSON would have stood.
  enum class Frame { program, own, json };

  AreaError(std::string key, std::vector<std::string> args, int exit_code, Frame frame = Frame::program)
      : std::runtime_error(key),
        m_key(std::move(key)),
        m_args(std::move(args)),
        m_exit_code(exit_code),
        m_frame(frame) {}

  const std::string& key() const noexcept { return m_key; }
  const std::vector<std::string>& args() const noexcept { return m_args; }
  int exit_code() const noexcept { return m_exit_code; }
  Frame frame() const noexcept { return m_frame; }

  // The words the person reads, made now: the key itself unless the area has a text table.
  virtual std::string shown() const { return m_key; }

 private:
  std::string m_key;
  std::vector<std::string> m_args;
  int m_exit_code;
  Frame m_frame;
};

// A failure whose whole text, frame and language included, is made where it happens: told as
// it stands on standard error, with `exit_code`. For an area whose lines carry their own prefix
// ("talvonix backup: ...", "Talvonix: ...") or none.
class FinishedError : public AreaError {
 public:
  FinishedError(std::string text, int exit_code) : AreaError(std::move(text), {}, exit_code, Frame::own) {}
};

// A refusal of the words a command was given, as its parser words it (the argparse form
// "usage: ...\nPROG: error: ...", or a command's own one-line refusal): told as it stands on
// standard error, and the command ends with 2.
class UsageError : public FinishedError {
 public:
  explicit UsageError(std::string text) : FinishedError(std::move(text), 2) {}
};

// A failure of a command that answers in JSON: {"error": <text>} on standard output, with
// `exit_code`.
class AnswerError : public AreaError {
 public:
  AnswerError(std::string text, int exit_code) : AreaError(std::move(text), {}, exit_code, Frame::json) {}
};

// A malformed value that is no configuration error: a text that is not strict Base64, a
// server address that breaks the address rule. Its text is shown as it stands.
class ValueError : public std::runtime_error, public RaisedAt {
 public:
  explicit ValueError(const std::string& message, const base::SourcePlace& where = base::SourcePlace::current())
      : std::runtime_error(message), RaisedAt(where) {}
};

// A time limit ran out before the work was done: Python's TimeoutError. Areas derive their
// own time-outs from it (the word-match search's budget), so a failure's kind can be named
// below the area that raised it.
class TimeoutError : public std::runtime_error, public RaisedAt {
 public:
  explicit TimeoutError(const std::string& message, const base::SourcePlace& where = base::SourcePlace::current())
      : std::runtime_error(message), RaisedAt(where) {}
};

}  // namespace base
