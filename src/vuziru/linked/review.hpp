// vuziru/linked/review.hpp
//
// The launcher's `review` on a linked profile. `review _observe` is the observation a linked
// profile's hook child runs after answering: local-only (every connection of the process is
// refused), it reads the observation request on standard input and prints the map review's
// lines for the assistant as one JSON array. Every other list of words is the assistant's
// review command (open, here, read, ack). Both run the map review over the one-project
// workspace of the project of the working folder, and give it the three points it leaves to
// its tool: the notes and the long-records line from the cached snapshot's metadata, and the
// check of an acknowledgement, the signed map RPC "review-check" whose answer decides whether
// the acknowledgement is recorded. The map review itself is maps/review/map_review_commands.hpp's
// and maps/review/map_review_protocol.hpp's; the workspace steps vuziru/linked/workspace.hpp's.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/review/map_review_protocol.hpp"

namespace vuziru::linked::review {

// The text of every connection refused during an observation.
inline constexpr std::string_view LOCAL_ONLY = "Review observation is local-only";

// The largest observation request read from standard input: the hook runner passes on at
// most 1,000,000 bytes of event, which the request wraps.
inline constexpr std::size_t REQUEST_MAX_BYTES = std::size_t{4} << 20;

// The launcher's `review`, given the words after it. The one word `_observe`: the observation
// (0 after printing the array; any failure escapes, so the process ends unsuccessfully without
// it). Anything else: the review command runner's exit code (0, or 2 with the error object on
// standard error). The workspace's errors (EXPERIMENT_PROFILE not set, a profile or session
// that cannot be read, "session belongs to another server") escape to the launcher.
int main(const std::vector<std::string>& words);

// What configure() builds: the one-project configuration, already handed over for the rest of
// the process, and the points over the selected profile.
struct Configured {
  core::config::Config cfg;
  maps::review::map_review::Points points;
};

// Builds the workspace of the project of the working folder from the profile that
// EXPERIMENT_PROFILE names (there is no default), makes the owner folder's `data`, and hands
// the one-project configuration over. Throws std::runtime_error for an unset
// EXPERIMENT_PROFILE, and what the workspace steps throw.
Configured configure();

// The points of the map review for the connected project `selected` (the profile narrowed to
// it, with its session's token): opened_notes and long_records_line from the metadata of the
// cached snapshot, read anew at every call (none or "" for a missing key or snapshot), and
// check_maps, which is check() below.
maps::review::map_review::Points points(const base::json::Object& selected);

// The body of the map RPC that checks an acknowledgement: op "review-check", the declared
// `records`, the `known` notes, the snapshot's revision, a fresh request id, and the session
// and assistant of the chat, read from CODEX_THREAD_ID and CLAUDE_CODE_SESSION_ID now.
base::json::Object check_request(const base::json::Value& records, const base::json::Value& known,
                                 std::int64_t base_revision);

// The server's check of one acknowledged project: the check result it sends back when it
// accepts (its `code` is 0). Throws maps::review::map_review::ReviewError, with a message only, when
// nothing is cached yet ("Synchronize the project before acknowledging"; nothing is sent), for
// a failed RPC (its text), and for a refusal (the result's `error`, else "Server refused
// acknowledgement"). Nothing of the answer is kept, and the request is not journalled.
base::json::Value check(const base::json::Object& selected, const base::json::Value& records,
                        const base::json::Value& known);

// Refuses every connection of the process from now on, with LOCAL_ONLY.
void refuse_network();

// The observation of the request `request_text` (the JSON object {"event", "client",
// "phase"}) on `configured`: the map review's lines, none when TALVONIX_UPKEEP (blanks
// trimmed, case ignored) is "off" or "care", the observation having run all the same. Throws
// base::json::ParseError, base::ValueError for a request that lacks a field, and what the
// observation throws.
std::vector<std::string> observe(const Configured& configured, std::string_view request_text);

}  // namespace vuziru::linked::review
