// account/connection/pro_files.hpp
//
// The account connection's private folder `pro` in the data folder with the small JSON files it
// keeps there (each read and replaced whole), and where the account server's address comes
// from: the environment, or what an earlier --server saved in server.json. The device file in
// the same folder has its own reader and writer (account/cipher/keyring.hpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/net/network_policy.hpp"
#include "platform/environment.hpp"

namespace account::connection::pro {

// The environment variable that names the server; it wins over server.json.
inline constexpr std::string_view SERVER_ENV = "TALVONIX_PRO_SERVER";

// The data folder joined with "pro". Touches nothing on disk.
std::string folder(const core::config::Config& cfg);

// The JSON value of the file `name` in the folder, whatever its type, or none for a file that is
// missing, cannot be read, is not UTF-8 or is not JSON (a byte-order mark included).
std::optional<base::json::Value> _read(const core::config::Config& cfg, std::string_view name);

// Replaces the file `name` in the folder (made 0700 when missing, with the missing folders
// above it) by `data` as compact ASCII JSON without a line end, mode 0600, synced before and
// after the move. Throws platform::OsError; the old file then stays whole and no temporary
// file is left.
void _write(const core::config::Config& cfg, std::string_view name, const base::json::Value& data);

// Removes the file `name` from the folder; a missing file is no error. Throws platform::OsError.
void _drop(const core::config::Config& cfg, std::string_view name);

// The server address from `env` (SERVER_ENV, trailing "/" removed) or else from server.json of
// `cfg` when one is given. Throws Failed("no-server") when none is found and
// Failed("unsafe-server") when the address found is refused.
std::string server_url(const platform::Environment& env, const core::config::Config* cfg = nullptr);

// The value of the option `name` among `argv` ("--server URL" or "--server=URL"; the first that
// matches decides), or none.
std::optional<std::string> _option(const std::vector<std::string>& argv, std::string_view name);

// Saves the address of a --server word in server.json and gives it, or gives none when the words
// hold no address (nothing is then written). Throws Failed("unsafe-server") before writing for a
// refused address, and what _write throws.
std::optional<std::string> given_server(const core::config::Config& cfg, const std::vector<std::string>& argv);

// The address split by the server address rule, or Failed("unsafe-server") when the rule refuses
// it (its own reason is never shown).
core::net::network_policy::ServerAddress _check_server(std::string_view server);

}  // namespace account::connection::pro
