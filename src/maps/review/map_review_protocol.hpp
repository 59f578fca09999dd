// maps/review/map_review_protocol.hpp
//
// The map review's side of the hooks and its requests: the observation that a hook makes of
// its chat (register it, catch up retired journals at a start, scan every source under one
// deadline, open a compaction request), the opening and claiming of a review request, and
// the three points that the tool running the review supplies (the notes known when a request
// opens, the line on long records at the end of a source's pages, the check of the maps at an
// acknowledgement). The commands that serve requests live in maps/review/map_review_commands.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"

namespace maps::review::map_review {

// What the tool that runs the map review supplies. An empty function is a point not supplied.
struct Points {
  // The notes of the maps file at `maps_path` known now, stored with a new request: none or a
  // list of texts.
  std::function<std::optional<base::json::Value>(const std::string& maps_path)> opened_notes;
  // The line added as `reference` to the last page of a source; "" adds none.
  std::function<std::string(const core::config::Config& cfg, const std::vector<std::string>& projects,
                            std::string_view language)>
      long_records_line;
  // The check of one acknowledged project's maps: an object with `sha256`, `notes` (a list)
  // and `known` (a truth value). Throws ReviewError to refuse the acknowledgement.
  std::function<base::json::Value(const std::string& maps_path, const base::json::Value& records,
                                  const base::json::Value& known)>
      check_maps;
};

// The hook's phase: "start" for SessionStart, "recall" for UserPromptSubmit.
enum class Phase { start, recall };

// The review's observation of one hook event of `client`, in one state transaction. Gives the
// lines for the assistant (often none); nothing and no change while the review is off or the
// chat belongs to no project under review. Throws ReviewError (busy, damaged, limits) and
// platform::OsError; nothing is saved then.
std::vector<std::string> observe(const core::config::Config& cfg, const base::json::Value& event,
                                 std::string_view client, Phase phase, const Points& points = {});

// The project ids a chat of `project` ("@all" or an id) is reviewed for, in eligible order,
// with the real path of each maps file.
base::json::Value request_projects(const base::json::Value& eligible_maps, std::string_view project);

// A new request id: "R" and 12 hex digits.
std::string new_request_id();

// A new claim token: 8 hex digits.
std::string new_token();

// The open request of `kind` over the frozen spans `spans` (source key -> span) for the
// `projects` (id -> maps path), notes asked of `points`. Appended to `requests`; gives it.
base::json::Value& open_request(base::json::Value& state, std::string_view kind, base::json::Value projects,
                                base::json::Value spans, const Points& points, std::int64_t now);

// Takes the request `id` out of `requests`, its receipt {id, results} kept in `last` (the
// oldest giving way past MAX_LAST) when a project of it was acknowledged.
void close_request(base::json::Value& state, const std::string& id);

// The span of a source from its `boundary` to `end` (its `pos`, or its cut's `at` with the
// cut's counts when `to_cut`).
enum class SpanEnd { pos, cut };
base::json::Value span_of(const base::json::Value& source, SpanEnd end);

// The texts of the protocol, in the current language, the command placeholder replaced.
std::string compaction_line();
std::string crowded_line();  // the chat of the hook found no room in the table of followed journals
std::string rules_text();

}  // namespace maps::review::map_review
