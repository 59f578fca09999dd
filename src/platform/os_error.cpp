#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string make_message(const std::string& call, const std::filesystem::path& path, const std::filesystem::path& path2,
                         int errnum) {
  // Appends only: GCC 12 warns falsely (-Wrestrict) about `" " + string` at -O2.
  std::string message = call;
  if (!path.empty()) message.append(" ").append(path.native());
  if (!path2.empty()) message.append(" -> ").append(path2.native());
  message += ": ";
  message += error_description(errnum);
  return message;
}

}  // namespace

OsError::OsError(std::string call, int errnum, const base::SourcePlace& where)
    : OsError(std::move(call), {}, {}, errnum, where) {}

OsError::OsError(std::string call, std::filesystem::path path, int errnum, const base::SourcePlace& where)
    : OsError(std::move(call), std::move(path), {}, errnum, where) {}

OsError::OsError(std::string call, std::filesystem::path path, std::filesystem::path path2, int errnum,
                 const base::SourcePlace& where)
    : base::RaisedAt(where),
      m_call(std::move(call)),
      m_path(std::move(path)),
      m_path2(std::move(path2)),
      m_errnum(errnum),
      m_message(make_message(m_call, m_path, m_path2, m_errnum)) {}

bool is_missing(int errnum) noexcept { return errnum == ENOENT || errnum == ENOTDIR; }

bool is_missing(const OsError& error) noexcept { return is_missing(error.errnum()); }

std::string_view python_exception_name(int errnum) {
  // The table of Python's Objects/exceptions.c for the errno values Linux has.
  switch (errnum) {
    case EAGAIN:  // EWOULDBLOCK is the same number on Linux
    case EALREADY:
    case EINPROGRESS: return "BlockingIOError";
    case ECHILD: return "ChildProcessError";
    case EPIPE:
    case ESHUTDOWN: return "BrokenPipeError";
    case ECONNABORTED: return "ConnectionAbortedError";
    case ECONNREFUSED: return "ConnectionRefusedError";
    case ECONNRESET: return "ConnectionResetError";
    case EEXIST: return "FileExistsError";
    case ENOENT: return "FileNotFoundError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case EINTR: return "InterruptedError";
    case EACCES:
    case EPERM: return "PermissionError";
    case ESRCH: return "ProcessLookupError";
    case ETIMEDOUT: return "TimeoutError";
    default: return "OSError";
  }
}

std::string OsError::python_name() const { return std::string(python_exception_name(m_errnum)); }

bool is_broken_pipe(const OsError& error) noexcept { return error.errnum() == EPIPE; }

std::string error_description(int errnum) {
  // strerror() follows LC_MESSAGES once a program calls setlocale(LC_ALL, ""); Python never
  // does, so its texts are always the C ones. strerrordesc_np gives exactly those.
  if (const char* text = ::strerrordesc_np(errnum)) return text;
  return "Unknown error " + std::to_string(errnum);
}

std::string python_path_repr(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string python_os_error_str(const OsError& error) {
  std::string out = "[Errno " + std::to_string(error.errnum()) + "] ";
  out += error_description(error.errnum());
  if (!error.path().empty()) {
    out += ": " + python_path_repr(error.path().native());
    if (!error.path2().empty()) out += " -> " + python_path_repr(error.path2().native());
  }
  return out;
}

}  // namespace platform
