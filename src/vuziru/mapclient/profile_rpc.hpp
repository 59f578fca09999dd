// vuziru/mapclient/profile_rpc.hpp
//
// The connected client's road to the maps on the account server: the profile file that says
// which server, session, keyring and projects this computer has (found, read, changed under
// its lock and replaced whole); the joining of a profile with its sign-in session; and the map
// RPC, one JSON POST per request, the writing ones signed with this device's Ed25519 key. The
// snapshot cache and request journal are vuziru/state/state.hpp's; the map commands are the callers'.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "vuziru/state/client_errors.hpp"

namespace vuziru::mapclient::profile_rpc {

// The map actions whose "map" request writes, and is therefore signed.
inline constexpr std::array<std::string_view, 13> WRITE = {
    "add",     "set",    "move",      "rm",        "restore",    "gather",    "arrange",
    "compact", "review", "issue-add", "issue-fix", "issue-task", "issue-sort"};
inline constexpr double RPC_TIMEOUT_SECONDS = 10.0;
inline constexpr std::size_t ANSWER_LIMIT_BYTES = 4u << 20;
inline constexpr std::string_view WRITE_DOMAIN = std::string_view("talvonix-hybrid-write-v1\0", 25);
inline constexpr std::string_view COMMIT_DOMAIN = std::string_view("talvonix-commit-v2\0", 19);

// --- the profile ---

// The profile's path: `option` (the --profile value) when given, else EXPERIMENT_PROFILE, else
// ~/.talvonix/vuziru/profile.json.
std::string profile_path(const std::optional<std::string>& option = std::nullopt);

enum class IfMissing { empty, fails };

// The profile at `path` as an object. A missing file reads as an empty object, or with
// IfMissing::fails throws platform::OsError like any other file error. Throws
// base::json::ParseError, base::ValueError("the profile is not a JSON object").
base::json::Object load_profile(const std::filesystem::path& path, IfMissing missing = IfMissing::empty);

// The cache folder of the profile at `path`: its `cache_dir`, a relative one taken from the
// profile's own folder; else the profile's path made absolute with its links resolved and its
// extension replaced by ".cache". Never written back into the profile.
std::string cache_folder(const std::filesystem::path& path, const base::json::Object& profile);

// Replaces the profile at `path` (whose folder must exist) by `data` in one step: a private
// temporary file beside it, synced, renamed over it. Throws platform::OsError; the old profile
// then stays and no temporary file is left.
void save_profile(const std::filesystem::path& path, const base::json::Object& data);

// Reads the profile, lets `change` change it and saves it, all under the profile's lock (a
// lock file beside it, waited for), so two writers never undo each other's change. `change`
// answers whether there is anything to save. Gives the profile as it stands afterwards.
base::json::Object change_profile(const std::filesystem::path& path,
                                  const std::function<bool(base::json::Object&)>& change);

// Clears away what a writer of this computer's keyring or session, killed before its rename,
// left beside them: temporary copies holding the private keys or the token. Looks in the
// folders that the profile at `path` names for its `device_keys_file` and `session_file`, and
// in the account folder that connect makes beside the profile (which a connect killed before
// it wrote the profile used). Only our own temporary files go, by their exact name form, and
// none a live writer holds. Reads the profile best effort; throws nothing.
void sweep_key_temporaries(const std::filesystem::path& path) noexcept;

// --- the map RPC ---

// A 200 answer whose body is JSON but no object: the server broke its side of the exchange
// (so a write's journal entry stays open, as after any server error).
class BadAnswer : public std::runtime_error {
 public:
  BadAnswer() : std::runtime_error("the server's answer is not a JSON object") {}
};

// A copy of `cfg` whose token, device_id and account_id come from its session_file (unchanged
// without one). Throws base::ValueError("session belongs to another server"), MissingField for
// a member the session lacks, platform::OsError and base::json::ParseError for the file.
base::json::Object credentials(const base::json::Object& cfg);

// Whether a map request body changes a map and is therefore signed.
bool is_write(const base::json::Object& body);

// The canonical text a write digest is made over: keys sorted at every depth, "," and ":",
// non-ASCII characters as themselves.
std::string write_canonical(const base::json::Object& body);
// SHA-256 of WRITE_DOMAIN and write_canonical(body), as 32 raw bytes.
std::string write_digest(const base::json::Object& body);
// The 83 bytes a write signs: COMMIT_DOMAIN, the project and device UUIDs, the digest.
// Throws std::invalid_argument for an id that is no UUID.
std::string commit_message(std::string_view project, std::string_view device, std::string_view digest);

// Sends one map RPC for the project of `cfg` (steps: credentials, the account check, signing
// a write, the address checks, the simulated round trip, at most three connects, one POST) and
// gives the server's answer with `client_rpc_ms` added. Throws base::ValueError for the
// refusals before sending, ApiError for a status other than 200, BadAnswer, base::json::ParseError
// for a body that is no JSON, core::net::http_client::ExchangeError for the transfer.
base::json::Object rpc(const base::json::Object& cfg, const base::json::Object& body,
                       double timeout_seconds = RPC_TIMEOUT_SECONDS);

// Fetches the snapshot and keeps it in the cache (vuziru/state/state.hpp's save_snapshot); gives the
// revision cached afterwards.
std::int64_t refresh(const base::json::Object& cfg);

// The two revisions of one refresh: the one the server sent, and the one the cache holds
// afterwards. The cache never moves back, so when the server's maps went back (a restore) the
// cached one is the higher, and the server's snapshot was not kept.
struct Refreshed {
  std::int64_t server_revision = 0;
  std::int64_t cached_revision = 0;
};
// refresh(), telling both revisions. Throws what refresh() throws.
Refreshed refresh_revisions(const base::json::Object& cfg);

// A new random request id: a version 4 UUID in lower-case hyphenated text.
std::string new_request_id();

}  // namespace vuziru::mapclient::profile_rpc
