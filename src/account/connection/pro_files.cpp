// account/connection/pro_files.cpp
#include "account/connection/pro_files.hpp"

#include <filesystem>

#include "account/connection/pro_errors.hpp"
#include "base/errors.hpp"
#include "base/text_utf8.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace account::connection::pro {

namespace {

// All reads, writes and removals below build their path here, so a name always means the same file
// in each of them. The name is joined as it stands, without a check.
std::filesystem::path file_in(const core::config::Config& cfg, std::string_view name) {
  return std::filesystem::path(folder(cfg)) / std::string(name);
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Python's str() of a JSON value's truthy content, as server.json's member is read back.
std::string text_of(const base::json::Value& value) {
  // A string comes back without its JSON quotes. A number such as 5 becomes "5" and is left for
  // _check_server to judge.
  if (value.is_string()) return value.as_string();
  return base::json::dump(value);
}

}  // namespace

std::string folder(const core::config::Config& cfg) { return (std::filesystem::path(cfg.data_dir) / "pro").string(); }

std::optional<base::json::Value> _read(const core::config::Config& cfg, std::string_view name) {
  try {
    const auto bytes = platform::read_regular_if_present(file_in(cfg, name));
    // The bytes are tested as UTF-8 before parsing, so the parser never sees malformed text.
    // Callers get the same empty result for a missing file and a damaged one.
    if (!bytes || !base::text::is_valid_utf8(*bytes)) return std::nullopt;
    return base::json::parse(*bytes);
  } catch (const platform::OsError&) {
    return std::nullopt;
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
}

// The folder has to exist before the replacement, because the new file is placed inside it.
void _write(const core::config::Config& cfg, std::string_view name, const base::json::Value& data) {
  // The data folder is made as every other command makes it: owner-only from the start, so
  // the account's first write does not leave it open to other users.
  core::config::private_folder(folder(cfg));
  // replace_file removes its temporary file on every failure: session.json's holds the token.
  platform::replace_file(file_in(cfg, name), base::json::dump(data), platform::Access::owner_only);
}

void _drop(const core::config::Config& cfg, std::string_view name) {
  try {
    platform::remove_file(file_in(cfg, name));
  } catch (const platform::OsError& e) {
    // ENOENT means the file is already gone, which is the wanted result. Any other error is passed
    // on, so that a caller does not take a file that is still there for removed.
    if (e.errnum() != ENOENT) throw;
  }
}

std::string server_url(const platform::Environment& env, const core::config::Config* cfg) {
  std::string address;
  if (const auto it = env.find(std::string(SERVER_ENV)); it != env.end()) {
    address = without_trailing_slashes(it->second);
  }
  // A variable set to "" or "/" is empty by now and falls through to server.json. A non-empty one
  // is final: if it is refused below, the saved address is not tried instead.
  if (address.empty() && cfg) {
    const auto saved = _read(*cfg, "server.json");
    if (saved && saved->is_object()) {
      const auto* server = saved->as_object().find("server");
      if (base::json::truthy(server)) address = without_trailing_slashes(text_of(*server));
    }
  }
  if (address.empty()) throw Failed("no-server");
  // Both sources pass this check, so an address edited by hand in server.json is held to the same
  // rule as one from the environment.
  _check_server(address);
  return address;
}

std::optional<std::string> _option(const std::vector<std::string>& argv, std::string_view name) {
  const std::string with_equals = std::string(name) + "=";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // A bare option as the last word has no value and is passed over. The next word is taken
    // whatever it looks like, so "--server --code" gives "--code". "--server=" gives an empty
    // text, not none.
    if (argv[i] == name && i + 1 < argv.size()) return argv[i + 1];
    if (argv[i].starts_with(with_equals)) return argv[i].substr(with_equals.size());
  }
  return std::nullopt;
}

std::optional<std::string> given_server(const core::config::Config& cfg, const std::vector<std::string>& argv) {
  const std::string address = without_trailing_slashes(_option(argv, "--server").value_or(""));
  if (address.empty()) return std::nullopt;
  // The check comes before the write, so a refused address leaves the earlier server.json in
  // place.
  _check_server(address);
  base::json::Object saved;
  saved.set("server", base::json::Value(address));
  saved.set("saved_at", base::json::Value(platform::wall_seconds()));
  _write(cfg, "server.json", base::json::Value(std::move(saved)));
  return address;
}

core::net::network_policy::ServerAddress _check_server(std::string_view server) {
  try {
    return core::net::network_policy::server_address(server);
  } catch (const base::ValueError&) {
    throw Failed("unsafe-server");
  }
}

}  // namespace account::connection::pro
