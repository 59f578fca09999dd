// core/update/updates.hpp
//
// The updates folder of the data folder and the files every part of the self-update shares:
// the update channel account.json (where updates come from, with which credential, and how
// the daily run behaves), the record of the last run last.json, their one JSON form, the rule
// that turns a person's site address into the stored one, and the update's constants and
// error kinds. Asking the site is core/update/requests.hpp, the command core/update/command.hpp.
//
// Both files are one line of JSON: ", " between items, ": " after keys, keys in the order they
// were set, every character outside ASCII as a \u escape, no final line break.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/release/archive_read.hpp"

namespace core::update {

inline constexpr std::string_view FOLDER = "updates";
inline constexpr std::string_view ACCOUNT = "account.json";
inline constexpr std::string_view LAST = "last.json";
inline constexpr std::string_view LOCK = "update.lock";

// The largest update package, itself allowed (2 GiB, the cap of unpacking too), and the least
// time between two automatic checks.
inline constexpr std::int64_t LIMIT = release::UNPACK_LIMIT;
inline constexpr double INTERVAL = 86400.0;

// A refusal of the self-update: invalid data, a bad address, credential or package. Reported
// by the update command only under its kind's name, "ValueError".
using ValueError = base::ValueError;

// A required key that is absent (a channel without "server", a marker without "profile");
// reported as "KeyError".
class KeyError : public std::runtime_error {
 public:
  explicit KeyError(const std::string& key) : std::runtime_error("'" + key + "'") {}
};

// The updates folder of `cfg`: its data folder joined with FOLDER. Creates nothing.
std::string folder(const config::Config& cfg);

// Creates the updates folder with mode 0700 when missing (missing parents with the usual
// rights; an existing folder is left as it is). Throws platform::OsError.
void make_folder(const config::Config& cfg);

// The JSON value of the file `name` of the updates folder, whatever its type; an empty object
// when the file is missing or unreadable, its bytes are not UTF-8 or its text is no JSON (a
// byte-order mark included). Never throws for those.
base::json::Value read(const config::Config& cfg, std::string_view name);

// Stores `value` as the file `name` of the updates folder in the one form above: a new
// owner-only temporary file beside it, synced, renamed over it; the folder is made first.
// Throws platform::OsError (or the writer's error for a value it cannot write); the old file
// then stays and no temporary file is left.
void write(const config::Config& cfg, std::string_view name, const base::json::Value& value);

// The one form of both files, as text.
std::string dumped(const base::json::Value& value);

// The channel's "server" for what a person gave: the address rule of network_policy (its
// refusals as they are), then no user, password or path other than "/" ("Use the plain HTTPS
// address of the Talvonix site."), then every trailing "/" removed. Throws ValueError.
std::string address(std::string_view server);

// Whether `text` as a whole is an account download credential: the build's three capital
// letters and "-", then 43 of A-Z a-z 0-9 _ -.
bool is_token(std::string_view text);

// A new update state record {"state": state}, with "next" when given.
base::json::Value state_record(std::string_view state, std::optional<std::string_view> next = std::nullopt);

}  // namespace core::update
