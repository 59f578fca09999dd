// core/hint/cues.hpp
//
// The conversation cues of a question: whether it points back at the assistant's last reply,
// announces a new subject, only thanks or says goodbye, or asks to review the hints
// themselves; and the names the start thread already showed at the start of this chat, read
// back from the start log. The hint pipeline decides from them whether it may reach back to
// the reply's names or stays silent.
// The search terms of a question live in core/hint/question_terms.hpp.
//
// The four text tests read only the first states::READ characters of a question and never
// throw on a text; a value that is not a string reads as "" (text_of), for which each is false.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace core::hint {

inline constexpr std::size_t TURN_AT = 4;               // most words before a change-of-subject phrase
inline constexpr std::size_t THANKS_MAX = 12;           // most words of a message that only thanks
inline constexpr std::size_t STARTUP_NAMES_MAX = 32;    // names read back from the start log
inline constexpr std::size_t START_LOG_WINDOW = 65536;  // bytes read from the end of each file

// One raw token (no white space) cleaned for points_back: a quoted word that is not all
// lower-case keeps its quotes (so it matches no cue word); otherwise the token without the
// STRIP characters at its ends, lower-cased. "" for a token of such characters only.
std::string _word(std::string_view raw);

// The question points back at the last reply: after leading fillers it opens with a linking
// word, uses a back-reference word anywhere, or holds a demonstrative that stands alone in its
// clause or is followed by words that ask about a work state.
bool points_back(std::string_view text);

// The question announces a new subject with at most TURN_AT words before the phrase, and the
// word right before it is no denial.
bool changes_subject(std::string_view text);

// The message only thanks or says goodbye and asks nothing: no "?" anywhere, at most
// THANKS_MAX words.
bool only_thanks(std::string_view text);

// The question asks to evaluate, assess or review the hints, and no denial stands right
// before the request in its clause.
bool hint_feedback(std::string_view text);

// The names the start thread showed for this chat (`assistant` "claude", "codex" or none, as
// the hook's command line gave it; `session` its id, looked up in its file-safe form _safe as
// the start log stores it), from the newest deciding row of the start log "start/log.jsonl" and then
// "start/log.1.jsonl" of cfg.data_dir, each read only in its last START_LOG_WINDOW bytes: a
// compaction row of the chat gives none, a start row that spoke gives its names (non-empty
// texts, the first STARTUP_NAMES_MAX). Files that cannot be read and lines that are no JSON
// object are passed over; the result is then empty.
std::vector<std::string> _startup_names(const config::Config& cfg, std::optional<std::string_view> assistant,
                                        std::string_view session);

}  // namespace core::hint
