/*
 * Answers questions about the process and its user by asking the system anew on each call; nothing
 * is cached here. Calls go mostly through the sys wrappers, and results are copied into strings,
 * paths or a map that the caller owns. Where the length of an answer is unknown, a heap buffer is
 * doubled and the call repeated until the answer fits; the password lookups stop growing at 1 MiB.
 * Failures become OsError or nullopt, depending on the function.
 */
#include "platform/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/path_text.hpp"
#include "platform/os_error.hpp"
#include "platform/sys.hpp"

extern char** environ;  // declared by <unistd.h> only under _GNU_SOURCE; say it ourselves

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer getenv
  // gave.
  return std::string(value);
}

void set_env(const std::string& name, const std::string& value) {
  if (sys::setenv(name.c_str(), value.c_str(), 1) != 0) throw OsError("setenv", name, errno);
}

void unset_env(const std::string& name) {
  if (sys::unsetenv(name.c_str()) != 0) throw OsError("unsetenv", name, errno);
}

Environment env_snapshot() {
  Environment env;
  // The environ pointer itself can be null, for instance after clearenv(), so it is tested before
  // the entry it points at.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Splits at the first "=", so "A=b=c" gives name "A" and value "b=c". emplace leaves an
    // existing key alone, which is what makes the first duplicate win.
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return env;
}

std::optional<std::filesystem::path> home_from_passwd() {
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns its error number instead of setting errno, so the tests below use err.
    const int err = sys::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Doubles from 4096 bytes, eight times at most, up to 1048576. ERANGE at that size is not
    // retried and is thrown below like other errors.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0) throw OsError("getpwuid_r", err);
    if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into buffer, so the path must be built before the buffer goes away.
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> home_of_user(const std::string& name) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int err = sys::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    // Unlike home_from_passwd, a lookup error, including ERANGE at the size limit, gives the same
    // nullopt as an unknown user.
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::uint32_t user_id() { return static_cast<std::uint32_t>(::getuid()); }

std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(sys::geteuid()); }

std::optional<std::string> user_name(std::uint32_t uid) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int err = sys::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

std::filesystem::path self_exe() {
  const char* link = "/proc/self/exe";
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = sys::readlink(link, buffer.data(), buffer.size());
    if (got < 0) throw OsError("readlink", link, errno);
    // readlink truncates silently; a full buffer may be a cut name, so grow and ask again.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      // readlink writes no terminating zero, so the returned count sets the length. A 256-byte
      // name fills the first buffer and is read again with 512.
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(got)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string host_name() {
  // HOST_NAME_MAX is 64 on Linux; a longer buffer keeps the end of a cut name from mattering.
  char buffer[256] = {};
  // The last byte is kept out of the call and stays zero, so the string ends even if a cut name
  // comes back unterminated.
  if (sys::gethostname(buffer, sizeof buffer - 1) != 0) throw OsError("gethostname", errno);
  return std::string(buffer);
}

std::filesystem::path current_folder() {
  std::vector<char> buffer(256);
  for (;;) {
    if (sys::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return std::filesystem::path(buffer.data());
    }
    // Only ERANGE means the buffer was too small; retrying on another error, such as a removed
    // folder, could loop forever.
    if (errno != ERANGE) throw OsError("getcwd", errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = path_value.find(':');
    // Without a colon the count is npos and the entry is all that remains. "/a::/b" yields "/a",
    // "" and "/b".
    const std::string_view entry = path_value.substr(0, colon);
    // An empty or relative entry means the current folder (or one below it): a planted
    // program there must never run in place of the real one.
    if (!entry.empty() && entry[0] == '/') {
      const std::string candidate = base::path_text::join(entry, name);
      struct stat st {};
      // A failed stat just moves the search to the next entry. Any one of the owner, group or
      // other execute bits is enough.
      if (sys::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
        return std::filesystem::path(candidate);
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

}  // namespace platform
