// core/start/archive_lines.hpp
//
// The end of a start thread and its hand-over: the block that tells the assistant how to search
// the archive of earlier chats (and, with maps, how to open map cards by their ids), the start
// thread's two doors to the map lines of a project, and the hand-over of the finished lines to
// the hook's writer with the log row marked. Which lines come before is
// core/start/assembly.hpp's; the writer itself is the hook entry's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/log_row.hpp"

namespace core::start {

enum class Free { no, yes };    // yes: the map component is absent, no card can be opened
enum class Mapped { no, yes };  // yes: map lines of the project are shown above

// The archive block, two or three lines joined by line feeds (one element of the thread):
// with Free::yes the "archive" text without its map-id line, whatever else is given; for a
// folder in no project (`project` nullptr) while the configuration names projects, the
// "archive-away" text naming the first PROJECTS_NAMED ids (", …" after them when there are
// more); else the "archive" text, its first line replaced by "find-maps" with Mapped::yes.
// `text` is the start texts of the language (start_texts.hpp). Throws std::out_of_range for a
// table without these keys.
std::string _archive_line(const hint::TextTable& text, const config::Project* project, const config::Config& cfg,
                          Free free = Free::no, Mapped mapped = Mapped::no);

// The Plan Map line and the Fact Map line of `project`, asked of the map component through the
// facade's maps_line and facts_line with the project, the texts, the path of the user's secrets
// list and a copy of the row; always none without the component. The component's errors pass
// unchanged.
// Nothing in either build calls these two; only tests do (the start thread's map lines come
// from hook::hint_features::start_context).
std::optional<std::string> maps_line(const config::Project& project, const hint::TextTable& text,
                                     const std::string& secrets, const hook::LogRow& row);
std::optional<std::string> facts_line(const config::Project& project, const hint::TextTable& text,
                                      const std::string& secrets, const hook::LogRow& row);

// Hands `lines` to `say`: the row's "stage" becomes "say"; without a writer (empty `say`) the
// lines come back unchanged; a writer that answers false leaves the reason "no-reader" and
// gives no lines. What `say` throws (hook::OutOfTime once the hook's late path has begun)
// passes unchanged.
std::vector<std::string> _said(const std::vector<std::string>& lines, hook::LogRow& row,
                               const hook::hint_features::Say& say);

}  // namespace core::start
