// core/hint/archive_step.hpp
//
// The hint's one look into the chat index: open it read-only under the deadline, fetch the
// speech and edit records that hold any of the search terms, and let the selection keep at
// most two findings. On the way it writes into the log row what the index looked like, how many
// candidates there were and, when nothing is picked, why. A missing, damaged or busy index is
// no failure of the hint but a reason in the row. The reader is core/hint/index.hpp's, the
// selection core/hint/choose.hpp's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/choose.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/rules.hpp"
#include "core/hint/states.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/log_row.hpp"

namespace core::hint {

// The chat index the hint reads: `cache` when given and not empty, else
// <data_dir>/cache/talks.db.
std::string _index_path(const config::Config& cfg, const std::optional<std::string>& cache);

// The findings for `terms` (the first `asked` of them from the question itself) in the chats
// other than `session`, or in its records from before its last compaction `compact`; at most
// rules.keep. Sets the row's "index" ("ok", "stale", "missing", "broken", "busy"), "found",
// "narrow" and "reason" ("no-index", "bad-index", "index-busy", "no-hits", "no-history" or the
// selection's reason; null when something was picked). Throws OutOfTime when the deadline
// passes, and any failure other than a missing, broken or busy index; the reader is closed
// first.
std::vector<FoundItem> _find(const std::vector<std::string>& terms, std::size_t asked, const std::string& session,
                             const std::string& compact, const std::vector<std::string>& covered,
                             const config::Config& cfg, const std::optional<std::string>& cache,
                             const hook::Clock& clock, double deadline, const Rules& rules, hook::LogRow& row,
                             const states::Wanted& want, const hook::Told& before);

}  // namespace core::hint
