// core/start/assembly.hpp
//
// The start thread for one SessionStart event: the checks of the call, whether the thread
// speaks at all, the chat whose end is told (the chat itself after a compaction, else the
// latest earlier chat of the same project, or of the same folder outside every project), and
// its lines with record ids: a head line, the person's last requests, the assistant's last
// words, the changed files, the map lines, the archive block, how to open a record and an
// offer line. The finished lines go to the hook's writer once; the log row is filled on the
// way. The time budget and the account of failures are core/start/answer.hpp's; reading the
// journals is head.hpp's, latest.hpp's and tail.hpp's; the shown forms are cutting.hpp's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/log_row.hpp"
#include "platform/environment.hpp"

namespace core::start {

// The lines said for `event` (empty: the start thread stays silent), handed to `say` when one
// is given. `assistant` is "claude", "codex" or none; `deadline` is on `clock`.
// Throws hook::BadCall ("unknown-assistant", "not-an-event") before anything is read or
// set in the row; hook::OutOfTime once the deadline has passed at one of its checks (after
// the journal list, between journals, after each chat passed over, before the map context);
// every other error (an id registry that cannot be read, the map component's) passes too.
// A journal that cannot be read is passed over like one with nothing to tell. Texts are masked
// with the secret list `secrets` (none: secrets.txt of the data folder).
std::vector<std::string> _answer(const base::json::Value& event, const std::optional<std::string>& assistant,
                                 const config::Config& cfg, const platform::Environment& env, const hook::Clock& clock,
                                 double deadline, hook::LogRow& row, const hook::hint_features::Say& say,
                                 const std::optional<std::string>& secrets = std::nullopt);

// At most THREAD_NAMES names of the lines told, for the row's "thread_names".
inline constexpr std::size_t THREAD_NAMES = 32;

}  // namespace core::start
