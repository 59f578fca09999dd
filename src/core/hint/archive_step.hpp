// core/hint/archive_step.hpp
//
// The hint's one look into the chat index: open it read-only under the deadline, fetch the
// speech and edit records that hold any of the search terms, and let the selection keep at
// most two findings. On the way it writes into the log row what the index looked like, how many
// candidates there were and, when nothing is picked, why. A missing, damaged or busy index is
// no failure of the hint but a reason in the row. The reader is core/index/reader.hpp's, the
// selection core/hint/choose.hpp's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/choose.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/query.hpp"
#include "core/hook/log_row.hpp"

namespace core::hint {

// The findings for query.terms (the first query.asked of them from the question itself) in the
// chats other than query.session, or in its records from before the chat's last compaction
// chat.compact, leaving out what `chat` has been shown or told; at most query.rules.keep. The
// index is query.cache's (_index_path). Sets the row's "index" ("ok", "stale", "missing",
// "broken", "busy"), "found", "narrow" and "reason" ("no-index", "bad-index", "index-busy",
// "no-hits", "no-history" or the selection's reason; null when something was picked). Throws
// OutOfTime when the deadline passes, and any failure other than a missing, broken or busy
// index; the reader is closed first.
std::vector<FoundItem> _find(const HintQuery& query, const ChatHintState& chat, hook::LogRow& row);

}  // namespace core::hint
