// vuziru/mapclient/migrate.hpp
//
// The command `migrate`: moves the maps and record histories of a legacy local store (the maps
// folder of the previous program, with its own sync state in cloud/store.json) into the server
// project of a connected profile with one signed `import` request, sent through the request
// journal. It reads the store under the store's own lock, refuses unless the store is settled,
// can let the previous program finish its sync first ("drain"), and changes nothing in the
// store. The map RPC, the journal, the snapshot refresh and the profile's reading and writing
// are the connected client's (Steps); its texts are English only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vuziru::mapclient::migrate {

inline constexpr std::int64_t DRAIN_TIMEOUT_MS = 90'000;
// What is kept of each of the drain child's outputs, which are never shown.
inline constexpr std::size_t DRAIN_OUTPUT_LIMIT_BYTES = 64 * 1024;

// A body to send and, when the journal already holds its result, that result.
struct Journalled {
  base::json::Object body;
  std::optional<base::json::Value> result;
};

// The connected client's operations that the migration runs, in the order of a run.
struct Steps {
  // The profile at a path as an object.
  std::function<base::json::Object(const std::filesystem::path& path)> load_profile;
  // The cache folder of a profile: its cache_dir, else the default beside the profile.
  std::function<std::string(const std::filesystem::path& path, const base::json::Object& profile)> cache_folder;
  // The profile joined with its session (token, device_id, account_id).
  std::function<base::json::Object(const base::json::Object& cfg)> credentials;
  // The request journal: an entry before the send, its result after it.
  std::function<Journalled(const base::json::Object& cfg, const base::json::Object& body)> prepare;
  std::function<void(const base::json::Object& cfg, const base::json::Object& body, const base::json::Value& result)>
      finish;
  // One map RPC (a write is signed) with its default time-out; the refresh of the snapshot.
  std::function<base::json::Object(const base::json::Object& cfg, const base::json::Object& body)> rpc;
  std::function<std::int64_t(const base::json::Object& cfg)> refresh;
  // Changes the profile file under its lock; `change` answers whether to save.
  std::function<void(const std::filesystem::path& path, const std::function<bool(base::json::Object&)>& change)>
      change_profile;
};

// Installs stand-ins for the connected client's operations (none: the client's own again).
void set_steps(std::optional<Steps> steps);

// Stand-ins were installed with an operation missing.
class StepsMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The local map pair of a maps file's text: {"fact": ..., "plan": ...}, each the map's object or
// null.
base::json::Object local_maps(std::string_view maps_html);

// Every *.jsonl file (any letter case) below `source`/record-history, by its path relative to
// `source` with "/" between the parts, to its text. Throws base::ValueError("Linked history
// file") for a link or a file whose real path leaves `source`; an absent folder gives nothing.
base::json::Object history(const std::filesystem::path& source);

// Runs `migrate` with the words after it. Prints the success line and gives 0. Throws
// base::UsageError for the parser's refusals and "--drain-with requires --legacy-project" (2),
// base::ValueError and std::runtime_error with the texts of the refusals, and what the steps
// throw; base::ExitRequest(0) after -h.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::mapclient::migrate
