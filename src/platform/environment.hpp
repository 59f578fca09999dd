// platform/environment.hpp
//
// The process's surroundings: environment variables, the user's home as the password
// database knows it, our own executable, the current folder, and the PATH search. Deciding
// which home or folder the program uses is left to its callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A whole environment, name to value, in name order.
using Environment = std::map<std::string, std::string>;

// The value of variable `name`, nullopt when unset (an empty value is a value).
std::optional<std::string> get_env(const std::string& name);

// Sets (replacing) or removes a variable of this process. Throws OsError("setenv"/"unsetenv",
// name) with EINVAL when `name` is empty or holds "=".
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Every variable of this process. An entry without "=" is skipped and, as in Python's
// os.environ, the first of two entries with one name wins.
Environment env_snapshot();

// The home folder of the real user from the password database (getpwuid_r), for when HOME is
// unset; nullopt when the user has no entry. Throws OsError("getpwuid_r") on a lookup failure.
std::optional<std::filesystem::path> home_from_passwd();

// The home folder of the user `name` from the password database (for "~name"); nullopt
// when there is no such user or the lookup fails.
std::optional<std::filesystem::path> home_of_user(const std::string& name);

// The absolute path of the running executable, from /proc/self/exe.
// Throws OsError("readlink", "/proc/self/exe").
std::filesystem::path self_exe();

// The real user id of this process.
std::uint32_t user_id();

// The effective user id of this process: the owner of every file it creates, and the user the
// system's access checks go by (root under sudo, whoever the real user is).
std::uint32_t effective_user_id();

// The login name of the user `uid` from the password database; none when it has no entry or
// the lookup fails.
std::optional<std::string> user_name(std::uint32_t uid);

// The current folder. Throws OsError("getcwd"), e.g. ENOENT when it has been removed.
std::filesystem::path current_folder();

// This computer's network name as the system reports it ("" when it has none). Throws
// OsError("gethostname") when the system cannot tell it.
std::string host_name();

// The first "<entry>/<name>" that is a regular file with an execute bit (links followed),
// taking the ":"-separated entries of `path_value` in order. Only absolute entries count:
// empty and relative ones, which would mean the current folder, are skipped. A `name` that is
// empty or holds "/" is not searched for: nullopt.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_value);

}  // namespace platform
