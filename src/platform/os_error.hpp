// platform/os_error.hpp
//
// The one exception type of the platform layer, and the texts made from it: our own message,
// and the Python names and wording that some outputs must reproduce ("FileNotFoundError",
// "[Errno 2] No such file or directory: 'x'"). Callers never build these texts themselves.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/kind_name.hpp"
#include "base/raised_at.hpp"

namespace platform {

// A failed operating-system call: which call, on which path(s), and the errno it gave.
// what() reads "open /x/y: No such file or directory", "rename /a -> /b: ..." with two
// paths, or "poll: ..." with none. It keeps the place of its throw (base/raised_at.hpp).
class OsError : public std::exception, public base::RaisedAt, public base::KindName {
 public:
  OsError(std::string call, int errnum, const base::SourcePlace& where = base::SourcePlace::current());
  OsError(std::string call, std::filesystem::path path, int errnum,
          const base::SourcePlace& where = base::SourcePlace::current());
  OsError(std::string call, std::filesystem::path path, std::filesystem::path path2, int errnum,
          const base::SourcePlace& where = base::SourcePlace::current());

  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& call() const noexcept { return m_call; }
  const std::filesystem::path& path() const noexcept { return m_path; }    // may be empty
  const std::filesystem::path& path2() const noexcept { return m_path2; }  // may be empty
  int errnum() const noexcept { return m_errnum; }
  // python_exception_name() of its errno.
  std::string python_name() const override;

 private:
  std::string m_call;
  std::filesystem::path m_path;
  std::filesystem::path m_path2;
  int m_errnum;
  std::string m_message;
};

// Whether a failure means that nothing is at the path: ENOENT, or ENOTDIR when a part of the
// path is no folder (a path through a plain file is as missing as an absent one). Every
// "missing is an answer" of the platform asks this.
bool is_missing(int errnum) noexcept;
bool is_missing(const OsError& error) noexcept;

// Whether a failure is a write into a pipe whose reader has gone (EPIPE).
bool is_broken_pipe(const OsError& error) noexcept;

// The name of the OSError subclass Python raises for `errnum` ("FileNotFoundError" for
// ENOENT, "PermissionError" for EACCES and EPERM, ...), or "OSError" when none applies.
std::string_view python_exception_name(int errnum);

// The system's description of `errnum` as Python's os.strerror gives it: the untranslated
// C-locale text, "Unknown error N" for numbers the system does not know.
std::string error_description(int errnum);

// Python's str() of the OSError for `error`: "[Errno 2] No such file or directory: 'p'",
// "... : 'a' -> 'b'" with two paths, no path part without one.
std::string python_os_error_str(const OsError& error);

// The quoted form of a path inside python_os_error_str. For now a plain single-quoted form
// (backslash and quote escaped); Python's full repr rules replace it later in this one place.
std::string python_path_repr(std::string_view path);

}  // namespace platform
