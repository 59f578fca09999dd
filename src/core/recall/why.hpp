// core/recall/why.hpp
//
// `recall why [--last N]`: the hint log read back in plain words, one line per logged call
// (the account of one row is core/recall/account.hpp) with the word-match record where there is
// one, then a totals line with the told and silent calls, the reasons and the times. Writing
// the log is core/hook/hint_log.hpp; the recall command hands the words after "why" to
// why_command here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"

namespace core::recall {

// Calls told when no --last is given.
inline constexpr std::size_t WHY_LAST = 10;

// Put between a row's account and its word-match record, in both languages.
inline constexpr std::string_view WORD_MATCHES = " · Word matches: ";

// The lines for the last `last` (at least 1) rows of recall/log.1.jsonl then recall/log.jsonl
// in cfg.data_dir, oldest first: each row's account in cfg.language with the user's listed
// secrets (data folder/secrets.txt) masked, and its word-match record as JSON after
// WORD_MATCHES unless that record has no state, or "no-sources", or the state of an absent map
// component; then the masked totals line. Empty when the log holds no JSON object. Missing or
// unreadable files, read errors and lines that are no JSON object are passed over in silence.
std::vector<std::string> why(const config::Config& cfg, std::size_t last);

// The totals line of `rows` (not empty) in `language` ("en" or "ru"), not masked: how many
// rows, told ("result" "spoke") and silent; the silent ones' reasons (a reason that is no text
// counts as "?"), most frequent first, equal counts by code point, "?" last; the median
// (an even count's middle pair averaged, a half to the even neighbour) and the longest of the
// "ms" values that are whole numbers of at least 0, when there are any. Throws
// std::out_of_range for another language.
std::string _totals(std::string_view language, const std::vector<base::json::Value>& rows);

// Where the hooks of this computer keep their calls: in the hint log (the free hooks), or
// nowhere, when they answer through a linked maps profile, whose hook child keeps no log.
enum class HookLog { kept, not_kept };

// Sets, for the rest of the process, what why_command tells of the hooks' log (HookLog::kept
// until set).
void set_hook_log(HookLog log);

// The "why" word of the recall command; `words` are the words after it. No word means the last
// WHY_LAST calls, exactly "--last" and N (ASCII digits, at least 1, no upper bound) the last N;
// anything else throws base::UsageError with the recall usage (the entry tells it, 2). Loads the
// configuration from `env` (a ConfigError passes to the entry: "talvonix: <text>", 2), prints
// why()'s lines, or the four "none" lines naming data folder/recall/log.jsonl when there are
// none (with HookLog::not_kept: why()'s lines, then the "linked" lines, which say that the
// linked hooks keep no log and point to `recall words status`), then the "unread-secrets" line when data
// folder/secrets.txt is there but cannot be read, to `out_fd` and gives 0, also when `out_fd` cannot be written. Other
// errors pass to the caller.
int why_command(const std::vector<std::string>& words, const platform::Environment& env, int out_fd = 1);

}  // namespace core::recall
