// maps/hints/map_start.hpp
//
// The map component's share of the start thread: the Plan Map line (in work, blocked, waiting
// for acceptance, open issues) and the Fact Map line (open issues) of the chat's project, each
// with its counts in the start row; the reminder to write decisions down; and the offer to make
// maps for a folder that looks like a project's but belongs to none. Everything runs under the
// start thread's deadline, tested around each map line. The start thread itself, its texts and
// its headings live in core/start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"
#include "platform/environment.hpp"

namespace maps::hints::map_start {

// The Plan Map line of `project`'s maps file, or none (no project: the row untouched; an
// unreadable Plan Map: the row's "maps" is "unreadable" when something stands at the file's
// path, else "none"). The row's "maps" gets {"doing", "blocked", "claimed", "open"}. `text` is
// the start thread's text table (key -> text); names are shown through core::start::_plain with
// `secrets`, the path of the user's secret list. Throws for a text table that lacks a key.
std::optional<std::string> maps_line(const core::config::Project* project, const base::json::Value& text,
                                     const std::string& secrets, base::json::Value& row);

// The Fact Map line: its open issues; the row's "facts" as for maps_line, {"open"} when shown.
std::optional<std::string> facts_line(const core::config::Project* project, const base::json::Value& text,
                                      const std::string& secrets, base::json::Value& row);

// Whether `folder` (a real path) is a common folder rather than a project's: the root, the home
// folder `home` or a folder above it, or a folder directly in the home folder whose name, cut at
// the first " - ", trimmed and lower-cased, is one of the usual folders of a desktop or a cloud
// drive (documents, downloads, …).
bool wide(const std::string& folder, const std::string& home);

// The offer to make maps for `folder`: none with a project or after a compaction (the row
// untouched); none with the row's "offer" "wide" for a common folder; none without a project
// marker in the folder; else the "offer-first" text without configured projects (the row's
// "offer" "first"), or the "offer" text naming `project_ids` ("folder"). A failure to look at the
// folder gives none.
std::optional<std::string> offer_for(const base::json::Value& text, const std::vector<std::string>& project_ids,
                                     const platform::Environment& env, const std::string& folder, bool has_project,
                                     std::string_view source, base::json::Value& row);

// offer_for with the configuration's projects.
std::optional<std::string> _offer(const base::json::Value& text, const core::config::Config& cfg,
                                  const platform::Environment& env, const std::string& folder,
                                  const core::config::Project* project, std::string_view source,
                                  base::json::Value& row);

// The whole map part: the offer first (untimed), then the Plan Map and the Fact Map lines each
// between two deadline tests (a late one left out, its row key "slow"), the cloud step (its row
// key "cloud", no line in this build), and the decisions reminder after any map line. Gives
// the Fact Map line, the Plan Map line, the reminder; never free; the offer.
core::hook::hint_features::StartContext context(const core::hook::hint_features::StartContextArgs& args);

}  // namespace maps::hints::map_start
