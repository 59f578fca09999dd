// maps/review/map_review_scan.hpp
//
// How the map review reaches the chat journals it follows: which projects take part, which
// journal paths may be read at all, the marker that ties a byte cursor to the bytes before
// it, the checked opening of a review source's journal at its cursor, and the scan that reads
// a source forward from there, counting the person's messages and the characters of speech
// and noting the last compaction. Everything here changes only the source it is handed; the
// caller holds the state's transaction (maps/review/map_review.hpp). Registering, retiring and
// reviving sources lives in maps/review/map_review_sources.hpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/review/map_review.hpp"
#include "maps/review/review_digest_lines.hpp"

namespace maps::review::map_review {

// The longest first line whose digest a source keeps: LINE_BYTES and its line feed.
inline constexpr std::int64_t HEAD_BYTES = 4194305;

// source_file()'s refusal of a journal outside the archive folders as configured now.
inline constexpr std::string_view OUTSIDE_ARCHIVES = "source is outside configured archives";

// The projects under review (`opts`'s `projects`) whose maps file is a regular file: project
// id -> the real path of its maps.html, in configuration order.
base::json::Value eligible(const core::config::Config& cfg, const base::json::Value& opts);

// Whether `path`, links followed, lies inside an archive folder of `client` ("claude": the
// `claude` archive; "codex": `codex`, then `codex_archived`), the folder itself included.
bool permitted_path(const core::config::Config& cfg, const std::string& path, std::string_view client);

// The marker of `pos`: the digest of the up to 256 bytes before it (of no bytes at 0). Leaves
// `f` just after the bytes read. Throws platform::OsError.
std::string marker(review_digest::JournalFile& f, std::uint64_t pos);

// The source's journal opened and positioned at its `pos`, after these checks in order: a
// missing path is looked for at its journal aliases; the path must be permitted ("source is
// outside configured archives"); the opened file must be regular ("source is not a regular
// file"; a FIFO or device is refused without waiting for a writer); at least `pos` long with
// the marker `mark` ("journal truncated/replaced at byte <pos>"); its first `head_size` bytes
// must still have the digest `head` ("journal header changed", also for a `head_size`
// outside 0..HEAD_BYTES, before anything is read). Those are ReviewErrors; a failure of the
// opening itself is platform::OsError. Changes nothing in `source`.
std::unique_ptr<review_digest::JournalFile> source_file(const core::config::Config& cfg,
                                                        const base::json::Value& source);

// Why the source's journal cannot be read as it was recorded, or none when it can: the
// failure of source_file(), or else the marker at the end of the frozen `span` (when given,
// with a `mark`) differing ("journal truncated/replaced at byte <end>"). `is_lost` tells that
// the recorded bytes are gone for good (no journal at its path or at an alias, no regular file,
// cut short or rewritten, a changed first line); otherwise the failure may pass (access refused,
// a read error, an archive folder no longer configured) and nothing should be given up for it.
struct JournalTrouble {
  bool is_lost = false;
  std::string reason;
};
std::optional<JournalTrouble> journal_trouble(const core::config::Config& cfg, const base::json::Value& source,
                                              const base::json::Value* span = nullptr);

// What one journal row adds: (messages of the person, 0 or 1; characters of speech). Throws
// ReviewError "malformed message" for a Claude speech row whose `message` is no object.
std::pair<std::int64_t, std::int64_t> speech(const base::json::Value& row, std::string_view client);

// Records the outcome of a scan on the source: `error` = `text`, `error_kind` = `kind` and
// `error_at` = `at` for a text, null, null and 0 without one.
void trouble(base::json::Value& source, const std::optional<std::string>& text, std::string_view kind = "damage",
             std::int64_t at = 0);

// Sets `marker_ms`, or removes it for none.
void stamp(base::json::Value& source, std::optional<std::int64_t> ms);

// Advances `source` over the complete records after its cursor, reading about `budget` bytes
// (plus its last record) and stopping before a record once the monotonic clock reaches
// `deadline_ns` (none: no time limit). Every failure of the journal or of a record ends in the
// source's error fields, never in an exception of its own kind; what was consumed before stays.
void scan(const core::config::Config& cfg, base::json::Value& source, std::size_t budget = READ_BYTES,
          std::optional<std::int64_t> deadline_ns = std::nullopt);

}  // namespace maps::review::map_review
