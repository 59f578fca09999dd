// maps/review/map_review_commands.hpp
//
// The `review` command: `open` claims a review request (opening one over what the chats hold
// unreviewed), `here` does so for the asking chat itself, `read` serves the request's pages
// at the offsets it issued, and `ack` records a project's acknowledgement once every page was
// read under the live claim, after the tool's check of the maps. Answers are JSON on standard
// output; refusals a JSON object with `error` (and `hint`, `example`) on standard error with
// exit code 2. The observation at hooks and the requests live in maps/review/map_review_protocol.hpp.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "maps/review/map_review_protocol.hpp"

namespace maps::review::map_review {

// The largest --saved file read.
inline constexpr std::size_t SAVED_BYTES = 1048576;

// The fixed explanation of an acknowledgement's answer; %d the notes left, %s the suffix.
inline constexpr std::string_view MEANING =
    "declared fields checked; the map as a whole is not declared valid, %d old menu notes about its arrangement "
    "remain%s; no_change is the assistant's report, not proof of completeness";
inline constexpr std::string_view MEANING_UNKNOWN = " and none of them was recorded when this review opened";

// The answer of one command to `words` (the words after `review`), run on `cfg`. Throws
// ReviewError for every refusal, platform::OsError for files; nothing is saved then.
base::json::Value answer(const core::config::Config& cfg, const std::vector<std::string>& words, const Points& points);

// The runner: loads the configuration, prints the answer (indented by 2, non-ASCII raw, a lone
// surrogate escaped) and gives 0, or throws base::FinishedError holding the error object laid
// out alike, which the entry tells on standard error and ends with 2 (core/cli/exit.hpp).
// The first word -h, --help or help prints the commands' help in the configuration's language
// (in the language of the moment when it cannot be loaded) and gives 0.
int run(const std::vector<std::string>& words, const Points& points);

// Whether `words` ask for the commands' help: their first word is -h, --help or help, or it is
// one of the commands (open, here, read, ack) and -h or --help follows it anywhere. run then
// needs no Points and reads no review state.
bool is_help(const std::vector<std::string>& words);

// The `meaning` text for `count` notes, `known` telling whether they were recorded at opening.
std::string meaning(std::int64_t count, bool known);

}  // namespace maps::review::map_review
