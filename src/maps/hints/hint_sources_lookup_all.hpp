// maps/hints/hint_sources_lookup_all.hpp
//
// The entry of the map hint sources for one question: every configured project's maps file
// and every registered native map, one after the other, each under its share of one deadline;
// their lines and receipts joined, one log per map kind of the whole search (stored in the hint
// log as "sources"), and a closing section naming the maps the deadline left unsearched.
// Also the names of every map record, against which the hint reads the assistant's last reply.
// The searches of one map live in maps/hints/hint_sources_project_lookup.hpp and
// maps/hints/hint_sources_native_maps.hpp.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/hook/hint_features.hpp"

namespace maps::hints::hint_sources {

// The map lines, receipts and log for the terms of `args` until `args.deadline`. A map whose
// search fails is logged "bad" and the others are still searched.
core::hook::hint_features::Lookup lookup_all(const core::hook::hint_features::LookupArgs& args);

// One map of a search: a project (with a maps file) or a native map source.
struct SearchedMap {
  std::string id;
  const core::config::Project* project = nullptr;
  const base::json::Value* source = nullptr;
};

// The lines for the maps of `available` that `log` shows as late and that showed nothing of
// that kind: a heading, the search commands of the first NAMED such maps and a count of the
// rest; none when no term may stand in a command.
std::vector<std::string> unread_lines(const std::vector<SearchedMap>& available, const base::json::Value& log,
                                      const core::hook::hint_features::LookupArgs& args);

// Every distinct record name (a non-empty text without control characters) of the projects'
// maps files and the native maps, in byte order. No file is begun after `deadline` on `clock`;
// a file that cannot be read, or whose tree is nested too deep, gives the names taken before.
std::vector<std::string> record_names(const std::vector<core::config::Project>& projects,
                                      const std::vector<base::json::Value>& sources, const core::hook::Clock& clock,
                                      double deadline);

}  // namespace maps::hints::hint_sources
