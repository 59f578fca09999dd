// core/hint/hint_state.hpp
//
// The hint's memory of one chat: the last compaction of the chat it saw, the record ids it
// already showed and the word combinations it already told, under which wanted states. One
// JSON file per chat in "recall/state" of the data folder, guarded by a one-byte lock on a lock
// file beside it; the safe file name of a chat id; and the sweep that deletes the files of
// chats left alone for a month. When to start the memory afresh is the hint pipeline's call.
//
// The file is the user's: it is written whole through a temporary file and one rename,
// owner-only, and read back tolerantly, so a damaged, foreign or oversized file reads as the
// empty memory and never stops the hint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/told.hpp"
#include "platform/fd.hpp"

namespace core::hint {

inline constexpr std::uint64_t STATE_MAX = 1'048'576;  // bytes; a larger file reads as empty
inline constexpr std::size_t COVERED_MAX = 20'000;     // record ids kept on write, the newest
inline constexpr std::size_t TOLD_MAX = 1'000;         // told entries kept on write, the newest
inline constexpr double STATE_DAYS = 30;               // days after which the sweep deletes a file

struct ChatHintState {
  std::string compact;               // stamp of the last compaction seen, "" for none
  std::vector<std::string> covered;  // record ids shown in this chat, oldest first
  hook::Told told;
};

// The file-safe name of a chat id: the id itself when it is 1 to 80 of A-Z a-z 0-9 . _ -,
// else "x-" and the first 16 hex digits of the SHA-1 of its UTF-8 (a lone surrogate counted
// as "?"); the empty id takes the second form. The hint log and the start thread name chats
// so too.
std::string _safe(std::string_view session);

// The state file of a chat: <data_dir>/recall/state/<assistant>-<safe id>.json, the assistant
// being "claude", "codex" or, when empty, "any".
std::string _state_path(const config::Config& cfg, std::string_view assistant, std::string_view session);

// Takes the lock of the state file at `path` (its lock file is `path` + ".lock", made
// owner-only with its folders): one attempt at once, then one every 0.01 s until `deadline`.
// Gives the open lock file, whose times are then set to now; closing it releases the lock.
// Gives an empty UniqueFd when the folder or the lock file cannot be made. Throws OutOfTime
// when the lock is still held elsewhere past the deadline, and platform::OsError for a lock
// failure other than contention; the lock file is closed first either way.
platform::UniqueFd _hold(const std::string& path, const hook::Clock& clock, double deadline);

// The state stored at `path`; the empty state when the file is missing, unreadable, larger
// than STATE_MAX, not UTF-8, not a JSON object or its "covered" is neither an array nor null.
// Inside a readable object a "compact" that is no readable stamp becomes "", items of
// "covered" and of the "told" arrays that are not texts are dropped, and so are "told"
// entries that are not arrays. Never throws.
ChatHintState _read_state(const std::string& path);

// Writes `state` to `path` as one JSON object ("compact", "covered" cut to its last
// COVERED_MAX, "told" cut to its last TOLD_MAX entries; non-ASCII as itself) through a
// temporary file and one rename, owner-only, with no sync to disk. Every failure is
// swallowed and leaves the old file as it was.
void _write_state(const std::string& path, const ChatHintState& state);

// Deletes every entry of the state folder (state, lock and temporary files alike, never a
// folder) last modified more than `days` days ago, and gives how many it deleted. An
// unlistable or missing folder gives 0; an entry that cannot be deleted is skipped. Never
// throws for the folder's contents.
std::size_t sweep(const config::Config& cfg, double days = STATE_DAYS);

// The sweep of `folder` with its edge given: entries modified strictly before `edge_seconds`
// (wall-clock seconds since the Unix epoch) go.
std::size_t _sweep(const std::string& folder, double edge_seconds);

}  // namespace core::hint
