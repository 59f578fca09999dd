// core/hook/hint_log.hpp
//
// The hint log: one JSON line per hint call in recall/log.jsonl of the data folder, with the
// previous generation in recall/log.1.jsonl; the start thread keeps its own log with the same
// mechanics in start/. This module only writes; `recall why` reads the log back
// (core/recall/why.hpp). Which members a row holds, and in which order, is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace core::hook {

// Size in bytes above which log.jsonl is moved over log.1.jsonl before the next row (2 MiB).
inline constexpr std::uint64_t LOG_LIMIT = 2'097'152;

// The folder of the hint's own log under the data folder.
inline constexpr std::string_view LOG_FOLDER = "recall";

// Appends `row` (a JSON object, not changed) to log.jsonl in `folder` of cfg->data_dir, as one
// line: "ts" first (the local time now, "YYYY-MM-DDTHH:MM:SS"), then the row's members in their
// own order (a "ts" of the row keeps the first place and its own value); ", " and ": " between
// items, non-ASCII kept, a lone surrogate written as "?", "\n" at the end.
// The folder is made owner-only where it is missing. When log.jsonl is above `limit` bytes it
// first becomes log.1.jsonl; that rotation runs under a lock taken without waiting (a writer
// that does not get it just appends), so two writers never both rotate and lose a generation.
// Never reports a failure: a row that cannot be written is lost. Without a configuration
// (nullptr) nothing is written.
void write_log(const config::Config* cfg, const base::json::Value& row,
               std::optional<std::uint64_t> limit = std::nullopt, std::string_view folder = LOG_FOLDER);

}  // namespace core::hook
