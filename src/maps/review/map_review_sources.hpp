// maps/review/map_review_sources.hpp
//
// Which chats are review sources: registering the chat of a hook (new, found again, or taken
// back from its retired mark), freeing the bounded source table by retiring finished sources
// into marks and forgetting the oldest marks, reviving marks whose journal grew, and the
// catch-up that walks the marks in turn. Everything works on the state that the caller holds
// inside its transaction (maps/review/map_review.hpp) and saves nothing; reading a journal's records
// lives in maps/review/map_review_scan.hpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace maps::review::map_review {

inline constexpr std::string_view CROWDED_NOTE =
    "no room for one more journal: finish the open reviews with review ack, then run review open";

// A new source key: the first 12 hex digits of a random version-4 UUID.
std::string new_key();

// One more than the largest `seen` of every source and mark (1 for none).
std::int64_t next_seen(const base::json::Value& state);

// Where the journal `path` is now: the path itself when anything exists there, else the
// first journal alias that is a regular file, else none (also for a non-text or empty path).
std::optional<std::string> journal_at(const core::config::Config& cfg, const base::json::Value& path);

// Whether the source's journal is exactly `pos` bytes long; none when it cannot be found or
// measured.
std::optional<bool> reachable(const core::config::Config& cfg, const base::json::Value& source);

// Whether the mark's journal is now longer than its `pos` (false when not found).
bool grown(const core::config::Config& cfg, const base::json::Value& mark);

// How many retired journals grew.
std::int64_t behind(const core::config::Config& cfg, const base::json::Value& state);

// Moves the source `key` out of `sources` into a mark under its retired name (none for a
// source at pos 0). Throws std::out_of_range for an unknown key.
void retire(base::json::Value& state, const std::string& key);

// Moves the mark `name` back into `sources` under a new key, with zero counts, no error and a
// new `seen`; gives the key. Throws std::out_of_range for an unknown name.
std::string revive(base::json::Value& state, const std::string& name);

// The offset just after the last line feed of the journal and the marker there; (0, digest of
// no bytes) for a journal without one, and also once the monotonic clock passes `deadline_ns`
// while looking. Throws platform::OsError when it cannot be opened or read (a FIFO or device
// is refused without waiting).
std::pair<std::int64_t, std::string> journal_end(const std::filesystem::path& path,
                                                 std::optional<std::int64_t> deadline_ns = std::nullopt);

// Retires every finished source that no request and no `active` holds, then, while the table
// is still full, those whose journal is gone (counted in `lost`), then trims the marks to
// MAX_RETIRED by least recent `seen`.
void release(const core::config::Config& cfg, base::json::Value& state);

// Whether `sources` has room for one more, running release() first when it is full.
bool room(const core::config::Config& cfg, base::json::Value& state);

// Gives up the unreviewed part of the source `key`, whose journal can no longer be read as it
// was recorded (`reason`): `lost` grows by 1; the source's span leaves the request that froze
// it, noted there under `lost` (source key -> what was given up), and a request left without
// spans is closed (a receipt kept when a project of it was acknowledged); a source whose
// journal is gone leaves `sources` without a mark, one whose journal was rewritten starts over
// at offset 0 with zero counts, so that what the journal holds now is reviewed whole. Gives
// what was given up: `request` (when one froze it), `source`, `client`, `session`, `start`,
// `end`, `users` and `chars` of the unreviewed part, and `reason`.
base::json::Value give_up(const core::config::Config& cfg, base::json::Value& state, const std::string& key,
                          const std::string& reason);

enum class Fresh { no, yes };  // yes: a resumed or forked chat starts at its journal's end

// Makes the chat of `event` (its `transcript_path` and `session_id`) a source of `client` for
// `project`, or finds it; gives its key, none when the event names no chat or the table has no
// room (then `crowded` tells so). Throws ReviewError "transcript_path is outside configured
// archives", or the error of source_file() when a known chat names a journal that fails its
// checks; nothing has changed then.
std::optional<std::string> register_source(const core::config::Config& cfg, base::json::Value& state,
                                           const base::json::Value& event, std::string_view client,
                                           std::string_view project, Fresh fresh = Fresh::no,
                                           std::optional<std::int64_t> deadline_ns = std::nullopt);

// The sums of `users` and of `chars` over the sources.
std::pair<std::int64_t, std::int64_t> totals(const base::json::Value& state);

// Visits the retired names after `sweep` in turn, reviving and scanning each grown one, up to
// `limit` revivals or until the table has no room; gives how many were revived. Scans stop
// before a record once `deadline_ns` has passed.
std::int64_t catch_up(const core::config::Config& cfg, base::json::Value& state, std::int64_t limit,
                      std::optional<std::int64_t> deadline_ns = std::nullopt);

}  // namespace maps::review::map_review
